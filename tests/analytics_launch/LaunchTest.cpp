// App-launch metrics: the duration and first-launch fields, the resource fields through the process readers'
// override and without it, and the launch event as a started transport's debugging signal delivers it: once,
// valid against the bundled dictionaries, also when no executor takes its task or the clock reads earlier than
// the process start.
#include <gtest/gtest.h>

#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/TestClock.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "StartedAnalyticsTest.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/AppLaunchMetrics.h"
#include "zorvappsupport/analytics/ProcessUpTime.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::PathOf;
using testsupport::ValueOf;
using Answers = zorvcore::process::ScProcessInfoOverride::Answers;

// The four parts of the event's name, joined by bars, are the key by which deliveries are picked
// out below.
constexpr const char* kLaunchPath = "PERFORMANCE|Lifecycle|complete|init";

// Besides missing and empty text this refuses signs, spaces and the "no-value" placeholder, so a
// field that passes holds a real count.
bool IsDecimal(const std::optional<std::string>& text) {
  return text && !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
}

TEST(AppLaunchMetrics, CallerThreadFields) {
  struct Case {
    std::uint64_t duration;
    std::optional<bool> firstLaunch;
    std::optional<std::string> durationText, value, firstLaunchText;
  };
  // Zero stands for an unknown duration. The duration field then reads "no-value" while
  // event.value is left out altogether, and an unknown first launch reads "no-value" too. The
  // largest 64-bit number checks that nothing on the way narrows or signs the value.
  const Case cases[] = {
      {1234, true, "1234", "1234", "true"},
      {1, false, "1", "1", "false"},
      {18446744073709551615ull, std::nullopt, "18446744073709551615", "18446744073709551615", "no-value"},
      {0, true, "no-value", std::nullopt, "true"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.duration);
    const SDMEvent event = detail::MakeAppLaunchEvent(testCase.duration, testCase.firstLaunch);
    EXPECT_EQ(PathOf(event), "PERFORMANCE|Lifecycle|complete|init");
    EXPECT_EQ(ValueOf(event, "zorv.event_duration_ms"), testCase.durationText);
    EXPECT_EQ(ValueOf(event, "event.value"), testCase.value);
    EXPECT_EQ(ValueOf(event, "zorv.first_launch"), testCase.firstLaunchText);
  }
}

TEST(AppLaunchMetrics, ResourceFieldsThroughTheOverride) {
  struct Case {
    Answers answers;
    std::string ram, modules, threads;
  };
  // The answers are memory in bytes, modules and threads. Memory is divided by 1024 and rounded
  // down, so 2048 gives 2 and 1023 gives 0, which is still a value; only an answer of 0 bytes
  // gives "no-value". The last row, 2^40 bytes, gives 2^30 = 1073741824 and shows that one missing
  // answer does not affect the others.
  const Case cases[] = {
      {{2048, 7, 3}, "2", "7", "3"},
      {{1023, 1, 1}, "0", "1", "1"},
      {{0, 0, 0}, "no-value", "no-value", "no-value"},
      {{1ull << 40, 0, 12}, "1073741824", "no-value", "12"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.ram);
    // The override lasts for one pass of the loop, so it must be made before the fields are added
    // and cannot reach the next case.
    const zorvcore::process::ScProcessInfoOverride override(testCase.answers);
    SDMEvent event("PERFORMANCE", "Lifecycle", "complete", "init");
    detail::AddAppLaunchResourceFields(event);
    EXPECT_EQ(ValueOf(event, "zorv.ram_usage_kb"), testCase.ram);
    EXPECT_EQ(ValueOf(event, "zorv.loaded_modules_count"), testCase.modules);
    EXPECT_EQ(ValueOf(event, "zorv.thread_count"), testCase.threads);
  }
}

TEST(AppLaunchMetrics, ResourceFieldsWithoutOverrideAreTheReadersAnswers) {
  SDMEvent event("PERFORMANCE", "Lifecycle", "complete", "init");
  detail::AddAppLaunchResourceFields(event);
  EXPECT_EQ(ValueOf(event, "zorv.loaded_modules_count"),
            std::to_string(zorvcore::process::GetLoadedModuleCount()));
  EXPECT_EQ(ValueOf(event, "zorv.thread_count"), std::to_string(zorvcore::process::GetThreadCount()));
  // Memory use changes between two readings, so it is only checked to be above zero, while the two
  // counts are compared exactly. A "no-value" here makes stoull throw, which fails the test as
  // well.
  EXPECT_GT(std::stoull(ValueOf(event, "zorv.ram_usage_kb").value_or("0")), 0u);
}

TEST(AppLaunchMetrics, ReturnsTheProcessUpTime) {
  // The exact duration cannot be known, so it is bracketed: the up time read before the call is
  // its lower bound and the one read after it the upper.
  const std::uint64_t before = GetProcessUpTimeMs();
  const std::uint64_t duration = LogAppLaunchMetrics(true);
  EXPECT_GE(duration, before);
  EXPECT_LE(duration, GetProcessUpTimeMs());
}

class LaunchDelivery : public zorvtest::StartedAnalyticsTest {
 protected:
  // Both helpers look at the launch path alone, so events with other paths do not disturb the
  // counts.
  std::vector<Delivery> Launches() const { return DeliveriesOf(kLaunchPath); }
  std::vector<Delivery> SettledLaunches() const { return SettledDeliveriesOf(kLaunchPath); }
};

