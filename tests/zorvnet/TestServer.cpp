#include "TestServer.h"

// The Debian build of cpp-httplib is compiled with these; the header must agree with the library.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace zorvnettest {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

TestCertificate TestCertificate::Make(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TestCertificate made{folder / "cert.pem", folder / "key.pem"};
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                              " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              made.key.string() + "' -out '" + made.certificate.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return made;
}

TestServer::TestServer() : mServer(std::make_unique<httplib::Server>()), mScheme("http") { Install(); }

TestServer::TestServer(const TestCertificate& certificate)
    : mServer(std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(), certificate.key.c_str())),
      mScheme("https") {
  Install();
}

TestServer::~TestServer() {
  ReleaseSlowAnswers();
  mServer->stop();
  if (mThread.joinable()) mThread.join();
}

std::string TestServer::URL(const std::string& path) const {
  return mScheme + "://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

bool TestServer::WaitForRequests(std::size_t count) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mRequests.size() >= count; });
}

void TestServer::ReleaseSlowAnswers() {
  {
    std::lock_guard lock(mMutex);
    mSlowReleased = true;
  }
  mChanged.notify_all();
}

void TestServer::Record(const RecordedRequest& request) {
  {
    std::lock_guard lock(mMutex);
    mRequests.push_back(request);
  }
  mChanged.notify_all();
}

void TestServer::Install() {
  httplib::Server& server = *mServer;
  // Stopping waits for idle kept-alive connections; keep that wait short.
  server.set_keep_alive_timeout(1);
  // Answers go out at once rather than waiting for the client's acknowledgement (accepted sockets inherit it).
  server.set_socket_options([](int socket) {
    httplib::default_socket_options(socket);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  });
  // A request is recorded as it arrives (before its body is read), and its body added once it has been answered.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, request.target, {}, {}, request.remote_port, false};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(Lower(name), value);
    Record(recorded);
    response.set_header("X-Test-Server", "yes");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mMutex);
    for (auto it = mRequests.rbegin(); it != mRequests.rend(); ++it) {
      if (it->remotePort == request.remote_port && !it->answered) {
        it->body = request.body;
        it->answered = true;
        break;
      }
    }
  });
  const auto any = [&server](const std::string& pattern, httplib::Server::Handler handler) {
    server.Get(pattern, handler);
    server.Post(pattern, handler);
    server.Put(pattern, handler);
    server.Patch(pattern, handler);
    server.Delete(pattern, handler);
    server.Options(pattern, handler);
  };
  any("/json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"ok":true})", "application/json");
  });
  any("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  any("/unauthorized", [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
    response.set_content(R"({"error":"unauthorized"})", "application/json");
  });
  any("/text", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("this is not json", "text/plain");
  });
  any("/drop", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) {
      return false;  // gives up before the first byte of the promised body
    });
  });
  any("/slow", [this](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mMutex);
    mChanged.wait_for(lock, std::chrono::seconds(20), [this] { return mSlowReleased; });
    response.set_content("late", "text/plain");
  });
  any("/redirect", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/json"); });
  any("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.body, request.get_header_value("Content-Type").c_str());
  });
  any("/big", [](const httplib::Request&, httplib::Response& response) {
    std::string body(kBigPayloadSize, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    response.set_content(body, "application/octet-stream");
  });
  any("/trickle", [this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first", 5);
      std::unique_lock lock(mMutex);
      mChanged.wait_for(lock, std::chrono::seconds(20), [this] { return mSlowReleased; });
      sink.done();
      return true;
    });
  });
  any("/many-headers", [](const httplib::Request&, httplib::Response& response) {
    for (int i = 0; i < 300; ++i) response.set_header("X-Flood-" + std::to_string(i), std::to_string(i));
    response.set_content("flooded", "text/plain");
  });
  any(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_content("status " + std::string(request.matches[1]), "text/plain");
  });
  // HEAD is answered by the GET handlers without their body.
  mPort = server.bind_to_any_port("127.0.0.1");
  if (mPort <= 0) throw std::runtime_error("the test server could not bind");
  mThread = std::thread([this] { mServer->listen_after_bind(); });
  // Stopping a server that has not begun to listen yet would leave it listening for ever.
  while (!mServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}


}  // namespace zorvnettest

// The Debian cpp-httplib library is not built with ThreadSanitizer, so the sanitizer does not see all of its
// own synchronization between its worker threads; its reports about the server's internals are not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
