/*
 * Collects events in a bounded queue and posts them in batches from executor tasks. Queue, Flush
 * and Resume schedule a task; Run takes batches off the queue and hands each to Post, which
 * repeats PostOnce as needed. mMutex guards the queue, flags and counts and is released during
 * network calls, while mRunning keeps a second task from posting. Drain comes last: it closes the
 * sender for good.
 */
#include "zorvmaruvo/MaruvoSender.h"

#include <zorvcore/Executors.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvcore/TimeScale.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Requests.h>
#include <zorvnet/Response.h>

#include <future>
#include <utility>

namespace zorvmaruvo {
namespace {

using zorvappsupport::analytics::IngestEntry;
using zorvcore::ImmutableString;

constexpr const char* kTraceChannel = "zorvmaruvo";

}  // namespace

SenderCounts& SenderCounts::operator+=(const SenderCounts& other) {
  queued += other.queued;
  sent += other.sent;
  batchesSent += other.batchesSent;
  dropped += other.dropped;
  batchesDropped += other.batchesDropped;
  retries += other.retries;
  return *this;
}

MaruvoSender::MaruvoSender(SenderEndpoint endpoint) : mEndpoint(std::move(endpoint)) {}

void MaruvoSender::Queue(IngestEntry entry, bool immediate) {
  bool first = false;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClosed) {
      ++mCounts.dropped;
      return;
    }
    mQueue.push_back(std::move(entry));
    // The new event is kept and the oldest goes: the 10001st push brings the queue back to 10000.
    if (mQueue.size() > kMaxQueued) {
      mQueue.pop_front();
      ++mCounts.dropped;
    }
    // Equality schedules once per crossing: event 1 starts the delay and event 100 sends at once,
    // while those between rely on these tasks.
    first = mQueue.size() == 1;
    full = mQueue.size() == kBatchSize;
    if (immediate) mFlushing = true;
  }
  if (immediate || full) {
    Schedule({});
  } else if (first) {
    Schedule(kBatchDelay);
  }
}

void MaruvoSender::Flush() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mQueue.empty()) return;
    mFlushing = true;
  }
  Schedule({});
}

// Takes effect between batches; a batch already being posted still finishes, retries included.
void MaruvoSender::Suspend() {
  std::lock_guard<std::mutex> lock(mMutex);
  mSuspended = true;
}

void MaruvoSender::Resume() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSuspended = false;
    if (mQueue.empty()) return;
  }
  // Tasks that came due during the suspension returned without posting, and a queue that is not
  // empty no longer triggers the first-event delay, so a new task is needed here.
  Schedule({});
}

bool MaruvoSender::Drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mFlushing = true;
    // A suspended sender would make Run return at once and leave the wait below to use up its
    // limit.
    mSuspended = false;
  }
  const bool scheduled = Schedule({});
  std::unique_lock<std::mutex> lock(mMutex);
  // An empty queue alone is not enough, since Run removes a batch before posting it. If scheduling
  // failed, the wait is skipped.
  const bool done = scheduled && mChanged.wait_until(lock, deadline, [this] { return mQueue.empty() && !mRunning; });
  // A batch still in flight is no longer in mQueue; Run counts it itself, so nothing is counted
  // twice.
  mCounts.dropped += mQueue.size();
  const bool lostSome = !mQueue.empty();
  mQueue.clear();
  mClosed = true;
  mChanged.notify_all();  // a retry wait ends now
  if (lostSome) ZORV_TRACE(1, kTraceChannel, "events were still queued for " << mEndpoint.url << " at the end\r\n");
  return done && !lostSome;
}

SenderCounts MaruvoSender::Counts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  SenderCounts counts = mCounts;
  // The queue's size is the only source of this figure; mCounts.queued itself stays 0.
  counts.queued = mQueue.size();
  return counts;
}

// The captured reference keeps the sender alive through the delay too. shared_from_this requires
// that a shared_ptr already owns the sender.
bool MaruvoSender::Schedule(std::chrono::milliseconds delay) {
  return zorvcore::threads::CallAsync(
      zorvcore::threads::GetIOBoundExecutor(), [self = shared_from_this()] { self->Run(); }, delay);
}

