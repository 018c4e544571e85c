#include "CloudTestServer.h"

#include "LocalPorts.h"

// The Debian build of cpp-httplib is compiled with these; the header must agree with the library.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace cloudtest {

const char* const kItemsBody = R"({"_links":{"self":{"href":"http://127.0.0.1/api/v1/items"},)"
                               R"("next":{"href":"http://127.0.0.1/api/v1/items{?page,size}","templated":true,)"
                               R"("limits":{"max_items":25}}},"count":2})";

CloudTestServer::CloudTestServer() : mServer(std::make_unique<httplib::Server>()) {
  auto record = [this](const httplib::Request& request) {
    SeenRequest seen{request.method, request.path, request.get_header_value("Authorization"),
                     request.get_header_value("X-API-KEY"), request.get_header_value_count("X-API-KEY")};
    std::lock_guard lock(mMutex);
    mRequests.push_back(seen);
    return seen;
  };
  mServer->Get("/api/items", [this, record](const httplib::Request& request, httplib::Response& response) {
    const SeenRequest seen = record(request);
    std::unique_lock lock(mMutex);
    if (!mAcceptedToken.empty() && seen.authorization == "Bearer " + mAcceptedToken) {
      response.set_content(kItemsBody, "application/hal+json");
      return;
    }
    ++mRejected;
    mChanged.notify_all();
    mChanged.wait_for(lock, std::chrono::seconds(10), [this] { return mRejected >= mGate; });
    response.status = 401;
    response.set_content(R"({"error":"unauthorized"})", "application/json");
  });
  auto echo = [record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    response.set_content("ok", "text/plain");
  };
  mServer->Get("/api/echo", echo);
  mServer->Post("/api/echo", echo);
  mServer->Patch("/api/echo", echo);
  // One request per connection, so that stopping never waits for an idle keep-alive connection.
  mServer->set_keep_alive_max_count(1);
  mPort = mServer->bind_to_any_port("127.0.0.1");
  if (mPort <= 0) throw std::runtime_error("the test server could not bind");
  mThread = std::thread([this] { mServer->listen_after_bind(); });
  while (!mServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CloudTestServer::~CloudTestServer() {
  OpenUnauthorizedGate();
  mServer->stop();
  if (mThread.joinable()) mThread.join();
}

std::string CloudTestServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

void CloudTestServer::SetAcceptedToken(const std::string& token) {
  std::lock_guard lock(mMutex);
  mAcceptedToken = token;
}

void CloudTestServer::SetUnauthorizedGate(std::size_t count) {
  std::lock_guard lock(mMutex);
  mGate = count;
  mRejected = 0;
}

void CloudTestServer::OpenUnauthorizedGate() {
  {
    std::lock_guard lock(mMutex);
    mGate = 0;
  }
  mChanged.notify_all();
}

std::vector<SeenRequest> CloudTestServer::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

std::string URLWithoutListener() {
  return "http://127.0.0.1:" + std::to_string(zorvtest::FreePortWithoutListener()) + "/";
}

}  // namespace cloudtest

// The Debian cpp-httplib library is not built with ThreadSanitizer, so the sanitizer does not see all of its
// own synchronization between its worker threads; its reports about the server's internals are not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
