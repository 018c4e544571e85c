// "AppLaunchMetrics.getProcessUpTime()": whole, non-decreasing milliseconds, each query marking "StartupTime".
#include <gtest/gtest.h>
#include <zorvcore/Clock.h>
#include <zorvcore/GlobalTimeMeasurement.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/TestClock.h>
#include <zorvscripting/ScriptContext.h>

#include <cmath>

namespace zorvappsupport::analytics::scripting {
namespace {

using zorvcore::utility::GlobalTimeMeasurement;

// std::get_if gives null when the answer holds another type than double. Throwing then fails the
// test instead of reading through a null pointer.
double Query(zorvscripting::ScriptContext& context) {
  const auto answer = context.CallClassMember("AppLaunchMetrics", "getProcessUpTime");
  const double* milliseconds = std::get_if<double>(&answer);
  if (milliseconds == nullptr) throw std::logic_error("getProcessUpTime answered no number");
  return *milliseconds;
}

TEST(AppLaunchMetricsScriptObject, TwoQueriesAreWholeNonDecreasingAndMarkStartupTimeEach) {
  // Marks are kept for the whole process, so those of earlier tests must go before the count of
  // two below can hold.
  GlobalTimeMeasurement::ClearMarks();
  zorvscripting::ScriptContext context;
  const double first = Query(context);
  const double second = Query(context);
  EXPECT_EQ(std::trunc(first), first);
  EXPECT_EQ(std::trunc(second), second);
  EXPECT_GT(first, 0.0);
  EXPECT_LE(first, second);
  const auto marks = GlobalTimeMeasurement::GetMarks("StartupTime");
  ASSERT_EQ(marks.size(), 2u);
  for (const auto& mark : marks) EXPECT_EQ(mark.note, "GetProcessUpTime() queried");
  // Each mark is made before its query reads the time.
  EXPECT_LE(static_cast<double>(marks[0].milliseconds), first);
  EXPECT_LE(static_cast<double>(marks[1].milliseconds), second);
}

TEST(AppLaunchMetricsScriptObject, FollowsTheProcessClockInWholeMilliseconds) {
  const auto created = zorvcore::process::GetProcessCreationTime();
  ASSERT_TRUE(created);
  zorvcore::utility::ScTestClock clock;
  zorvscripting::ScriptContext context;
  // 1234.5678 ms after the creation: the fraction is dropped.
  clock->SetSystemTime(*created + 12'345'678);
  EXPECT_NEAR(Query(context), 1234.0, 1.0);  // the creation time is re-read: microseconds of jitter
  // This line queries twice and needs equal answers. The set time lies 0.5678 ms past a whole
  // millisecond, so microseconds of jitter do not carry either query over a boundary.
  EXPECT_EQ(std::trunc(Query(context)), Query(context));
}

TEST(AppLaunchMetricsScriptObject, ClockBeforeTheProcessStartAnswersZeroAndStillMarks) {
  const auto created = zorvcore::process::GetProcessCreationTime();
  ASSERT_TRUE(created);
  zorvcore::utility::ScTestClock clock;
  // One hour before the creation. The LL suffix keeps the product in 64 bits: at 10,000 ticks a
  // millisecond it is 36,000,000,000, too large for 32.
  clock->SetSystemTime(*created - 3600LL * zorvcore::utility::kSystemTicksPerSecond);
  GlobalTimeMeasurement::ClearMarks();
  zorvscripting::ScriptContext context;
  // The difference is negative here, and the answer stops at zero instead of going below it. The
  // mark's own time does the same.
  EXPECT_EQ(Query(context), 0.0);
  const auto marks = GlobalTimeMeasurement::GetMarks("StartupTime");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].note, "GetProcessUpTime() queried");
  EXPECT_EQ(marks[0].milliseconds, 0u);
}

}  // namespace
}  // namespace zorvappsupport::analytics::scripting
