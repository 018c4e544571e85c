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

// A call of another thread inside `gate` until Leave.
class CallOfAnotherThread {
 public:
  explicit CallOfAnotherThread(CallGate& gate)
      : mThread([&gate, this] {
          ScGateCall call(gate);
          mEntered.set_value();
          mLeave.get_future().wait();
        }) {
    mEntered.get_future().wait();
  }
  ~CallOfAnotherThread() {
    Leave();
    mThread.join();
  }
  void Leave() {
    if (!mLeft) mLeave.set_value();
    mLeft = true;
  }

 private:
  std::promise<void> mEntered;
  std::promise<void> mLeave;
  bool mLeft = false;
  std::thread mThread;
};

TEST(CallGateTest, CloseWithinWaitsForACallOfAnotherThread) {
  CallGate gate;
  CallOfAnotherThread inside(gate);
  auto closed = std::async(std::launch::async, [&] { return gate.CloseWithin(std::chrono::seconds(60)); });
  while (gate.IsOpen()) std::this_thread::yield();
  EXPECT_FALSE(ScGateCall(gate).Entered());
  inside.Leave();
  EXPECT_TRUE(closed.get());
}

TEST(CallGateTest, CloseWithinGivesUpAtItsLimit) {
  CallGate gate;
  CallOfAnotherThread inside(gate);
  EXPECT_FALSE(gate.CloseWithin(std::chrono::milliseconds(1)));
  EXPECT_FALSE(gate.IsOpen());
}

TEST(CallGateTest, CloseWithinDoesNotWaitForTheClosingThread) {
  CallGate gate;
  ScGateCall call(gate);
  EXPECT_TRUE(gate.CloseWithin(std::chrono::seconds(60)));
}

}  // namespace
