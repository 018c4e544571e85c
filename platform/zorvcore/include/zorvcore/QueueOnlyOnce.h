#pragma once
// A once-only queue: runs one callback on one executor whenever it is asked to, merging requests. Every
// request is followed by a run that starts after it; requests made while a run is pending are served by that
// run; runs never overlap (a request made during a run gets one more run after it).
//
//   Request             a run `delay` from now (merged into a run already pending);
//   RequestImmediately  a run `immediateDelay` from now, bringing a pending run forward.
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
                                               std::chrono::milliseconds delay, std::chrono::milliseconds immediateDelay);

  // Each returns false when the executor refused the run (it is shut down); the request is then dropped.
  bool Request();
  bool RequestImmediately();

  bool IsPending() const;
  bool IsRunning() const;
  // Neither pending nor running (read at one moment).
  bool IsIdle() const;

  QueueOnlyOnce(std::function<void()> callback, AsyncExecutorRef executor, std::chrono::milliseconds delay,
                std::chrono::milliseconds immediateDelay);

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kIdle, kPending, kRunning };

  bool RequestWithin(std::chrono::milliseconds delay);
  // Under the lock: marks a run pending `delay` from now; returns its generation.
  std::uint64_t MarkPending(std::chrono::milliseconds delay);
  bool Post(std::uint64_t generation, std::chrono::milliseconds delay);
  void Run(std::uint64_t generation);

  Task mCallback;
  const AsyncExecutorRef mExecutor;
  const std::chrono::milliseconds mDelay;
  const std::chrono::milliseconds mImmediateDelay;

  mutable std::mutex mMutex;
  State mState = State::kIdle;
  std::uint64_t mGeneration = 0;  // the pending run; older posts find it changed and do nothing
  Clock::time_point mPendingDue;
  bool mRunAgain = false;
  std::chrono::milliseconds mRunAgainDelay{};
};

}  // namespace zorvcore::threads
