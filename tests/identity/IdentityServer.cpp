#include "IdentityServer.h"

// The Debian build of cpp-httplib is compiled with these; the header must agree with the library.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace identitytest {

IdentityServer::IdentityServer() : mServer(std::make_unique<httplib::Server>()) {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    ScriptedAnswer answer{404, "not scripted", "text/plain", false};
    {
      std::lock_guard lock(mMutex);
      mRequests.push_back({request.method, request.path, request.target, request.get_header_value("Content-Type"),
                           request.body, {request.params.begin(), request.params.end()}});
      const auto found = mScript.find(request.path);
      if (found != mScript.end()) answer = found->second;
    }
    response.status = answer.status;
    if (answer.dropConnection) {
      // Promises a body and closes the connection instead of sending it.
      response.set_content_provider(
          answer.body.size() + 100, answer.contentType,
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (!answer.body.empty()) {
      response.set_content(answer.body, answer.contentType.c_str());
    }
  };
  // One request per connection, so that stopping never waits for an idle client connection.
  mServer->set_keep_alive_max_count(1);
  mServer->Get(".*", handler);
  mServer->Post(".*", handler);
  mPort = mServer->bind_to_any_port("127.0.0.1");
  if (mPort <= 0) throw std::runtime_error("the identity test server found no port");
  mThread = std::thread([this] { mServer->listen_after_bind(); });
  while (!mServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

IdentityServer::~IdentityServer() {
  mServer->stop();
  if (mThread.joinable()) mThread.join();
}

void IdentityServer::Script(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mMutex);
  mScript[path] = std::move(answer);
}

std::string IdentityServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<RecordedRequest> IdentityServer::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

}  // namespace identitytest
