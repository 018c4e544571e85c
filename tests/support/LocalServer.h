#pragma once
// The tests' local HTTP(S) server: listens on a loopback address (127.0.0.1 unless told otherwise) at a free
// port, records every request and answers from a script the test writes.
//
//   zorvtest::LocalServer server;                                   // or LocalServer({.tls = true})
//   server.Script("/token", {200, R"({"access_token":"t"})"});      // any method
//   server.Script("POST", "/upload", [](const RecordedRequest& r) { return Answer{201, r.body}; });
//   ... send to server.URL("/token") ...
//   server.Requests()[0].Header("authorization");
//
// Contract:
// - A script line answers one method (or, without one, every method) at one decoded path, query aside; the
//   method's own line wins. A responder runs on a server thread for each request and may read the request;
//   HEAD is answered by the GET line without the body. Unscripted requests get 404 "not scripted".
// - An answer carries its status, its headers, "X-Test-Server: yes", and its body with Content-Type
//   `contentType` (a plain answer with an empty body has none). `delay` passes before it goes out; `hold` keeps
//   it (or the end of its body, sent chunked) until the test calls Release; `drop` sends the headers and the body
//   but promises more, then closes the connection.
// - A request is in the log from the moment its headers arrive; its body, params and `bodyRead` follow once
//   the body has been read, before it is answered. Header names in the log are lower case. A POST, PUT or PATCH
//   with neither a length nor chunks has its body read until the connection ends.
// - Up to 32 connections are served at once; a held or delayed answer keeps its connection's worker.
// - All members may be called from any thread. The destructor releases every held or delayed answer, stops the
//   server and waits for its threads; keep-alive connections (off unless asked) can make that wait up to a
//   second while a client holds one open idle.
// - With `tls` the server presents a certificate made for this process (see LocalCertificate), which the
//   library trusts only while a ScTrustLocalCertificate lives or a request names it as its CA bundle.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zorvcore/DebugDatabase.h>

#include "WaitUntil.h"

namespace httplib {
class Server;
}

namespace zorvtest {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;    // decoded, without the query
  std::multimap<std::string, std::string> headers;  // as sent by the client, names lower case
  std::string body{};
  std::multimap<std::string, std::string> params;  // query and form fields, decoded
  bool bodyRead = false;
  int remotePort = 0;  // the client's port: the requests of one connection share it

  // The first value of the header (any case), empty when absent.
  std::string Header(const std::string& name) const;
};

struct Answer {
  // When a held answer goes out.
  enum class Hold {
    kNo,
    kAnswer,  // nothing is sent until Release
    kEnd,     // status, headers and body go out at once, chunked; the end of the body waits for Release
  };

  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};
  Hold hold = Hold::kNo;
  bool drop = false;
  // Sent as it stands to a request with a Range header (the script serves ranges itself); otherwise the
  // server cuts the body of any answer to the requested range and adds its own Content-Range.
  bool ownRanges = false;
};

using Responder = std::function<Answer(const RecordedRequest& request)>;

// The certificate and key of this process's TLS servers, made on first use in the test's private folder. It
// names 127.0.0.1, 127.0.0.2, 127.0.0.3 and localhost.
struct LocalCertificate {
  std::filesystem::path certificateFile;  // PEM, also the CA bundle that trusts it
  static const LocalCertificate& Get();
};

// Trusts the local certificate for every request while it lives (the debug-database entry "zorvnet.ca_bundle").
class ScTrustLocalCertificate {
 public:
  ScTrustLocalCertificate();

 private:
  zorvcore::debug::ScDebugEntry mEntry;
};

class LocalServer {
 public:
  struct Options {
    bool tls = false;
    std::string address = "127.0.0.1";  // any address of 127.0.0.0/8
    bool keepAlive = false;              // any number of requests per connection; else one
  };

  LocalServer() : LocalServer(Options{}) {}
  explicit LocalServer(const Options& options);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Answers every method at `path`.
  void Script(const std::string& path, Answer answer);
  void Script(const std::string& path, Responder responder);
  // Answers `method` ("GET", "POST", ...) at `path`.
  void Script(const std::string& method, const std::string& path, Answer answer);
  void Script(const std::string& method, const std::string& path, Responder responder);

  // "http://<address>:<port>" followed by `path` (https with tls).
  std::string URL(const std::string& path = {}) const;
  int Port() const { return mPort; }

  std::vector<RecordedRequest> Requests() const;
  // Waits (up to kWaitLimit) until at least `count` requests have arrived.
  bool WaitForRequests(std::size_t count) const;

  // How many answers are held right now.
  std::size_t HeldCount() const;
  // Waits (up to kWaitLimit) until at least `count` answers are held at once.
  bool WaitForHeld(std::size_t count) const;
  // Lets every answer held now go; answers held later wait for the next Release.
  void Release();

 private:
  void Install(const Options& options);
  Answer AnswerFor(const RecordedRequest& request) const;
  // Waits until the answer held in `generation` is released or the server stops.
  void WaitWhileHeld(std::uint64_t generation);

  std::unique_ptr<httplib::Server> mServer;
  std::string mOrigin;
  int mPort = 0;
  std::thread mThread;

  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::map<std::pair<std::string, std::string>, Responder> mScript;  // (method or "", path)
  std::vector<RecordedRequest> mRequests;
  std::size_t mHeld = 0;
  std::uint64_t mGeneration = 0;
  bool mStopping = false;
};

}  // namespace zorvtest
