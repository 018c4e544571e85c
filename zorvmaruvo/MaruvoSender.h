#pragma once
// MaruvoSender: the queue of one ingest endpoint of the analytics SDK binding and its sending task. Events
// are queued with the time they arrived; one serial task on the IO-bound executor posts them in batches of
// up to kBatchSize: as soon as that many wait, else what is queued kBatchDelay after the first event of a
// batch (an immediate event or Flush sends at once). A batch goes out as one ingest document (see
// BuildIngestDocument) with the endpoint's "x-api-key".
//
// Contract:
// - Every function may be called from any thread; none waits for the network except Drain.
// - At most kMaxQueued events wait; past that the oldest is dropped and counted.
// - A 5xx answer or a transport failure is retried kRetries times, waiting kFirstRetryWait, then twice as long
//   each time (the process time scale applies); any other answer outside 2xx drops the batch at once. A dropped
//   batch counts its events as dropped.
// - Drain flushes and waits until everything queued was answered, at most `limit`; what is still queued then
//   is dropped (counted) and the sender takes no more events. The sending task never outlives the sender's
//   last reference in a way that touches freed memory: it holds the sender while it runs.

#include <zorvcore/Strings.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMSendToIngest.h"

namespace zorvmaruvo {

struct SenderEndpoint {
  std::string url;          // "https://" + host + "/ingest"
  std::string apiKey;       // the configuration's GUID; sent as "x-api-key", never traced
  std::string project;
  std::string environment;  // "prod" or "stage"
};

struct SenderCounts {
  std::uint64_t queued = 0;          // waiting now
  std::uint64_t sent = 0;            // events in batches the server accepted
  std::uint64_t batchesSent = 0;
  std::uint64_t dropped = 0;         // events lost: queue full, batch dropped, left at the end
  std::uint64_t batchesDropped = 0;
  std::uint64_t retries = 0;         // batches posted again after a 5xx answer or a transport failure

  SenderCounts& operator+=(const SenderCounts& other);
};

class MaruvoSender : public std::enable_shared_from_this<MaruvoSender> {
 public:
  static constexpr std::size_t kMaxQueued = 10000;
  static constexpr std::size_t kBatchSize = 100;
  static constexpr std::chrono::milliseconds kBatchDelay{1000};
  static constexpr std::chrono::milliseconds kFirstRetryWait{1000};
  static constexpr int kRetries = 3;

  explicit MaruvoSender(SenderEndpoint endpoint);

  void Queue(zorvappsupport::analytics::IngestEntry entry, bool immediate);
  void Flush();
  // While suspended the task posts nothing; events keep queuing.
  void Suspend();
  void Resume();
  // True when everything queued was answered in time.
  bool Drain(std::chrono::milliseconds limit);

  SenderCounts Counts() const;
  const SenderEndpoint& Endpoint() const { return mEndpoint; }

 private:
  // Posts a task now or after `delay`; false when the executor refused it.
  bool Schedule(std::chrono::milliseconds delay);
  void Run();
  // Posts one batch with its retries; true when the server accepted it.
  bool Post(const std::vector<zorvappsupport::analytics::IngestEntry>& batch);
  // The status of one POST: the answer's, 0 for a transport failure, -2 when zorvnet refused the request.
  int PostOnce(const zorvcore::UTF8String& document);

  const SenderEndpoint mEndpoint;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<zorvappsupport::analytics::IngestEntry> mQueue;
  bool mRunning = false;     // the task is posting
  bool mSuspended = false;
  bool mFlushing = false;    // send what is queued without waiting for the batch delay
  bool mClosed = false;      // drained: takes nothing more, retries stop
  SenderCounts mCounts;
};

}  // namespace zorvmaruvo
