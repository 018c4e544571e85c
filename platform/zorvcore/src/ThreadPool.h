#pragma once
// A pool of named worker threads taking tasks from one FIFO queue. Threads start when work arrives and no
// worker is free, up to the pool's maximum, and live until Shutdown. Delayed calls go through the timer thread.
// Shutdown refuses new tasks; with kDropQueued it drops what has not started, with kDrainQueued the workers
// first run every queued task and every delayed one (at once), and only then end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/Executor.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::threads {

class ThreadPool final : public AsyncExecutor {
 public:
  ThreadPool(std::string name, std::size_t maxThreads, OnShutdown onShutdown = OnShutdown::kDropQueued);
  ~ThreadPool() override;

  bool CallAsync(Task task, std::chrono::milliseconds delay = {}) override;
  bool RunsTasksOnCurrentThread() const override;
  void Shutdown() override;
  bool IsShutDown() const override;

  // Waits until the queue is empty and no task runs (tasks may post more; those are waited for too).
  void WaitUntilIdle();

 private:
  void WorkerLoop();

  const std::string mName;
  const std::size_t mMaxThreads;
  const OnShutdown mOnShutdown;
  mutable std::mutex mMutex;
  std::condition_variable mWork;
  std::condition_variable mIdle;
  std::deque<Task> mQueue;
  std::vector<std::unique_ptr<NamedThreadInstance>> mThreads;
  std::size_t mWaitingWorkers = 0;
  std::size_t mRunning = 0;
  bool mShutDown = false;
};

}  // namespace zorvcore::threads
