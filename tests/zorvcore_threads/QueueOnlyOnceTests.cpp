/*
 * Checks that QueueOnlyOnce folds many requests into few runs without losing the last one. The
 * fixture places the queue on an event loop that the test pumps, so pending, running and idle
 * states can be examined between steps. The final test uses a real pool with several requesting
 * threads and checks that runs do not overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <zorvcore/EventLoop.h>
#include <zorvcore/Executors.h>
#include <zorvcore/QueueOnlyOnce.h>
#include <zorvcore/TimeScale.h>

#include "WaitUntil.h"

using namespace std::chrono_literals;
namespace threads = zorvcore::threads;

namespace {

// A queue on an event loop that the test pumps itself, so every run is visible step by step.
class QueueOnlyOnceOnLoop : public ::testing::Test {
 protected:
  std::shared_ptr<threads::QueueOnlyOnce> Make(std::chrono::milliseconds delay,
                                               std::chrono::milliseconds immediateDelay) {
    // The lambda looks OnRun up at each run, so a test may replace the member and the queue will
    // call the new function.
    return threads::QueueOnlyOnce::Create([this] { OnRun(); }, mLoop, delay, immediateDelay);
  }
  void PumpUntilIdle() { ASSERT_TRUE(mLoop->PumpUntilIdle(std::chrono::steady_clock::now() + zorvtest::kWaitLimit)); }

  std::function<void()> OnRun = [this] { ++mRuns; };
  std::shared_ptr<threads::EventLoop> mLoop = threads::CreateEventLoopExecutor();
  int mRuns = 0;
};

TEST_F(QueueOnlyOnceOnLoop, RequestsWhileAPassIsPendingAreMerged) {
  auto queue = Make(0ms, 0ms);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue->Request());
  EXPECT_TRUE(queue->RequestImmediately());
  EXPECT_TRUE(queue->IsPending());
  PumpUntilIdle();
  EXPECT_EQ(mRuns, 1);
  EXPECT_TRUE(queue->IsIdle());
  EXPECT_TRUE(queue->Request());
  PumpUntilIdle();
  EXPECT_EQ(mRuns, 2);
}

TEST_F(QueueOnlyOnceOnLoop, ARequestDuringARunGetsOneMoreRun) {
  std::shared_ptr<threads::QueueOnlyOnce> queue;
  // The queue is captured by reference because it does not exist yet; it is assigned below, before
  // the first run.
  OnRun = [&] {
    EXPECT_TRUE(queue->IsRunning());
    // Both requests arrive during the first run and merge into a single further run, which makes 2
    // in total and not 3.
    if (++mRuns == 1) {
      queue->Request();
      queue->Request();
    }
  };
  queue = Make(0ms, 0ms);
  queue->Request();
  PumpUntilIdle();
  EXPECT_EQ(mRuns, 2);
}

TEST_F(QueueOnlyOnceOnLoop, TheImmediateRequestBringsADelayedRunForward) {
  auto queue = Make(3600000ms, 0ms);
  queue->Request();
  // A run that is not yet due does not keep the loop busy, so this returns with the hour-long
  // request still pending.
  PumpUntilIdle();
  EXPECT_EQ(mRuns, 0) << "the ordinary request waits for its delay";
  EXPECT_TRUE(queue->IsPending());
  queue->RequestImmediately();
  PumpUntilIdle();
  EXPECT_EQ(mRuns, 1);
  // The delayed request is used up by the early run; no second run is left over.
  EXPECT_FALSE(queue->IsPending());
}

TEST_F(QueueOnlyOnceOnLoop, TheOrdinaryRequestRunsAfterItsDelay) {
  threads::ScopedTimeScale fast(0.00001);  // 5000 ms become 50 us
  auto queue = Make(5000ms, 0ms);
  queue->Request();
  EXPECT_EQ(mLoop->PendingCount(), 1u);
  mLoop->PumpUntil(std::chrono::steady_clock::now() + 20ms);
  EXPECT_EQ(mRuns, 1);
}

TEST_F(QueueOnlyOnceOnLoop, APendingRunOfADestroyedQueueDoesNothing) {
  auto queue = Make(0ms, 0ms);
  queue->Request();
  // Destroys the queue while its run still sits in the loop. That leftover task must notice this
  // and not call OnRun.
  queue.reset();
  PumpUntilIdle();
  EXPECT_EQ(mRuns, 0);
}

TEST_F(QueueOnlyOnceOnLoop, ARefusingExecutorDropsTheRequest) {
  auto queue = Make(0ms, 0ms);
  mLoop->Shutdown();
  EXPECT_FALSE(queue->Request());
  // A refused request must not leave the queue marked as pending, or later requests would be
  // merged into a run that never comes.
  EXPECT_FALSE(queue->IsPending());
  EXPECT_EQ(threads::QueueOnlyOnce::Create(nullptr, mLoop, 0ms, 0ms), nullptr);
  EXPECT_EQ(threads::QueueOnlyOnce::Create([] {}, nullptr, 0ms, 0ms), nullptr);
}

TEST(QueueOnlyOnce, RunsNeverOverlapAndTheLastRunFollowsTheLastRequest) {
  std::atomic<int> requests{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> runs{0};
  std::atomic<int> requestsSeenByLastRun{-1};
  auto queue = threads::QueueOnlyOnce::Create(
      [&] {
        // What this run serves: every request made before it started.
        requestsSeenByLastRun = requests.load();
        if (inFlight.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inFlight.fetch_sub(1);
        ++runs;
      },
      threads::GetIOBoundExecutor(), 0ms, 0ms);
  std::vector<std::thread> requesters;
  constexpr int kThreads = 4, kRequests = 250;
  for (int t = 0; t < kThreads; ++t) {
    requesters.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        // Counted before the request is made, so the run that serves the request sees at least
        // this count. In the other order, the last run could miss the final increment.
        ++requests;
        queue->Request();
      }
    });
  }
  for (auto& requester : requesters) requester.join();
  // Idle means that no run is pending or active, so the counters are final and the locals used by
  // the run may go away.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return queue->IsIdle(); }));
  EXPECT_EQ(overlaps.load(), 0);
  // The last run must have seen all 4 * 250 = 1000 requests. The number of runs itself depends on
  // timing and is only bounded below.
  EXPECT_EQ(requestsSeenByLastRun.load(), kThreads * kRequests);
  EXPECT_GE(runs.load(), 1);
  EXPECT_LE(runs.load(), kThreads * kRequests);
}

}  // namespace
