/*
 * A manually driven clock that starts at the real time and then moves only through Advance and
 * SetSystemTime, under one mutex.
 */
#include <zorvcore/TestClock.h>

namespace zorvcore::utility {

TestClock::TestClock()
    : mSystemTime(RealClock()->SystemTime() * 100), mSteadyTime(RealClock()->SteadyTime()) {}

SystemTicks TestClock::SystemTime() const {
  std::lock_guard lock(mMutex);
  // Kept in nanoseconds so that small steps add up: two advances of 60 ns make one 100 ns tick.
  return mSystemTime.count() / 100;
}

std::chrono::nanoseconds TestClock::SteadyTime() const {
  std::lock_guard lock(mMutex);
  return mSteadyTime;
}

bool TestClock::Advance(std::chrono::nanoseconds step) {
  if (step.count() < 0) return false;
  std::lock_guard lock(mMutex);
  mSystemTime += step;
  mSteadyTime += step;
  return true;
}

void TestClock::SetSystemTime(SystemTicks ticks) {
  std::lock_guard lock(mMutex);
  mSystemTime = std::chrono::nanoseconds(ticks * 100);
}

}  // namespace zorvcore::utility
