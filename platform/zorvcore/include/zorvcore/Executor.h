#pragma once
// The executor interface. An executor runs tasks posted from any thread on threads of its own, in an order of
// its own (see each factory in Executors.h). A task runs at most once; a task that throws is reported as an
// assertion and the executor goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zorvcore::threads {

using Task = std::function<void()>;

class AsyncExecutor : public std::enable_shared_from_this<AsyncExecutor> {
 public:
  virtual ~AsyncExecutor() = default;

  // Queues `task` to run once `delay` (scaled by the process time scale) has passed. Returns whether it was
  // queued: an empty task, or any task after Shutdown, is refused and destroyed before the call returns.
  virtual bool CallAsync(Task task, std::chrono::milliseconds delay = {}) = 0;
  // True when the calling thread is running a task of this executor.
  virtual bool RunsTasksOnCurrentThread() const = 0;
  // Refuses new tasks, drops the tasks that have not started and waits for those that are running (unless
  // called from one of them). Idempotent.
  virtual void Shutdown() = 0;
  virtual bool IsShutDown() const = 0;
};

using AsyncExecutorRef = std::shared_ptr<AsyncExecutor>;

// What an executor's Shutdown does with the tasks that have not started.
enum class OnShutdown {
  kDropQueued,   // destroyed unrun
  kDrainQueued,  // run before the executor's threads end, delayed ones at once
};

// The executor work goes to when none is named: the process's CPU-bound pool (Executors.h).
AsyncExecutorRef GetDefaultExecutor();

// Queues `task` on `executor`; false when the executor is empty or refuses the task.
bool CallAsync(const AsyncExecutorRef& executor, Task task, std::chrono::milliseconds delay = {});

// Runs one task the way every executor does: an exception is reported as an assertion and swallowed.
void RunTask(Task& task) noexcept;

}  // namespace zorvcore::threads
