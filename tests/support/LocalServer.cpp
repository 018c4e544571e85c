#include "LocalServer.h"

// The Debian build of cpp-httplib is compiled with these; the header must agree with the library.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "TestEnvironment.h"

namespace zorvtest {
namespace {

// Held answers and kept-alive connections each occupy a worker while they last.
constexpr std::size_t kWorkers = 32;
// Promised beyond the body by a dropped answer.
constexpr std::size_t kDroppedBytes = 1000;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The connection's addresses, which the server library files among the request's headers.
bool IsServerOwnHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

struct KeyAndCertificate {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  LocalCertificate files;
};

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("local certificate: ") + what); }

// An EC key and a self-signed certificate for the loopback names, valid for a day, written as PEM.
KeyAndCertificate MakeKeyAndCertificate() {
  KeyAndCertificate made;
  made.key = EVP_EC_gen("P-256");
  made.certificate = X509_new();
  if (made.key == nullptr || made.certificate == nullptr) Fail("no key");
  X509* certificate = made.certificate;
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, made.key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,DNS:localhost"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) Fail("extension");
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(certificate, made.key, EVP_sha256()) == 0) Fail("signing");

  const std::filesystem::path folder = TestEnvironment::Root() / "local-server";
  std::filesystem::create_directories(folder);
  made.files.certificateFile = folder / "certificate.pem";
  FILE* file = std::fopen(made.files.certificateFile.c_str(), "w");
  if (file == nullptr) Fail("cannot write");
  const bool written = PEM_write_X509(file, certificate) == 1;
  if (std::fclose(file) != 0 || !written) Fail("cannot write");
  return made;
}

const KeyAndCertificate& ProcessCertificate() {
  static const KeyAndCertificate sMade = MakeKeyAndCertificate();
  return sMade;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  const auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

const LocalCertificate& LocalCertificate::Get() { return ProcessCertificate().files; }

ScTrustLocalCertificate::ScTrustLocalCertificate()
    : mEntry("zorvnet.ca_bundle", LocalCertificate::Get().certificateFile.string()) {}

LocalServer::LocalServer(const Options& options) {
  if (options.tls) {
    const KeyAndCertificate& made = ProcessCertificate();
    mServer = std::make_unique<httplib::SSLServer>(made.certificate, made.key);
  } else {
    mServer = std::make_unique<httplib::Server>();
  }
  mOrigin = (options.tls ? "https://" : "http://") + options.address + ":";
  Install(options);
}

LocalServer::~LocalServer() {
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
  }
  mChanged.notify_all();
  mServer->stop();
  if (mThread.joinable()) mThread.join();
}

void LocalServer::Script(const std::string& path, Answer answer) { Script("", path, std::move(answer)); }

void LocalServer::Script(const std::string& path, Responder responder) { Script("", path, std::move(responder)); }

void LocalServer::Script(const std::string& method, const std::string& path, Answer answer) {
  Script(method, path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LocalServer::Script(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard lock(mMutex);
  mScript[{method, path}] = std::move(responder);
}

std::string LocalServer::URL(const std::string& path) const { return mOrigin + std::to_string(mPort) + path; }

std::vector<RecordedRequest> LocalServer::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

bool LocalServer::WaitForRequests(std::size_t count) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, kWaitLimit, [&] { return mRequests.size() >= count; });
}

std::size_t LocalServer::HeldCount() const {
  std::lock_guard lock(mMutex);
  return mHeld;
}

bool LocalServer::WaitForHeld(std::size_t count) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, kWaitLimit, [&] { return mHeld >= count; });
}

void LocalServer::Release() {
  {
    std::lock_guard lock(mMutex);
    ++mGeneration;
  }
  mChanged.notify_all();
}

Answer LocalServer::AnswerFor(const RecordedRequest& request) const {
  Responder responder;
  {
    std::lock_guard lock(mMutex);
    auto found = mScript.find({request.method == "HEAD" ? "GET" : request.method, request.path});
    if (found == mScript.end()) found = mScript.find({"", request.path});
    if (found == mScript.end()) return Answer{404, "not scripted", "text/plain"};
    responder = found->second;
  }
  return responder(request);
}

void LocalServer::WaitWhileHeld(std::uint64_t generation) {
  std::unique_lock lock(mMutex);
  ++mHeld;
  mChanged.notify_all();
  mChanged.wait(lock, [&] { return mStopping || mGeneration != generation; });
  --mHeld;
}

void LocalServer::Install(const Options& options) {
  httplib::Server& server = *mServer;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  if (options.keepAlive) {
    // Stopping waits for idle kept-alive connections; keep that wait short. A connection serves any number of
    // requests (the library's own limit is 5), as a server that keeps connections alive does.
    server.set_keep_alive_timeout(1);
    server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  } else {
    server.set_keep_alive_max_count(1);
  }
  // Answers go out at once rather than waiting for the client's acknowledgement (accepted sockets inherit it).
  server.set_socket_options([](int socket) {
    httplib::default_socket_options(socket);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  });
  // A request enters the log as soon as its headers are in, before its body is read.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = request.path;
    recorded.remotePort = request.remote_port;
    for (const auto& [name, value] : request.headers) {
      if (!IsServerOwnHeader(name)) recorded.headers.emplace(Lower(name), value);
    }
    {
      std::lock_guard lock(mMutex);
      mRequests.push_back(std::move(recorded));
    }
    mChanged.notify_all();
    response.set_header("X-Test-Server", "yes");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest seen;
    std::uint64_t generation;
    {
      std::lock_guard lock(mMutex);
      generation = mGeneration;
      // One connection carries one request at a time: its latest entry without a body is this request.
      const auto entry = std::find_if(mRequests.rbegin(), mRequests.rend(), [&](const RecordedRequest& r) {
        return r.remotePort == request.remote_port && !r.bodyRead;
      });
      if (entry != mRequests.rend()) {
        entry->body = request.body;
        entry->params = {request.params.begin(), request.params.end()};
        entry->bodyRead = true;
        seen = *entry;
      }
    }
    mChanged.notify_all();
    const Answer answer = AnswerFor(seen);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mMutex);
      mChanged.wait_for(lock, answer.delay, [this] { return mStopping; });
    }
    if (answer.hold == Answer::Hold::kAnswer) WaitWhileHeld(generation);
    response.status = answer.status;
    // The request is the server's own object, handed to the handler as const; its parsed ranges are what the
    // server would apply to the answer.
    if (answer.ownRanges) const_cast<httplib::Request&>(request).ranges.clear();
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.drop) {
      response.set_content_provider(answer.body.size() + kDroppedBytes, answer.contentType,
                                    [body = answer.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
                                      return false;  // ends the connection short of what was promised
                                    });
    } else if (answer.hold == Answer::Hold::kEnd) {
      response.set_chunked_content_provider(
          answer.contentType, [this, body = answer.body, generation](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && !body.empty()) return sink.write(body.data(), body.size());
            WaitWhileHeld(generation);
            sink.done();
            return true;
          });
    } else if (!answer.body.empty()) {
      response.set_content(answer.body, answer.contentType.c_str());
    }
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  mPort = server.bind_to_any_port(options.address);
  if (mPort <= 0) throw std::runtime_error("the local server could not bind to " + options.address);
  mThread = std::thread([this] { mServer->listen_after_bind(); });
  // Stopping a server that has not begun to listen yet would leave it listening for ever.
  while (!mServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace zorvtest
