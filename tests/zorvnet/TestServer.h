#pragma once
// A local HTTP(S) server for the zorvnet tests: listens on 127.0.0.1 at a free port, records every request and
// answers from a fixed script of paths:
//   /json          200, application/json {"ok":true}
//   /empty         200, no body
//   /unauthorized  401, application/json {"error":"unauthorized"}
//   /text          200, text/plain "this is not json"
//   /drop          200 with a Content-Length, then the connection closes before the body
//   /slow          answers 200 "late" only once ReleaseSlowAnswers is called (or the server stops)
//   /trickle       200, chunked: "first" at once, the end only once ReleaseSlowAnswers is called
//   /redirect      302 to /json
//   /echo          200, the request body back, with the request's Content-Type
//   /big           200, kBigPayloadSize bytes of a repeating pattern
//   /many-headers  200 with 300 headers
//   /status/<n>    status n, body "status <n>"
// Every answer carries the header "X-Test-Server: yes".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zorvnettest {

constexpr std::size_t kBigPayloadSize = 1 << 20;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> headers;  // names lower case
  std::string body;  // filled once the request has been answered
  int remotePort = 0;
  bool answered = false;

  // The first value of the header (name in lower case), empty when absent.
  std::string Header(const std::string& lowerName) const;
};

// A self-signed certificate for 127.0.0.1, made with the openssl tool in a folder of the test's own.
struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
  static TestCertificate Make(const std::filesystem::path& folder);
};


class TestServer {
 public:
  TestServer();
  explicit TestServer(const TestCertificate& certificate);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port><path>" (https for a server with a certificate).
  std::string URL(const std::string& path) const;
  int Port() const { return mPort; }

  std::vector<RecordedRequest> Requests() const;
  // Waits (up to 10 s) until at least count requests have arrived.
  bool WaitForRequests(std::size_t count) const;
  void ReleaseSlowAnswers();

 private:
  void Install();
  void Record(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> mServer;
  std::string mScheme;
  int mPort = 0;
  std::thread mThread;

  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<RecordedRequest> mRequests;
  bool mSlowReleased = false;
};

}  // namespace zorvnettest
