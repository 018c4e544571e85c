#include <zorvcore/Executors.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "DelayedCallScheduler.h"
#include "SubExecutor.h"
#include "ThreadPool.h"
#include "ThreadedExecutor.h"

namespace zorvcore::threads {
namespace {
constexpr std::size_t kIOBoundThreads = 64;
constexpr std::size_t kPreTerminationThreads = 256;

std::size_t HardwareThreads() { return std::max(2u, std::thread::hardware_concurrency()); }

// The shared pools, made on first use.
class SharedPools {
 public:
  // Never destroyed, so that late posts find it (and are refused after the shut-down).
  static SharedPools& Instance() {
    static auto* pools = new SharedPools();
    return *pools;
  }

  std::shared_ptr<ThreadPool> CPU() { return Get(mCPU, "zorv-cpu", HardwareThreads()); }
  std::shared_ptr<ThreadPool> IO() { return Get(mIO, "zorv-io", kIOBoundThreads); }
  std::shared_ptr<ThreadPool> PreTermination() { return Get(mPreTermination, "zorv-preterm", kPreTerminationThreads); }

  void Shutdown() {
    // Pre-termination work runs to its end first; it may still use the other pools meanwhile.
    if (auto preTermination = Peek(mPreTermination)) preTermination->WaitUntilIdle();
    std::shared_ptr<ThreadPool> cpu, io, preTermination;
    {
      std::lock_guard lock(mMutex);
      mShutDown = true;
      cpu.swap(mCPU);
      io.swap(mIO);
      preTermination.swap(mPreTermination);
    }
    DelayedCallScheduler::Instance().Shutdown();
    for (const auto& pool : {preTermination, cpu, io}) {
      if (pool) pool->Shutdown();
    }
  }

 private:
  std::shared_ptr<ThreadPool> Get(std::shared_ptr<ThreadPool>& slot, const char* name, std::size_t threads) {
    std::lock_guard lock(mMutex);
    if (!slot && !mShutDown) slot = std::make_shared<ThreadPool>(name, threads);
    return slot;
  }
  std::shared_ptr<ThreadPool> Peek(const std::shared_ptr<ThreadPool>& slot) {
    std::lock_guard lock(mMutex);
    return slot;
  }

  std::mutex mMutex;
  std::shared_ptr<ThreadPool> mCPU;
  std::shared_ptr<ThreadPool> mIO;
  std::shared_ptr<ThreadPool> mPreTermination;
  bool mShutDown = false;
};

// Shuts the pools down when the library is unloaded (or the process ends) if the host did not.
struct ShutdownAtUnload {
  ~ShutdownAtUnload() { SharedPools::Instance().Shutdown(); }
} sShutdownAtUnload;

// The indexes of one AsyncExecuteTaskOnAllThreads call, taken in turn by its workers. The job is settled when
// the last index is done, whoever does it, so a worker still queued behind busy threads is never waited for.
struct IndexedJob {
  std::function<void(std::size_t)> task;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  std::exception_ptr failure;
  async::Promise<void> promise;

  explicit IndexedJob(const AsyncExecutorRef& executor) : promise(executor) {}

  void Work() {
    while (true) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      // After a failure the remaining indexes are counted without running.
      if (!failed.load()) Run(index);
      if (done.fetch_add(1) + 1 == count) Settle();
    }
  }

  void Run(std::size_t index) {
    try {
      task(index);
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      failed.store(true);
    }
  }

  void Settle() {
    std::exception_ptr outcome;
    {
      std::lock_guard lock(failureMutex);
      outcome = failure;
    }
    if (outcome) {
      promise.SetException(outcome);
    } else {
      promise.SetValue();
    }
  }
};

// Starts the workers of a job. With `callerTakesPart` the calling thread is one of them and must call Work;
// otherwise, when the executor refuses a worker, the calling thread does the work before this returns.
std::shared_ptr<IndexedJob> StartIndexedJob(const AsyncExecutorRef& executor, std::size_t taskCount,
                                            std::function<void(std::size_t)> task, bool callerTakesPart) {
  auto job = std::make_shared<IndexedJob>(executor);
  job->task = std::move(task);
  job->count = job->task ? taskCount : 0;
  if (job->count == 0) {
    job->Settle();
    return job;
  }
  const std::size_t workers = std::min(job->count, HardwareThreads());
  const std::size_t posted = callerTakesPart ? workers - 1 : workers;
  bool refused = false;
  for (std::size_t i = 0; i < posted; ++i) {
    if (!CallAsync(executor, [job] { job->Work(); })) refused = true;
  }
  if (refused && !callerTakesPart) job->Work();
  return job;
}
}  // namespace

