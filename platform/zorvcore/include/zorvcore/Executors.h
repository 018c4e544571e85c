#pragma once
// The process's executors and the helpers that post work to them.
//
//   CPU-bound pool    one thread per hardware thread, for work that computes; also the default executor.
//   IO-bound pool     up to 64 threads, for work that blocks on files or the network.
//   pre-termination   executors whose queued work is finished before the process ends (ShutdownExecutors
//                     waits for it); each one is serial, they run side by side on a pool of their own.
//   serial / sub      executors on top of another: at most n tasks at a time, n = 1 keeps posting order.
//   threaded          one named thread of its own, running an event loop until shut down.
//   event loop        a queue pumped by whoever owns it (EventLoop.h); the main thread's is one.
//
// The shared pools are empty (null) after ShutdownExecutors; every executor refuses work once shut down.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

#include <zorvcore/EventLoop.h>
#include <zorvcore/Executor.h>
#include <zorvcore/Future.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::threads {

AsyncExecutorRef GetCPUBoundExecutor();
AsyncExecutorRef GetIOBoundExecutor();
// Threads of the CPU-bound pool.
std::size_t GetCPUBoundThreadCount();

// A new executor of its own (its own Shutdown) whose tasks run on the CPU-bound pool without further limit.
AsyncExecutorRef CreateCPUBoundExecutor();
// A new executor running at most `maxConcurrent` of its tasks at a time on `parent` (0: no limit of its own).
// Its queued tasks still run after its last reference is dropped. Null when `parent` is.
AsyncExecutorRef CreateSubExecutor(AsyncExecutorRef parent, std::size_t maxConcurrent);
// A new serial executor on the default executor.
AsyncExecutorRef CreateSerialExecutor();
// A new serial executor whose work the process finishes before it ends. Null after ShutdownExecutors.
AsyncExecutorRef CreatePreTerminationExecutor();
// A new pool of up to `maxThreads` threads of its own, named `name`-1, -2, ..., taking its tasks in the order
// queued; `onShutdown` says whether its Shutdown drops or runs what has not started. Delays are timed by the
// process's timer thread. Its threads hold it until it is shut down, so its owner shuts it down.
AsyncExecutorRef CreateThreadPoolExecutor(const std::string& name, std::size_t maxThreads, OnShutdown onShutdown);
// A new executor with one thread of its own, named `name`. Dropping its last reference shuts it down.
AsyncExecutorRef CreateThreadedExecutor(const std::string& name,
                                        ThreadPriority priority = ThreadPriority::kNormal);

// The kind of executor CreateThreadedExecutor makes, for callers that keep it under its own type: one named
// thread running an event loop; RunsTasksOnCurrentThread is true exactly on that thread.
class AsyncThreadedExecutor : public AsyncExecutor {};

// As CreateThreadedExecutor, typed.
std::shared_ptr<AsyncThreadedExecutor> CreateAsyncThreadedExecutor(
    const std::string& name, ThreadPriority priority = ThreadPriority::kNormal);

// Runs `task(0)` .. `task(taskCount - 1)` spread over the threads of `executor`; indexes the executor refuses
// run on the calling thread. The future is settled when all have run (with the first failure, if any; the
// indexes not yet started are then skipped). A caller that waits for it must not be the executor's only thread.
async::Future<void> AsyncExecuteTaskOnAllThreads(const AsyncExecutorRef& executor, std::size_t taskCount,
                                                 std::function<void(std::size_t)> task);

// Runs `task(0)` .. `task(taskCount - 1)` over the threads of `executor` with the calling thread taking part
// (after running `callerFirst`, when given), and returns when all have run. Rethrows the first failure. Safe
// to call from one of the executor's own threads.
void ExecuteTaskOnAllThreadsAndWait(const AsyncExecutorRef& executor, std::size_t taskCount,
                                    std::function<void(std::size_t)> task,
                                    const std::function<void()>& callerFirst = {});

// Converts `input[i]` into `output[i]` (already sized like the input) for every i: blocks of `blockSize`
// elements run as tasks on the CPU-bound executor, the elements after the last whole block on the calling
// thread. Returns when every element is converted; rethrows the first failure.
template <class Input, class Output, class Convert>
void ExecuteFunctionOnContainersAllProcessorsHelperWithTail(const Input& input, Output& output, Convert convert,
                                                            std::size_t blockSize = 32) {
  const std::size_t count = std::size(input);
  if (blockSize == 0) blockSize = 1;
  const std::size_t blocks = count / blockSize;
  auto convertRange = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) convert(input[i], output[i]);
  };
  ExecuteTaskOnAllThreadsAndWait(
      GetCPUBoundExecutor(), blocks,
      [&](std::size_t block) { convertRange(block * blockSize, (block + 1) * blockSize); },
      [&] { convertRange(blocks * blockSize, count); });
}

// Calls `function` on `executor` after `delay`, and again `delay` after each call that returns true.
// Stops after a call returns false or when the executor refuses. Returns whether the first call was queued.
bool CallConditionalRepeatDelayFunctionAsynchronously(AsyncExecutorRef executor, std::function<bool()> function,
                                                      std::chrono::milliseconds delay);

// Process end: waits for the pre-termination work, drops pending delayed calls, then stops and joins the
// shared pools. Later posts to them are refused. Runs by itself when the library is unloaded.
void ShutdownExecutors();

}  // namespace zorvcore::threads
