/*
 * A stopwatch that sums its running stretches: Stop adds the current stretch to the total, and
 * Elapsed includes an unfinished one without stopping it.
 */
#include <zorvcore/Clock.h>
#include <zorvcore/Timer.h>

namespace zorvcore::utility {

Timer Timer::StartNew() {
  Timer timer;
  timer.Start();
  return timer;
}

void Timer::Start() {
  // A second Start must not move mStartedAt, or the time already running would be lost.
  if (mRunning) return;
  mStartedAt = GetSteadyTime();
  mRunning = true;
}

void Timer::Stop() {
  if (!mRunning) return;
  mAccumulated += GetSteadyTime() - mStartedAt;
  mRunning = false;
}

void Timer::Reset() {
  mRunning = false;
  mStartedAt = std::chrono::nanoseconds(0);
  mAccumulated = std::chrono::nanoseconds(0);
}

std::chrono::nanoseconds Timer::Elapsed() const {
  // After runs of 2 s and 3 s this is 5 s.
  if (!mRunning) return mAccumulated;
  return mAccumulated + (GetSteadyTime() - mStartedAt);
}

double Timer::LapSeconds() const { return std::chrono::duration<double>(Elapsed()).count(); }

double Timer::LapMilliSeconds() const { return std::chrono::duration<double, std::milli>(Elapsed()).count(); }

}  // namespace zorvcore::utility
