#pragma once
// A local HTTP server for the cloud-service tests, on 127.0.0.1 at a free port. It records every request and
// answers:
//   GET /api/items   200 "application/hal+json" with a HAL body when "Authorization" is "Bearer <accepted>",
//                    else 401 {"error":"unauthorized"}; a 401 waits until SetUnauthorizedGate's number of
//                    rejected requests has arrived (so that several 401s are in flight at once)
//   any  /api/echo   200 "text/plain" "ok"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace cloudtest {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string apiKey;
  std::size_t apiKeyCount = 0;
};

class CloudTestServer {
 public:
  CloudTestServer();
  ~CloudTestServer();
  CloudTestServer(const CloudTestServer&) = delete;
  CloudTestServer& operator=(const CloudTestServer&) = delete;

  std::string URL(const std::string& path) const;
  void SetAcceptedToken(const std::string& token);
  // Rejected requests wait until this many have arrived (or 10 s passed); 0 answers them at once.
  void SetUnauthorizedGate(std::size_t count);
  // Answers the rejected requests that wait, and later ones at once.
  void OpenUnauthorizedGate();
  std::vector<SeenRequest> Requests() const;

 private:
  std::unique_ptr<httplib::Server> mServer;
  int mPort = 0;
  std::thread mThread;

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::string mAcceptedToken;
  std::size_t mGate = 0;
  std::size_t mRejected = 0;
  std::vector<SeenRequest> mRequests;
};

// "http://127.0.0.1:<port>/" of a port on which nothing listens (bound for a moment and released).
std::string URLWithoutListener();

// The HAL body of /api/items.
extern const char* const kItemsBody;

}  // namespace cloudtest
