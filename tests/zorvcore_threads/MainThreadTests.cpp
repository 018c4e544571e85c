/*
 * Checks the main-thread queue: who may pump it, in which order calls run and when it counts as
 * idle. The fixture makes the test thread the main thread, so posted calls run only when a test
 * pumps, and results can be kept in plain variables. Other threads take part by posting calls or
 * by trying to pump, and they are joined before the results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>

#include "WaitUntil.h"

using namespace std::chrono_literals;
namespace threads = zorvcore::threads;

namespace {

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threads::RegisterMainThread();
    // The queue outlives a single test, so calls left due by an earlier one are run off before
    // this one starts counting.
    ASSERT_TRUE(threads::PumpMainThreadUntilIdle(1s));
  }
};

TEST_F(MainThreadTest, RegisteredThreadIsTheMainThread) {
  EXPECT_TRUE(threads::CurrentThreadIsMainThread());
  EXPECT_EQ(threads::GetMainThreadID(), std::this_thread::get_id());
  EXPECT_TRUE(threads::GetRegisteredMainThread()->RunsTasksOnCurrentThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = threads::CurrentThreadIsMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(MainThreadTest, CallsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t, &seen] {
      for (int i = 0; i < kCalls; ++i) {
        // Only the main thread runs the pushes, so seen needs no lock although four threads post.
        ASSERT_TRUE(threads::AsyncCallFromMainThread([t, i, &seen] {
          EXPECT_TRUE(threads::CurrentThreadIsMainThread());
          seen[t].push_back(i);
        }));
      }
    });
  }
  // Joining first means that all 4 * 200 = 800 calls are queued before the pump starts.
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(threads::PumpMainThreadUntilIdle(5s));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST_F(MainThreadTest, DelayedCallsRunInTheOrderTheyBecomeDue) {
  std::string order;
  // Posted in the reverse of their due order, so posting order alone would give "cba".
  threads::AsyncCallFromMainThread([&] { order += "c"; }, 300ms);
  threads::AsyncCallFromMainThread([&] { order += "b"; }, 150ms);
  threads::AsyncCallFromMainThread([&] { order += "a"; });
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return order.size() == 3; }, zorvtest::Pump::kMainThread));
  EXPECT_EQ(order, "abc");
}

TEST_F(MainThreadTest, NotYetDueCallsCountAsIdle) {
  // Shared with the queued call, which is still waiting when the test returns.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  threads::AsyncCallFromMainThread([ran] { *ran = true; }, 3600000ms);  // due in an hour: stays queued
  threads::AsyncCallFromMainThread([] {});
  EXPECT_TRUE(threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit));
  EXPECT_FALSE(ran->load());
}

TEST_F(MainThreadTest, PumpRunsOnlyWhatWasDueWhenItBegan) {
  int runs = 0;
  std::function<void()> repost = [&] {
    ++runs;
    // The new call is added while Pump is running and is left for the next Pump, so each one
    // reports a single call.
    threads::AsyncCallFromMainThread(repost);
  };
  threads::AsyncCallFromMainThread(repost);
  EXPECT_EQ(threads::PumpMainThread(), 1u);
  EXPECT_EQ(threads::PumpMainThread(), 1u);
  EXPECT_EQ(runs, 2);
  // A call that keeps reposting itself never lets the queue go idle: the deadline ends the pump.
  EXPECT_FALSE(threads::PumpMainThreadUntilIdle(30ms));
  // The call still queued looks repost up by reference, so what it posts next is this version,
  // which posts nothing further, and the queue drains.
  repost = [&] { ++runs; };
  EXPECT_TRUE(threads::PumpMainThreadUntilIdle(1s));
}

TEST_F(MainThreadTest, PumpFromAnotherThreadIsRefused) {
  zorvcore::debug::ScAssertCapture capture;
  bool ran = false;
  threads::AsyncCallFromMainThread([&] { ran = true; });
  // Starts at a value the pump would not return here, so the 0 below must come from the refused
  // call.
  std::size_t count = 99;
  std::thread([&] { count = threads::PumpMainThread(); }).join();
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(capture.Count(), 1u);
  threads::PumpMainThread();
  EXPECT_TRUE(ran);
}

TEST_F(MainThreadTest, CallFromMainThreadRunsInlineOnlyWhenAskedOnTheMainThread) {
  int ran = 0;
  EXPECT_TRUE(threads::CallFromMainThread([&] { ++ran; }, 0ms, true));
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(threads::CallFromMainThread([&] { ++ran; }, 0ms, false));
  EXPECT_EQ(ran, 1);
  // Asking for an inline run has no effect off the main thread: the call is queued. With the one
  // queued above, the pump brings ran from 1 to 3.
  std::thread([&] { EXPECT_TRUE(threads::CallFromMainThread([&] { ++ran; }, 0ms, true)); }).join();
  EXPECT_EQ(ran, 1);
  threads::PumpMainThreadUntilIdle(1s);
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(threads::CallFromMainThread(nullptr, 0ms, true));
}

}  // namespace
