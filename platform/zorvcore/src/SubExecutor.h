#pragma once
// An executor on top of another: its tasks run on the parent's threads, at most `maxConcurrent` at a time
// (1: serial, in posting order; 0: no limit of its own). Queued tasks still run when the last reference to the
// sub-executor goes away; Shutdown drops them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <zorvcore/Executor.h>

namespace zorvcore::threads {

class SubExecutor final : public AsyncExecutor {
 public:
  SubExecutor(AsyncExecutorRef parent, std::size_t maxConcurrent);

  bool CallAsync(Task task, std::chrono::milliseconds delay = {}) override;
  bool RunsTasksOnCurrentThread() const override;
  void Shutdown() override;
  bool IsShutDown() const override;

 private:
  // Shared with the jobs posted to the parent, so that it outlives the sub-executor's handle.
  struct State {
    AsyncExecutorRef parent;
    std::size_t maxConcurrent = 1;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Task> queue;
    std::size_t activeJobs = 0;    // jobs posted to the parent and not finished
    std::size_t runningTasks = 0;  // tasks running now
    bool shutDown = false;
  };

  // Posts one job to the parent; the caller has counted it in activeJobs.
  static bool PostJob(const std::shared_ptr<State>& state);
  static void RunJob(const std::shared_ptr<State>& state);
  // The parent refused a job: the sub-executor cannot run anything any more.
  static void OnParentRefused(const std::shared_ptr<State>& state);

  std::shared_ptr<State> mState;
};

}  // namespace zorvcore::threads
