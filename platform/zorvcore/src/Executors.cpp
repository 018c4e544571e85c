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

// The shared pools, made on first use. Destroyed (after a shut-down) when the library is unloaded.
class SharedPools {
 public:
  static SharedPools& Instance() {
    static SharedPools pools;
    return pools;
  }
  ~SharedPools() { Shutdown(); }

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

// The indexes of one AsyncExecuteTaskOnAllThreads call, taken in turn by its workers.
struct IndexedJob {
  std::function<void(std::size_t)> task;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> workersLeft{0};
  std::atomic<bool> failed{false};
  std::mutex failureMutex;
  std::exception_ptr failure;
  async::Promise<void> promise;

  explicit IndexedJob(const AsyncExecutorRef& executor) : promise(executor) {}

  void Work() {
    while (!failed.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) break;
      try {
        task(index);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
    Leave();
  }

  void Leave() {
    if (workersLeft.fetch_sub(1) != 1) return;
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

AsyncExecutorRef CreateThreadedExecutor(const std::string& name, ThreadPriority priority) {
  return std::make_shared<ThreadedExecutor>(name, priority);
}

async::Future<void> AsyncExecuteTaskOnAllThreads(const AsyncExecutorRef& executor, std::size_t taskCount,
                                                 std::function<void(std::size_t)> task) {
  auto job = std::make_shared<IndexedJob>(executor);
  job->task = std::move(task);
  job->count = job->task ? taskCount : 0;
  const std::size_t workers = std::max<std::size_t>(1, std::min(job->count, HardwareThreads()));
  job->workersLeft = workers;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < workers; ++i) {
    if (!CallAsync(executor, [job] { job->Work(); })) ++refused;
  }
  if (refused > 0) {
    job->Work();  // the calling thread takes the indexes nobody else will
    for (std::size_t i = 1; i < refused; ++i) job->Leave();
  }
  return job->promise.GetFuture();
}

bool CallConditionalRepeatDelayFunctionAsynchronously(AsyncExecutorRef executor, std::function<bool()> function,
                                                      std::uint32_t delayMs) {
  if (!executor || !function) return false;
  struct Repeat : std::enable_shared_from_this<Repeat> {
    AsyncExecutorRef executor;
    std::function<bool()> function;
    std::uint32_t delayMs = 0;
    bool Schedule() {
      return executor->CallAsync(
          [self = shared_from_this()] {
            if (self->function()) self->Schedule();
          },
          delayMs);
    }
  };
  auto repeat = std::make_shared<Repeat>();
  repeat->executor = std::move(executor);
  repeat->function = std::move(function);
  repeat->delayMs = delayMs;
  return repeat->Schedule();
}

void ShutdownExecutors() { SharedPools::Instance().Shutdown(); }

}  // namespace zorvcore::threads