TEST_F(LaunchDelivery, TheLaunchEventArrivesOnceAndValid) {
  // The returned duration is the same number that the event carries, which lets the delivered
  // fields be compared exactly below.
  const std::uint64_t duration = LogAppLaunchMetrics(true);
  const auto launches = SettledLaunches();
  ASSERT_EQ(launches.size(), 1u);
  ExpectValid(launches[0], Routing::GLOBAL_APPROVED);
  const SDMEvent& event = launches[0].event;
  // A duration of 0 would turn the two fields below into "no-value" and nothing, so it is ruled
  // out before they are compared with the number.
  ASSERT_GT(duration, 0u);
  EXPECT_EQ(ValueOf(event, "zorv.event_duration_ms"), std::to_string(duration));
  EXPECT_EQ(ValueOf(event, "event.value"), std::to_string(duration));
  EXPECT_EQ(ValueOf(event, "zorv.first_launch"), "true");
  // These readings differ from run to run, so only their form is checked.
  for (const char* key : {"zorv.ram_usage_kb", "zorv.loaded_modules_count", "zorv.thread_count"}) {
    EXPECT_TRUE(IsDecimal(ValueOf(event, key))) << key << ": " << ValueOf(event, key).value_or("(none)");
  }
}

// The duration never wraps: with the clock set back before the process start the launch is logged all the
// same, without a duration or an event value (which its rule then reports missing) and with its other fields.
TEST_F(LaunchDelivery, AClockEarlierThanTheProcessStartGivesNoDuration) {
  const auto created = zorvcore::process::GetProcessCreationTime();
  ASSERT_TRUE(created);
  // The start value is not 0, so the 0 expected later must have come from the call.
  std::uint64_t duration = 1;
  {
    zorvcore::utility::ScTestClock clock;
    // One hour before the process was created, in system ticks. Up time is unsigned, so a bare
    // subtraction would wrap to an enormous number; the expected answer is 0, which the event
    // treats as unknown.
    clock->SetSystemTime(*created - 3600LL * zorvcore::utility::kSystemTicksPerSecond);
    duration = LogAppLaunchMetrics(std::nullopt);
  }
  EXPECT_EQ(duration, 0u);
  const auto launches = SettledLaunches();
  ASSERT_EQ(launches.size(), 1u);
  const SDMEvent& event = launches[0].event;
  EXPECT_EQ(ValueOf(event, "zorv.event_duration_ms"), "no-value");
  EXPECT_EQ(ValueOf(event, "event.value"), std::nullopt);
  EXPECT_EQ(ValueOf(event, "zorv.first_launch"), "no-value");
  EXPECT_TRUE(IsDecimal(ValueOf(event, "zorv.thread_count")));
  // Just event.value is reported missing: a field holding the text "no-value" counts as present
  // for the validation.
  EXPECT_EQ(launches[0].status.mValidationResults.mMissingRequiredKeys, std::vector<std::string>{"event.value"});
  EXPECT_TRUE(launches[0].status.mValidationResults.mUnexpectedExtraKeys.empty());
}

// Without an executor, or with one that refuses the task, the event is completed and logged on the calling
// thread before the call returns; a working executor logs it later.
TEST_F(LaunchDelivery, TheEventIsLoggedWhetherOrNotAnExecutorTakesIt) {
  struct Case {
    const char* name;
    std::function<zorvcore::threads::AsyncExecutorRef()> executor;
    bool onCaller;
  };
  // An empty reference and a pool that is already shut down both lead to the fallback on the
  // calling thread. The factories are functions so that each executor is created only when its
  // case runs.
  const Case cases[] = {
      {"none", [] { return zorvcore::threads::AsyncExecutorRef(); }, true},
      {"refusing",
       [] {
         auto pool = zorvcore::threads::CreateThreadPoolExecutor("launch-test", 1,
                                                                 zorvcore::threads::OnShutdown::kDropQueued);
         pool->Shutdown();
         return pool;
       },
       true},
      {"working", [] { return zorvcore::threads::CreateThreadedExecutor("launch-test"); }, false},
  };
  // Deliveries of earlier cases stay in the list, so each case is measured against the count
  // before it and must add exactly one.
  std::size_t logged = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto executor = testCase.executor();
    detail::FinishAppLaunchEvent(executor, detail::MakeAppLaunchEvent(4321, false));
    // No waiting and no pumping comes before this check, so the delivery must have happened inside
    // the call. For the working executor the count at this moment depends on thread timing and is
    // not checked.
    if (testCase.onCaller) {
      EXPECT_EQ(Launches().size(), logged + 1) << "logged before the call returned";
    }
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return Launches().size() > logged; }, zorvtest::Pump::kMainThread));
    // The executor is stopped and the main thread emptied before the final count, so a second
    // delivery of the same event would still arrive and be noticed. The first case has no executor
    // to stop.
    if (executor) executor->Shutdown();
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    const auto launches = Launches();
    ASSERT_EQ(launches.size(), logged + 1);
    logged = launches.size();
    const SDMEvent& event = launches.back().event;
    EXPECT_TRUE(launches.back().status.mValidationResults.IsValid());
    EXPECT_EQ(ValueOf(event, "zorv.event_duration_ms"), "4321");
    EXPECT_EQ(ValueOf(event, "zorv.first_launch"), "false");
    EXPECT_TRUE(IsDecimal(ValueOf(event, "zorv.ram_usage_kb")));
  }
}

}  // namespace
}  // namespace zorvappsupport::analytics
