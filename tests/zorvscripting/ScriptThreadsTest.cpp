// Thread helpers of script members: calls for the main thread are always queued, and the end of the app is
// seen from "will-terminate-state" on.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/MainThread.h>
#include <zorvscripting/ScriptThreads.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zorvscripting::threads {
namespace {

using namespace std::chrono_literals;

TEST(ScriptThreads, CallFunctionOnUIThreadQueuesEvenOnTheMainThread) {
  zorvcore::threads::RegisterMainThread();
  std::vector<int> order;
  ASSERT_TRUE(CallFunctionOnUIThread([&] {
    EXPECT_TRUE(zorvcore::threads::CurrentThreadIsMainThread());
    order.push_back(1);
  }));
  order.push_back(0);  // the call has not run inline
  std::thread worker([&] {
    EXPECT_TRUE(CallFunctionOnUIThread([&] {
      EXPECT_TRUE(zorvcore::threads::CurrentThreadIsMainThread());
      order.push_back(2);
    }));
  });
  worker.join();
  EXPECT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5000ms));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(CallFunctionOnUIThread({}));
}

TEST(ScriptThreads, WillAppTerminateFromTheWillTerminateState) {
  namespace appstate = zorvcore::appstatemanager;
  appstate::ResetAppStatesForTesting();
  EXPECT_FALSE(WillAppTerminate());
  for (auto state : {appstate::kInitialized, appstate::kAppRunning, appstate::kPrepareToQuit}) {
    appstate::SetState(state);
    EXPECT_FALSE(WillAppTerminate()) << state;
  }
  appstate::SetState(appstate::kWillTerminate);
  EXPECT_TRUE(WillAppTerminate());
  appstate::SetState(appstate::kTerminating);
  EXPECT_TRUE(WillAppTerminate());
  appstate::ResetAppStatesForTesting();
}

}  // namespace
}  // namespace zorvscripting::threads