// One task posts at a time; a task that finds another running leaves the work to it.
void MaruvoSender::Run() {
  std::unique_lock<std::mutex> lock(mMutex);
  // Finding nothing to do is normal: the delayed task of event 1 may come due after event 100 has
  // already had the batch sent.
  if (mRunning || mSuspended || mQueue.empty()) return;
  mRunning = true;
  while (!mQueue.empty() && !mSuspended && !mClosed) {
    const std::size_t count = std::min(mQueue.size(), kBatchSize);
    std::vector<IngestEntry> batch(std::make_move_iterator(mQueue.begin()),
                                   std::make_move_iterator(mQueue.begin() + static_cast<std::ptrdiff_t>(count)));
    // Erasing before the unlock keeps other threads from seeing the moved-from entries.
    mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(count));
    lock.unlock();
    const bool accepted = Post(batch);
    lock.lock();
    if (accepted) {
      mCounts.sent += batch.size();
      ++mCounts.batchesSent;
    } else {
      mCounts.dropped += batch.size();
      ++mCounts.batchesDropped;
    }
    if (mQueue.empty()) mFlushing = false;
    // With 250 queued and no flush, two batches of 100 go out and the last 50 wait for a new
    // delay; with mFlushing set, they follow at once.
    if (mQueue.size() < kBatchSize && !mFlushing) break;
  }
  mRunning = false;
  const bool more = !mQueue.empty() && !mSuspended && !mClosed;
  // mRunning must be false by now, or a waiting Drain would find its condition unmet and go on
  // sleeping.
  mChanged.notify_all();
  lock.unlock();
  // What came in meanwhile starts its own batch delay.
  if (more) Schedule(kBatchDelay);
}

// The caller must not hold mMutex, which the retry wait locks. The document is built once, so each
// attempt sends the same content.
bool MaruvoSender::Post(const std::vector<IngestEntry>& batch) {
  const zorvcore::UTF8String document =
      zorvappsupport::analytics::BuildIngestDocument(batch, mEndpoint.project, mEndpoint.environment);
  std::chrono::milliseconds wait = kFirstRetryWait;
  for (int attempt = 0;; ++attempt) {
    const int status = PostOnce(document);
    if (status >= 200 && status <= 299) return true;
    // For example, 0 and 503 are tried again, while 404 and the -2 of a refused request give up at
    // once.
    const bool retryable = status == 0 || (status >= 500 && status <= 599);
    ZORV_TRACE(2, kTraceChannel, "batch of " << batch.size() << " events to " << mEndpoint.url << " answered "
                                             << status << "\r\n");
    // Attempts run from 0 to 3, so a batch is posted at most four times, with waits of 1000, 2000
    // and 4000 ms before scaling.
    if (!retryable || attempt == kRetries) return false;
    std::unique_lock<std::mutex> lock(mMutex);
    if (mChanged.wait_for(lock, zorvcore::threads::ScaleMilliseconds(wait), [this] { return mClosed; })) {
      return false;
    }
    ++mCounts.retries;
    wait *= 2;
  }
}

int MaruvoSender::PostOnce(const zorvcore::UTF8String& document) {
  zorvnet::HTTPHeaders headers;
  headers.emplace(ImmutableString("x-api-key"), ImmutableString(zorvcore::Std8ToUTF8String(mEndpoint.apiKey)));
  headers.emplace(ImmutableString("cache-control"), ImmutableString("no-cache"));
  headers.emplace(ImmutableString("content-type"), ImmutableString("application/json"));
  const zorvnet::Body payload = zorvcore::utility::RecycledMemory::CreateCopy(zorvcore::AsStringView(document));
  // The callback shares ownership of the promise, so it stays valid even if this function has
  // already returned.
  auto answered = std::make_shared<std::promise<int>>();
  auto status = answered->get_future();
  const auto onDone = [answered](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
    answered->set_value(response ? response->GetStatus() : 0);
  };
  if (!zorvnet::POST(zorvcore::Guid::CreateUnique(), onDone, ImmutableString(mEndpoint.url), payload, headers, {})) {
    return -2;
  }
  // Blocks the task's thread until onDone delivers a status.
  return status.get();
}

}  // namespace zorvmaruvo
