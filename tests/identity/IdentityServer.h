#pragma once
// A local identity service for the tests: listens on 127.0.0.1 at a free port, records every request and
// answers each path from a script the test sets (status, body, content type). A path may also be scripted to
// drop the connection after promising a body. Unscripted paths answer 404.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace identitytest {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::string contentType;
  std::string body;
  std::multimap<std::string, std::string> params;  // query and form fields, decoded
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool dropConnection = false;
};

class IdentityServer {
 public:
  IdentityServer();
  ~IdentityServer();
  IdentityServer(const IdentityServer&) = delete;
  IdentityServer& operator=(const IdentityServer&) = delete;

  void Script(const std::string& path, ScriptedAnswer answer);
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = {}) const;
  std::vector<RecordedRequest> Requests() const;

 private:
  std::unique_ptr<httplib::Server> mServer;
  int mPort = 0;
  std::thread mThread;
  mutable std::mutex mMutex;
  std::map<std::string, ScriptedAnswer> mScript;
  std::vector<RecordedRequest> mRequests;
};

}  // namespace identitytest