AsyncExecutorRef GetCPUBoundExecutor() { return SharedPools::Instance().CPU(); }
AsyncExecutorRef GetIOBoundExecutor() { return SharedPools::Instance().IO(); }
AsyncExecutorRef GetDefaultExecutor() { return GetCPUBoundExecutor(); }
std::size_t GetCPUBoundThreadCount() { return HardwareThreads(); }

AsyncExecutorRef CreateCPUBoundExecutor() { return CreateSubExecutor(GetCPUBoundExecutor(), 0); }

AsyncExecutorRef CreateSubExecutor(AsyncExecutorRef parent, std::size_t maxConcurrent) {
  if (!parent) return nullptr;
  return std::make_shared<SubExecutor>(std::move(parent), maxConcurrent);
}

AsyncExecutorRef CreateSerialExecutor() { return CreateSubExecutor(GetDefaultExecutor(), 1); }

AsyncExecutorRef CreatePreTerminationExecutor() {
  return CreateSubExecutor(SharedPools::Instance().PreTermination(), 1);
}

AsyncExecutorRef CreateThreadPoolExecutor(const std::string& name, std::size_t maxThreads, OnShutdown onShutdown) {
  return std::make_shared<ThreadPool>(name, maxThreads, onShutdown);
}

AsyncExecutorRef CreateThreadedExecutor(const std::string& name, ThreadPriority priority) {
  return std::make_shared<ThreadedExecutor>(name, priority);
}

std::shared_ptr<AsyncThreadedExecutor> CreateAsyncThreadedExecutor(const std::string& name,
                                                                   ThreadPriority priority) {
  return std::make_shared<ThreadedExecutor>(name, priority);
}

async::Future<void> AsyncExecuteTaskOnAllThreads(const AsyncExecutorRef& executor, std::size_t taskCount,
                                                 std::function<void(std::size_t)> task) {
  return StartIndexedJob(executor, taskCount, std::move(task), false)->promise.GetFuture();
}

void ExecuteTaskOnAllThreadsAndWait(const AsyncExecutorRef& executor, std::size_t taskCount,
                                    std::function<void(std::size_t)> task, const std::function<void()>& callerFirst) {
  auto job = StartIndexedJob(executor, taskCount, std::move(task), true);
  std::exception_ptr callerFailure;
  if (callerFirst) {
    try {
      callerFirst();
    } catch (...) {
      callerFailure = std::current_exception();
    }
  }
  job->Work();
  const auto future = job->promise.GetFuture();
  future.Wait();
  if (callerFailure) std::rethrow_exception(callerFailure);
  future.GetValue();
}

bool CallConditionalRepeatDelayFunctionAsynchronously(AsyncExecutorRef executor, std::function<bool()> function,
                                                      std::chrono::milliseconds delay) {
  if (!executor || !function) return false;
  struct Repeat : std::enable_shared_from_this<Repeat> {
    AsyncExecutorRef executor;
    std::function<bool()> function;
    std::chrono::milliseconds delay = {};
    bool Schedule() {
      return executor->CallAsync(
          [self = shared_from_this()] {
            if (self->function()) self->Schedule();
          },
          delay);
    }
  };
  auto repeat = std::make_shared<Repeat>();
  repeat->executor = std::move(executor);
  repeat->function = std::move(function);
  repeat->delay = delay;
  return repeat->Schedule();
}

void ShutdownExecutors() { SharedPools::Instance().Shutdown(); }

}  // namespace zorvcore::threads
