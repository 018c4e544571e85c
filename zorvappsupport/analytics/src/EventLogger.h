#pragma once
// EventLogger: the queue and sender behind the remote logger. It keeps up to 250 messages (the oldest go
// first when more arrive) and, once started, sends them in batches as HTTPS POSTs to the log-ingest endpoint,
// one request at a time as a rule, from a serial executor of its own.
//
// Contract:
// - Log may be called from any thread; it never blocks on the network. Send passes run one at a time on the
//   serial executor; a pass takes the whole queue when no request is out, or when one is out and at least 126
//   messages wait; it sends only while the metadata record is set and enabled with a project id, the logger is
//   started and the network is available.
// - A batch that fails (network error, any status other than 2xx) is lost without retry; its completion asks
//   for the next pass, which sends what queued since. Drops are counted (GetCounts) and reported to no one.
// - Shutdown stops further passes, cancels the request out and waits for it at most about 10 s (scaled by
//   the process time scale); nothing is sent after it returns. Queued messages stay unsent.
// - Destroying the logger discards what is queued; pending passes then do nothing.
// - Nothing here writes a structured log record or trail entry: the delivery path never feeds the remote
//   logger back to itself, and no trace or log holds the request's headers.

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <zorvcore/Clock.h>
#include <zorvcore/Executor.h>
#include <zorvcore/QueueOnlyOnce.h>
#include <zorvnet/HTTPTypes.h>
#include <zorvnet/RequestProcessor.h>

namespace zorvnet::http {
class TrackingProcessor;
}

namespace zorvappsupport::analytics {

struct QueuedMessage {
  std::any message;  // a JSON object
  zorvcore::utility::SystemTimePoint time;
};

class EventLogger : public std::enable_shared_from_this<EventLogger> {
 public:
  static constexpr std::size_t kMaxQueuedMessages = 250;
  // With a request out, a pass still sends once this many messages wait.
  static constexpr std::size_t kSendWhileOutstanding = 126;

  struct Counts {
    std::uint64_t droppedOverflow = 0;  // messages pushed out of a full queue
    std::uint64_t batchesPosted = 0;
    std::uint64_t batchesFailed = 0;  // completed without a 2xx answer
    std::uint64_t messagesLost = 0;   // in failed batches
  };

  static std::shared_ptr<EventLogger> Create();
  ~EventLogger();
  EventLogger(const EventLogger&) = delete;
  EventLogger& operator=(const EventLogger&) = delete;

  void Log(std::any message, const zorvcore::utility::SystemTimePoint& time);
  void Startup();
  void Shutdown();

  void TrySendLogs();
  void SendLogs(std::deque<QueuedMessage> batch);
  bool CanSendLogs();
  bool HasQueuedMessages();

  Counts GetCounts() const;
  std::size_t QueuedCount() const;

 private:
  EventLogger() = default;
  bool IsStarted();

  mutable std::mutex mMutex;
  std::deque<QueuedMessage> mQueue;                               // guarded by mMutex
  zorvcore::threads::AsyncExecutorRef mExecutor;                  // guarded by mMutex; set: started
  std::shared_ptr<zorvnet::http::TrackingProcessor> mTracking;    // guarded by mMutex
  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> mSendTrigger;  // guarded by mMutex
  bool mMonitorStarted = false;                                   // guarded by mMutex
  Counts mCounts;                                                 // guarded by mMutex

  // Held through a whole send pass; Shutdown takes it once it has stopped new passes, so that a pass that
  // took a batch has posted it (and it is tracked) before the outstanding requests are cancelled.
  std::mutex mPassMutex;
  bool mShutDown = false;  // guarded by mPassMutex
};

// Posts the batch {"events": events} to the staging or production endpoint the record names, through
// `processor`; `onDone` runs once when the request completes, told whether it was answered with 2xx. Without
// a processor nothing is sent and `onDone` never runs.
void PostSplunkBatch(const std::any& events, std::function<void(bool delivered)> onDone,
                     const std::shared_ptr<zorvnet::http::RequestProcessor>& processor);
// `secretHeaders` (the Authorization value, never interned) go out after `headers`.
void HTTPPost(const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
              const zorvnet::SecretHeaders& secretHeaders, const zorvnet::Body& body,
              std::function<void(bool delivered)> onDone,
              const std::shared_ptr<zorvnet::http::RequestProcessor>& processor);
// The endpoint: "https://" + the setting "splunk.ingest.host.staging" or "splunk.ingest.host.production"
// (host or host:port) + "/ingest/".
std::string GetSplunkIngestURL(bool staging);

}  // namespace zorvappsupport::analytics
