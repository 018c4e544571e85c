#pragma once
// The process's one timer thread: holds delayed calls for the pool-based executors and, when a call is due,
// posts it to its executor. Each call holds its executor until then.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <zorvcore/Executor.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::threads {

class DelayedCallScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  static DelayedCallScheduler& Instance();

  // The delayed form of `target.CallAsync`: posts `task` to it after `delay` (scaled by the time scale).
  // False (and the task destroyed) when the task is empty or `target` is shut down.
  static bool CallAsyncAfter(AsyncExecutor& target, Task task, std::chrono::milliseconds delay);

  // Posts `task` to `target` after `delay`. False (and the task destroyed) after Shutdown.
  bool Schedule(AsyncExecutorRef target, Task task, std::chrono::nanoseconds delay);
  // Drops the pending calls for `target` (an executor shutting down).
  void DropCallsFor(const AsyncExecutor* target);
  // Takes the pending calls for `target` out, in the order they were due (an executor that drains them).
  std::vector<Task> TakeCallsFor(const AsyncExecutor* target);
  // Drops every pending call, refuses new ones and stops the timer thread.
  void Shutdown();

 private:
  DelayedCallScheduler() = default;
  void Run();

  struct Call {
    AsyncExecutorRef target;
    Task task;
  };

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, Call> mCalls;
  std::uint64_t mNextSequence = 0;
  std::unique_ptr<NamedThreadInstance> mThread;
  bool mShutDown = false;
};

}  // namespace zorvcore::threads
