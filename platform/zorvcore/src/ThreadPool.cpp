#include "ThreadPool.h"

#include "DelayedCallScheduler.h"


namespace zorvcore::threads {
namespace {
thread_local const ThreadPool* tCurrentPool = nullptr;
}

ThreadPool::ThreadPool(std::string name, std::size_t maxThreads, OnShutdown onShutdown)
    : mName(std::move(name)), mMaxThreads(maxThreads == 0 ? 1 : maxThreads), mOnShutdown(onShutdown) {}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::CallAsync(Task task, std::chrono::milliseconds delay) {
  if (delay.count() != 0) return DelayedCallScheduler::CallAsyncAfter(*this, std::move(task), delay);
  if (!task) return false;
  {
    std::lock_guard lock(mMutex);
    if (!mShutDown) {
      mQueue.push_back(std::move(task));
      if (mWaitingWorkers < mQueue.size() && mThreads.size() < mMaxThreads) {
        mThreads.push_back(
            CreateNamedThread(mName + "-" + std::to_string(mThreads.size() + 1),
                              // The worker keeps its pool alive until it leaves its loop.
                              [self = std::static_pointer_cast<ThreadPool>(shared_from_this())] {
                                self->WorkerLoop();
                              }));
      }
      mWork.notify_one();
      return true;
    }
  }
  return false;
}

bool ThreadPool::RunsTasksOnCurrentThread() const { return tCurrentPool == this; }

void ThreadPool::Shutdown() {
  const bool drain = mOnShutdown == OnShutdown::kDrainQueued;
  // Taken before the queue closes, so that a drained delayed call runs with the rest.
  std::vector<Task> delayed = DelayedCallScheduler::Instance().TakeCallsFor(this);
  std::deque<Task> dropped;
  std::vector<std::unique_ptr<NamedThreadInstance>> threads;
  bool runHere = false;
  {
    std::lock_guard lock(mMutex);
    if (drain && !mShutDown) {
      for (Task& task : delayed) mQueue.push_back(std::move(task));
      // Without a worker (none was ever needed) the delayed calls run here; workers drain the queue themselves,
      // also one that is shutting its own pool down from a task.
      runHere = mThreads.empty();
    }
    mShutDown = true;
    if (!drain || runHere) dropped.swap(mQueue);
    threads.swap(mThreads);
    mWork.notify_all();
    mIdle.notify_all();
  }
  delayed.clear();
  if (runHere) {
    for (Task& task : dropped) RunTask(task);
  }
  dropped.clear();
  // A worker that shuts its own pool down is not joined; it leaves its loop once its task returns.
  for (auto& thread : threads) thread->Join();
}

bool ThreadPool::IsShutDown() const {
  std::lock_guard lock(mMutex);
  return mShutDown;
}

void ThreadPool::WaitUntilIdle() {
  std::unique_lock lock(mMutex);
  const std::size_t self = RunsTasksOnCurrentThread() ? 1 : 0;
  mIdle.wait(lock, [&] { return mShutDown || (mQueue.empty() && mRunning == self); });
}

void ThreadPool::WorkerLoop() {
  tCurrentPool = this;
  std::unique_lock lock(mMutex);
  while (true) {
    ++mWaitingWorkers;
    mWork.wait(lock, [&] { return mShutDown || !mQueue.empty(); });
    --mWaitingWorkers;
    if (mQueue.empty() || (mShutDown && mOnShutdown == OnShutdown::kDropQueued)) break;
    Task task = std::move(mQueue.front());
    mQueue.pop_front();
    ++mRunning;
    lock.unlock();
    RunTask(task);
    task = nullptr;
    lock.lock();
    --mRunning;
    if (mQueue.empty()) mIdle.notify_all();
  }
  tCurrentPool = nullptr;
}

}  // namespace zorvcore::threads
