// The replaceable clock, the test clock, the stopwatch and high-precision stamps.

#include <gtest/gtest.h>

#include <zorvcore/Clock.h>
#include <zorvcore/HighPrecisionTime.h>
#include <zorvcore/TestClock.h>
#include <zorvcore/Timer.h>

namespace {

using namespace zorvcore::utility;
using namespace std::chrono_literals;

// Checks the replaceable process clock together with the stopwatch and timestamps that read it.
// One test compares the real clock with the standard one. The others install a ScTestClock for
// their scope, advance it by exact steps and compare what the readers report, so the results don't
// depend on how fast the test runs.
TEST(Clock, RealClockCountsTicksSince1970) {
  const auto now = std::chrono::system_clock::now();
  const SystemTicks ticks = GetSystemTimeTicks();
  // 100-ns ticks: the same instant as the standard clock within a minute.
  EXPECT_LT(std::abs(ticks - std::chrono::duration_cast<SystemTicksDuration>(now.time_since_epoch()).count()),
            60 * kSystemTicksPerSecond);
  EXPECT_EQ(TimePointToTicks(TicksToTimePoint(ticks)), ticks);
}

TEST(Clock, TestClockReplacesTheProcessClockForItsScope) {
  {
    ScTestClock clock;
    clock->SetSystemTime(1'700'000'000 * kSystemTicksPerSecond);
    EXPECT_EQ(GetSystemTimeTicks(), 1'700'000'000 * kSystemTicksPerSecond);
    const auto steady = GetSteadyTime();
    EXPECT_EQ(GetSteadyTime(), steady);  // nothing moves unless the test moves it
    EXPECT_TRUE(clock->Advance(1500ms));
    EXPECT_EQ(GetSteadyTime() - steady, 1500ms);
    // 1500 ms is 15,000,000 ticks of 100 ns, so one Advance moves system time and steady time by
    // the same amount.
    EXPECT_EQ(GetSystemTimeTicks(), 1'700'000'000 * kSystemTicksPerSecond + 15'000'000);
    // A step backwards is refused with false and leaves the steady time where it was.
    EXPECT_FALSE(clock->Advance(-1ns));
    EXPECT_EQ(GetSteadyTime() - steady, 1500ms);
  }
  EXPECT_EQ(SetClock(nullptr), nullptr);  // the real clock is back
}

TEST(Clock, SmallStepsAddUpToTicks) {
  ScTestClock clock;
  const SystemTicks start = GetSystemTimeTicks();
  // Ten steps of 10 ns make 100 ns, which is one tick. Each step alone is a tenth of a tick, so
  // rounding every step down separately would leave the difference at 0.
  for (int i = 0; i < 10; ++i) clock->Advance(10ns);
  EXPECT_EQ(GetSystemTimeTicks() - start, 1);
}

TEST(Clock, TimerMeasuresRunningTimeOnly) {
  ScTestClock clock;
  Timer timer;
  EXPECT_TRUE(timer.IsStopped());
  EXPECT_EQ(timer.LapSeconds(), 0.0);
  timer.Start();
  clock->Advance(1500ms);
  EXPECT_FALSE(timer.IsStopped());
  EXPECT_DOUBLE_EQ(timer.LapSeconds(), 1.5);
  EXPECT_DOUBLE_EQ(timer.LapMilliSeconds(), 1500.0);
  timer.Stop();
  clock->Advance(10s);
  EXPECT_DOUBLE_EQ(timer.LapSeconds(), 1.5);
  // Starting again after Stop adds to the earlier lap: 1.5 s + 0.5 s = 2.0 s, while the 10 s spent
  // stopped stay out.
  timer.Start();
  clock->Advance(500ms);
  EXPECT_DOUBLE_EQ(timer.LapSeconds(), 2.0);
  timer.Reset();
  EXPECT_TRUE(timer.IsStopped());
  EXPECT_EQ(timer.LapSeconds(), 0.0);
  Timer started = Timer::StartNew();
  clock->Advance(2ms);
  EXPECT_DOUBLE_EQ(started.LapMilliSeconds(), 2.0);
}

TEST(Clock, HighPrecisionStampsAreNanosecondsOfSteadyTime) {
  ScTestClock clock;
  const std::uint64_t first = HighPrecisionTime::GetCurrentTimeStamp();
  clock->Advance(250ms);
  const std::uint64_t second = HighPrecisionTime::GetCurrentTimeStamp();
  EXPECT_EQ(HighPrecisionTime::ConvertToNanos(second - first), 250'000'000u);
  EXPECT_DOUBLE_EQ(HighPrecisionTime::ConvertToSeconds(second - first), 0.25);
}

}  // namespace
