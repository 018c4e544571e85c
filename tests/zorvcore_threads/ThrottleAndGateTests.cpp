/*
 * Checks call throttling and the two kinds of gate. A throttled call runs at once on the caller's
 * thread when its token's window is open; later calls inside the window are merged into one that
 * runs on another thread. A gate blocks threads until it is opened, and its waits answer whether
 * the caller got through before the limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <zorvcore/Gate.h>
#include <zorvcore/ThrottleCall.h>
#include <zorvcore/TimeScale.h>

#include "WaitUntil.h"

using namespace std::chrono_literals;
namespace threads = zorvcore::threads;

namespace {

TEST(ThrottleCall, CallsInsideTheWindowCollapseIntoTheLatest) {
  threads::ScopedTimeScale fast(0.01);  // a 100 s window becomes 1 s, longer than any stall between the calls
  std::atomic<std::uint64_t> token{0};
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::thread::id> ranOn;
  // Builds a callback that records its value and its thread. It takes the mutex because the late
  // call runs on another thread while the test reads the vectors.
  auto call = [&](int value) {
    return [&, value] {
      std::lock_guard lock(mutex);
      ran.push_back(value);
      ranOn.push_back(std::this_thread::get_id());
    };
  };
  threads::ThrottleCall(call(1), 100000, token);
  {
    // The lock needs its own scope: a callback takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran, std::vector<int>{1}) << "an open window runs the call at once";
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
  }
  // Call 1 has closed the window, so 2, 3 and 4 fall inside it and each replaces the one before.
  // The record goes from {1} to {1, 4}.
  threads::ThrottleCall(call(2), 100000, token);
  threads::ThrottleCall(call(3), 100000, token);
  threads::ThrottleCall(call(4), 100000, token);
  // Waiting for the second entry also keeps the captured locals alive until the late call has used
  // them.
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return ran.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  EXPECT_NE(ranOn[1], std::this_thread::get_id());
}

TEST(ThrottleCall, SeparateTokensDoNotThrottleEachOther) {
  std::atomic<std::uint64_t> first{0}, second{0};
  int ran = 0;
  threads::ThrottleCall([&] { ++ran; }, 3600000, first);
  threads::ThrottleCall([&] { ++ran; }, 3600000, second);
  EXPECT_EQ(ran, 2);
  threads::ThrottleCall(nullptr, 10, first);  // ignored
}

TEST(Gate, ClosedGateHoldsUntilOpenedAndCanCloseAgain) {
  threads::Gate gate;
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_FALSE(gate.PassThrough(1ms));
  // A deadline of now has already been reached, so a closed gate refuses without a real wait.
  EXPECT_FALSE(gate.PassThroughUntil(threads::Gate::Clock::now()));
  std::atomic<bool> passed{false};
  std::thread waiter([&] { passed = gate.PassThrough(zorvtest::kWaitLimit); });
  gate.Open();
  waiter.join();
  EXPECT_TRUE(passed.load());
  EXPECT_TRUE(gate.PassThrough(0ns));
  gate.Close();
  EXPECT_FALSE(gate.PassThrough(1ms));
  EXPECT_TRUE(threads::Gate(true).PassThrough(0ns));
}

TEST(Gate, OpenOnceGateOpensOnceForEveryWaiter) {
  auto gate = std::make_shared<threads::OpenOnceGate>();
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([gate, &passed] {
      if (gate->PassThroughUntil(threads::Gate::Clock::now() + zorvtest::kWaitLimit)) ++passed;
    });
  }
  // Waiters may arrive before or after this line; the gate stays open, so all four pass either
  // way. Open answers true only for the call that changed the state.
  EXPECT_TRUE(gate->Open());
  EXPECT_FALSE(gate->Open());
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(passed.load(), 4);
  EXPECT_TRUE(gate->IsOpen());
  EXPECT_FALSE(threads::OpenOnceGate(true).Open());
}

}  // namespace
