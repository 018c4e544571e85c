// The process up-time: milliseconds from the process's creation to the process clock, never wrapping.
#include <gtest/gtest.h>
#include <zorvcore/Clock.h>
#include <zorvcore/TestClock.h>

#include <chrono>

#include "zorvappsupport/analytics/ProcessUpTime.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::utility::kSystemTicksPerSecond;
using zorvcore::utility::SystemTicks;

constexpr SystemTicks kTicksPerMs = kSystemTicksPerSecond / 1000;

// Read while this binary loaded: the process existed already.
const auto sLoadedAt = std::chrono::steady_clock::now();

TEST(ProcessUpTime, CountsFromTheProcessCreationOnTheRealClock) {
  // Taken before the up-time is read, so the up-time should be the longer of the two, apart from
  // the tolerance.
  const auto sinceLoad =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sLoadedAt);
  const std::uint64_t upTime = GetProcessUpTimeMs();
  EXPECT_GE(upTime + 20, static_cast<std::uint64_t>(sinceLoad.count()));  // the kernel counts in 10 ms ticks
  EXPECT_LT(upTime, 3'600'000u);
}

TEST(ProcessUpTime, FollowsTheProcessClock) {
  zorvcore::utility::ScTestClock clock;
  const SystemTicks now = zorvcore::utility::RealClock()->SystemTime();
  // Starting from the real time keeps the first reading an ordinary one; the hour added next must
  // then show as 3,600,000 ms, give or take rounding.
  clock->SetSystemTime(now);
  const std::uint64_t atNow = GetProcessUpTimeMs();
  clock->SetSystemTime(now + 3600 * kSystemTicksPerSecond);
  const std::uint64_t anHourLater = GetProcessUpTimeMs();
  EXPECT_NEAR(static_cast<double>(anHourLater - atNow), 3'600'000.0, 2.0);
}

TEST(ProcessUpTime, ClockEarlierThanTheProcessStartGivesZero) {
  zorvcore::utility::ScTestClock clock;
  const SystemTicks now = zorvcore::utility::RealClock()->SystemTime();
  // The creation time is worked back from the up-time and is only as exact as that reading. The
  // early cases therefore stay at least 50 ms before it, and the last check allows 20 ms.
  const SystemTicks created = now - static_cast<SystemTicks>(GetProcessUpTimeMs()) * kTicksPerMs;
  // For these times an unsigned difference would wrap to a huge number; zero is expected instead.
  const SystemTicks earlier[] = {0, created - 1000 * kTicksPerMs, created - 50 * kTicksPerMs,
                                 now - 365LL * 24 * 3600 * kSystemTicksPerSecond};
  for (const SystemTicks ticks : earlier) {
    clock->SetSystemTime(ticks);
    EXPECT_EQ(GetProcessUpTimeMs(), 0u) << ticks;
  }
  // Once the clock is past the creation again, counting resumes: the zeros before leave no trace.
  clock->SetSystemTime(created + 5000 * kTicksPerMs);
  EXPECT_NEAR(static_cast<double>(GetProcessUpTimeMs()), 5000.0, 20.0);
}

}  // namespace
}  // namespace zorvappsupport::analytics
