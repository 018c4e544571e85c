/*
 * Checks how a promise hands a value or a failure to its future, and how continuations carry that
 * outcome along a chain. Producers settle promises from other threads or from executors, while the
 * test waits with a time limit and then reads the result. A future settles once, whether by value,
 * failure, cancellation or loss of its last promise, and later attempts return false. FailureOf
 * turns a stored exception into a comparable pair, so tests can check message and result code
 * together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Future.h>
#include <zorvcore/MainThread.h>

#include "WaitUntil.h"

using namespace std::chrono_literals;
namespace threads = zorvcore::threads;
namespace async = zorvcore::async;
using zorvcore::zorv_exception;

namespace {

// The failure a settled future carries, as (message, result code).
template <class T>
std::pair<std::string, zorvcore::Result> FailureOf(const async::Future<T>& future) {
  // GetValue throws the stored failure. The zorv_exception handler comes first because only that
  // type carries a result code; other standard exceptions are reported with code 0.
  try {
    future.GetValue();
  } catch (const zorv_exception& e) {
    return {e.what(), e.GetResult()};
  } catch (const std::exception& e) {
    return {e.what(), 0};
  }
  // Reached only when GetValue returned normally, so a missing failure shows up as a readable
  // mismatch in the test.
  return {"no failure", 0};
}

TEST(Futures, ContinuationRunsOnTheGivenExecutorWithTheValue) {
  auto executor = threads::CreateThreadedExecutor("zorvtest-continuation");
  async::Promise<int> promise;
  auto doubled = promise.GetFuture().OnSuccessWithExecutor(executor, [executor](const int& value) {
    EXPECT_TRUE(executor->RunsTasksOnCurrentThread());
    return std::to_string(value * 2);
  });
  EXPECT_FALSE(doubled.IsReady());
  // The value is set on a third thread, neither the test's nor the executor's, so the check in the
  // continuation proves that the work moved to the given executor. 21 comes back doubled as "42".
  std::thread([promise] { promise.SetValue(21); }).join();
  ASSERT_TRUE(doubled.WaitFor(zorvtest::kWaitLimit));
  EXPECT_EQ(doubled.GetValue(), "42");
  EXPECT_EQ(doubled.GetExecutor(), executor);
}

TEST(Futures, ContinuationOnASettledFutureAndOnTheBoundExecutor) {
  auto executor = threads::CreateSerialExecutor();
  auto ready = async::MakeReadyFuture(5, executor);
  // No executor is named here: the one given to MakeReadyFuture is bound to the future and runs
  // the continuation, although the value was there beforehand.
  auto next = ready.OnSuccess([executor](int value) {
    EXPECT_TRUE(executor->RunsTasksOnCurrentThread());
    return value + 1;
  });
  EXPECT_EQ(next.Get(), 6);
}

TEST(Futures, FailureSkipsSuccessContinuationsAndReachesFailureHandlers) {
  auto executor = threads::CreateSerialExecutor();
  async::Promise<int> promise(executor);
  std::atomic<bool> continuationRan{false};
  std::atomic<zorvcore::Result> handled{0};
  auto future = promise.GetFuture();
  // This handler and the success continuation below hang on the same future independently. Both
  // are attached before the promise settles.
  future.OnFailureWithExecutor(executor, [&](const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const zorv_exception& e) {
      handled = e.GetResult();
    }
  });
  auto chained = future.OnSuccessWithExecutor(executor, [&](int) {
    continuationRan = true;
    return 1;
  });
  EXPECT_TRUE(promise.SetFailure(zorv_exception("Failed to send request", zorvcore::MakeResult(0xA00F000Fu))));
  EXPECT_FALSE(promise.SetValue(3)) << "a promise settles once";
  ASSERT_TRUE(chained.WaitFor(zorvtest::kWaitLimit));
  // The chained future gets the original message and code although its own function never ran.
  EXPECT_EQ(FailureOf(chained), std::make_pair(std::string("Failed to send request"),
                                               zorvcore::MakeResult(0xA00F000Fu)));
  // The handler is a separate task whose end the chained future does not announce, so it needs its
  // own wait. It also has to finish before the locals it refers to go away.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return handled.load() != 0; }));
  EXPECT_EQ(handled.load(), zorvcore::MakeResult(0xA00F000Fu));
  EXPECT_FALSE(continuationRan.load());
}

TEST(Futures, AThrowingContinuationFailsItsFuture) {
  auto next = async::MakeReadyFuture(1).OnSuccess([](int) -> int {
    throw zorv_exception("continuation failed", zorvcore::MakeResult(0x80000123u));
  });
  ASSERT_TRUE(next.WaitFor(zorvtest::kWaitLimit));
  EXPECT_EQ(FailureOf(next).second, zorvcore::MakeResult(0x80000123u));
}

TEST(Futures, ContinuationReturningAFutureIsFlattened) {
  async::Promise<std::string> inner;
  // The function returns a future, yet outer holds the string itself. It settles only when inner
  // does, which the short wait below confirms.
  auto outer = async::MakeReadyFuture().OnSuccess([inner] { return inner.GetFuture(); });
  EXPECT_FALSE(outer.WaitFor(1ms));
  inner.SetValue("flattened");
  ASSERT_TRUE(outer.WaitFor(zorvtest::kWaitLimit));
  EXPECT_EQ(outer.GetValue(), "flattened");
}

TEST(Futures, DroppedPromiseBreaksItsFutureOnlyWithItsLastCopy) {
  async::Future<int> future;
  {
    async::Promise<int> promise;
    future = promise.GetFuture();
    {
      // Destroying this copy must not break the future, because the outer promise still refers to
      // the same state.
      async::Promise<int> copy = promise;
    }
    EXPECT_FALSE(future.IsReady());
  }
  // No wait is needed: the future is broken while the last promise is being destroyed.
  ASSERT_TRUE(future.IsReady());
  EXPECT_EQ(FailureOf(future), std::make_pair(std::string("Future: Broken Promise"), async::kResultBrokenPromise));
  // A default-constructed future never had a promise and gives the same failure instead of
  // crashing.
  EXPECT_EQ(FailureOf(async::Future<void>()).first, "Future: Broken Promise");
}

TEST(Futures, CancelFailsTheFutureAndTellsTheProducer) {
  async::Promise<int> promise;
  auto future = promise.GetFuture();
  auto chained = future.OnSuccess([](int value) { return value; });
  // Cancelling settles the future, so a second Cancel and the later SetValue both find it settled
  // and return false. The producer can learn of it through IsCancelled on its promise.
  EXPECT_TRUE(future.Cancel());
  EXPECT_FALSE(future.Cancel());
  EXPECT_TRUE(promise.IsCancelled());
  EXPECT_TRUE(future.IsCancelled());
  EXPECT_FALSE(promise.SetValue(1));
  EXPECT_EQ(FailureOf(future), std::make_pair(std::string("Future Is Cancelled"), async::kResultFutureCancelled));
  // Cancellation travels down the chain like any other failure.
  ASSERT_TRUE(chained.WaitFor(zorvtest::kWaitLimit));
  EXPECT_EQ(FailureOf(chained).first, "Future Is Cancelled");

  auto settled = async::MakeReadyFuture(2);
  // A future that already has its value cannot be cancelled and keeps that value.
  EXPECT_FALSE(settled.Cancel());
  EXPECT_EQ(settled.GetValue(), 2);
}

TEST(Futures, ReadingTooEarlyIsNotReadyAndTimedWaitsEnd) {
  async::Promise<void> promise;
  auto future = promise.GetFuture();
  // GetValue does not wait: on an unsettled future it throws at once.
  EXPECT_EQ(FailureOf(future), std::make_pair(std::string("Future: Not Ready"), async::kResultFutureNotReady));
  EXPECT_FALSE(future.WaitFor(1ms));
  EXPECT_FALSE(future.WaitUntil(std::chrono::steady_clock::now()));
  std::thread settler([promise] { promise.SetValue(); });
  EXPECT_TRUE(future.WaitFor(zorvtest::kWaitLimit));
  settler.join();
  EXPECT_TRUE(future.HasValue());
  EXPECT_NO_THROW(future.GetValue());
}

TEST(Futures, ContinuationOnARefusingExecutorBreaksItsFuture) {
  auto refusing = threads::CreateEventLoopExecutor();
  refusing->Shutdown();
  auto next = async::MakeReadyFuture(1).OnSuccessWithExecutor(refusing, [](int value) { return value; });
  // The refusal is known during the call, so the future is already broken when it is returned.
  ASSERT_TRUE(next.IsReady());
  EXPECT_EQ(FailureOf(next).first, "Future: Broken Promise");
}

TEST(Futures, CompletionContinuationSeesEitherOutcome) {
  auto describe = [](const async::Future<int>& source) {
    // HasException is asked first because GetValue would throw on a failed source. Unlike a
    // success continuation, this function is called for both outcomes.
    return source.HasException() ? std::string("failed") : std::to_string(source.GetValue());
  };
  auto executor = threads::CreateSerialExecutor();
  EXPECT_EQ(async::MakeReadyFuture(7).OnCompletionWithExecutor(executor, describe).Get(), "7");
  auto failed = async::MakeFailedFuture<int>(std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_EQ(failed.OnCompletionWithExecutor(executor, describe).Get(), "failed");
}

TEST(Futures, AsyncCallWithDelayRunsOnItsExecutorAndBindsTheContinuationExecutor) {
  auto worker = threads::CreateThreadedExecutor("zorvtest-async-worker");
  auto continuation = threads::CreateSerialExecutor();
  // Two executors are involved: the function runs on worker after the delay, while the returned
  // future is bound to continuation for whatever is attached later.
  auto future = async::AsyncWithExecutorAndContinuationExecutorAndDelay(worker, 1ms, continuation, [worker] {
    EXPECT_TRUE(worker->RunsTasksOnCurrentThread());
    return std::string("computed");
  });
  EXPECT_EQ(future.GetExecutor(), continuation);
  ASSERT_TRUE(future.WaitFor(zorvtest::kWaitLimit));
  EXPECT_EQ(future.GetValue(), "computed");

  auto refusing = threads::CreateEventLoopExecutor();
  refusing->Shutdown();
  auto refused = async::AsyncWithExecutorAndContinuationExecutorAndDelay(refusing, 0ms, continuation, [] { return 1; });
  ASSERT_TRUE(refused.IsReady());
  EXPECT_EQ(FailureOf(refused).first, "Future: Broken Promise");
}

TEST(Futures, WaitOnTheMainThreadCanPumpWhatTheFutureNeeds) {
  threads::RegisterMainThread();
  // The value comes from the main thread, so only a wait that pumps can see it.
  auto settleOnMain = [] {
    // The local promise ends with this lambda, but the posted task and then the main-thread call
    // hold copies, so the future is not broken on the way.
    async::Promise<int> promise;
    threads::GetIOBoundExecutor()->CallAsync(
        [promise] { threads::AsyncCallFromMainThread([promise] { promise.SetValue(9); }); });
    return promise.GetFuture();
  };
  auto future = settleOnMain();
  // The last argument makes the wait pump the main thread. Without it, this thread would block on
  // a value that only it can produce.
  EXPECT_TRUE(async::WaitForUntypedUntil(future, std::chrono::steady_clock::now() + zorvtest::kWaitLimit, true));
  EXPECT_EQ(future.GetValue(), 9);

  auto unpumped = settleOnMain();
  // With pumping off the call stays queued, so the wait runs out after 20 ms. The pumping below
  // then lets the value through.
  EXPECT_FALSE(async::WaitForUntypedUntil(unpumped, std::chrono::steady_clock::now() + 20ms, false));
  EXPECT_TRUE(threads::PumpMainThreadUntilIdle(1s));
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return unpumped.IsReady(); }, zorvtest::Pump::kMainThread));
}

}  // namespace
