// The call gate's bounded close: refuses new calls at once, waits for the calls of other threads up to its
// limit, never for the closing thread's own.
#include <gtest/gtest.h>

#include <zorvcore/CallGate.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using zorvcore::messaging::detail::CallGate;
using zorvcore::messaging::detail::ScGateCall;

TEST(CallGateTest, CloseWithinWaitsForACallOfAnotherThread) {
  CallGate gate;
  std::promise<void> entered;
  std::promise<void> leave;
  std::thread caller([&] {
    ScGateCall call(gate);
    entered.set_value();
    leave.get_future().wait();
  });
  entered.get_future().wait();
  auto closed = std::async(std::launch::async, [&] { return gate.CloseWithin(std::chrono::seconds(60)); });
  while (gate.IsOpen()) std::this_thread::yield();
  EXPECT_FALSE(ScGateCall(gate).Entered());
  leave.set_value();
  EXPECT_TRUE(closed.get());
  caller.join();
}

TEST(CallGateTest, CloseWithinGivesUpAtItsLimit) {
  CallGate gate;
  std::promise<void> entered;
  std::promise<void> leave;
  std::thread caller([&] {
    ScGateCall call(gate);
    entered.set_value();
    leave.get_future().wait();
  });
  entered.get_future().wait();
  EXPECT_FALSE(gate.CloseWithin(std::chrono::milliseconds(1)));
  EXPECT_FALSE(gate.IsOpen());
  leave.set_value();
  caller.join();
}

TEST(CallGateTest, CloseWithinDoesNotWaitForTheClosingThread) {
  CallGate gate;
  ScGateCall call(gate);
  EXPECT_TRUE(gate.CloseWithin(std::chrono::seconds(60)));
}

}  // namespace
