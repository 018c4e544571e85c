// The power-state registrar: suspend and automatic-resume notices become app states 12 and 13 on the main thread.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/PowerNotifications.h>
#include <zorvcore/SafeMessageListener.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnalyticsHost.h"
#include "WaitUntil.h"

namespace zorvappsupport::desktop {
namespace {

namespace appstatemanager = zorvcore::appstatemanager;
namespace power = zorvcore::power;

class PowerStateRegistrar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zorvtest::ScAnalyticsHost::PrepareProcess();  // runs the registrars, this one among them
    ASSERT_TRUE(zorvcore::config::IsInitializationCompleted("zorvappsupport::analytics::devicepowermanagement"));
  }
  void SetUp() override {
    mListener = std::make_unique<zorvcore::messaging::SafeMessageListener>(
        appstatemanager::GetStationID(), std::function<void(appstatemanager::AppState)>([this](auto state) {
          mStates.push_back(state);
          mOnMainThread = mOnMainThread && zorvcore::threads::CurrentThreadIsMainThread();
        }),
        zorvcore::messaging::kListenerSubscribeNow);
  }
  void TearDown() override { mListener.reset(); }

  // Posts `notices`, then a marker notice that requests a state whatever came before, and answers the states
  // seen before the marker. The marker's state may also come from one of `notices`, so the wait is for at least
  // `expected` states before it: everything posted has been handled once the marker's state follows them.
  std::vector<appstatemanager::AppState> Post(const std::vector<std::uint32_t>& notices, bool asleepAfter,
                                              std::size_t expected) {
    mStates.clear();
    for (const auto notice : notices) EXPECT_TRUE(power::PostPowerNotice(notice));
    const auto marker = asleepAfter ? power::kPowerNoticeResumeAutomatic : power::kPowerNoticeSuspend;
    const auto markerState = asleepAfter ? appstatemanager::kDidWakeUp : appstatemanager::kWillSleep;
    EXPECT_TRUE(power::PostPowerNotice(marker));
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return mStates.size() > expected && mStates.back() == markerState; },
                                    zorvtest::Pump::kMainThread));
    auto seen = mStates;
    seen.pop_back();
    if (!asleepAfter) {  // back to awake for the next case
      mStates.clear();
      EXPECT_TRUE(power::PostPowerNotice(power::kPowerNoticeResumeAutomatic));
      EXPECT_TRUE(zorvtest::WaitUntil([&] { return !mStates.empty(); }, zorvtest::Pump::kMainThread));
      EXPECT_EQ(mStates, std::vector<appstatemanager::AppState>{appstatemanager::kDidWakeUp});
    }
    return seen;
  }

  std::vector<appstatemanager::AppState> mStates;  // main thread only
  bool mOnMainThread = true;
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> mListener;
};

TEST_F(PowerStateRegistrar, NoticesBecomeStatesOnlyAcrossTheAsleepFlag) {
  using appstatemanager::kDidWakeUp;
  using appstatemanager::kWillSleep;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> notices;
    bool asleepAfter;
    std::vector<appstatemanager::AppState> states;
  };
  const std::vector<Case> cases = {
      {"two suspends", {4, 4}, true, {kWillSleep}},
      {"resume alone", {18}, false, {}},
      {"suspend, resume, suspend", {4, 18, 4}, true, {kWillSleep, kDidWakeUp, kWillSleep}},
      {"resume after input keeps the flag", {4, 7, 18}, false, {kWillSleep, kDidWakeUp}},
      {"status change and unknown notices", {10, 0, 13, 4, 10}, true, {kWillSleep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post(c.notices, c.asleepAfter, c.states.size()), c.states);
  }
  EXPECT_TRUE(mOnMainThread);
}

}  // namespace
}  // namespace zorvappsupport::desktop
