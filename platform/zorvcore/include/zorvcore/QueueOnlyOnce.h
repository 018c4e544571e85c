#pragma once
// A once-only queue: runs one callback on one executor whenever it is asked to, merging requests. Every
// request is followed by a run that starts after it; requests made while a run is pending are served by that
// run; runs never overlap (a request made during a run gets one more run after it).
//
//   Request             a run `delayMs` from now (merged into a run already pending);
//   RequestImmediately  a run `immediateDelayMs` from now, bringing a pending run forward.
//
// The queue may be requested from any thread. The callback runs on the executor; it may request the queue
// again. Pending runs do nothing once the queue has been destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <zorvcore/Executor.h>

namespace zorvcore::threads {

class QueueOnlyOnce : public std::enable_shared_from_this<QueueOnlyOnce> {
 public:
  static std::shared_ptr<QueueOnlyOnce> Create(std::function<void()> callback, AsyncExecutorRef executor,
                                               std::uint32_t delayMs, std::uint32_t immediateDelayMs);

  // Each returns false when the executor refused the run (it is shut down); the request is then dropped.
  bool Request();
  bool RequestImmediately();

  bool IsPending() const;
  bool IsRunning() const;
  // Neither pending nor running (read at one moment).
  bool IsIdle() const;

  QueueOnlyOnce(std::function<void()> callback, AsyncExecutorRef executor, std::uint32_t delayMs,
                std::uint32_t immediateDelayMs);

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kIdle, kPending, kRunning };

  bool RequestWithin(std::uint32_t delayMs);
  // Under the lock: marks a run pending `delayMs` from now; returns its generation.
  std::uint64_t MarkPending(std::uint32_t delayMs);
  bool Post(std::uint64_t generation, std::uint32_t delayMs);
  void Run(std::uint64_t generation);

  Task mCallback;
  const AsyncExecutorRef mExecutor;
  const std::uint32_t mDelayMs;
  const std::uint32_t mImmediateDelayMs;

  mutable std::mutex mMutex;
  State mState = State::kIdle;
  std::uint64_t mGeneration = 0;  // the pending run; older posts find it changed and do nothing
  Clock::time_point mPendingDue;
  bool mRunAgain = false;
  std::uint32_t mRunAgainDelayMs = 0;
};

}  // namespace zorvcore::threads
