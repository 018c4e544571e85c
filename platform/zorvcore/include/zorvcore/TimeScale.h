#pragma once
// The process time scale: one factor applied to every delay and time-out that the threads facilities schedule
// (delayed calls, repeating calls, once-only queues, throttled calls, lock time-outs). It is 1 unless a test
// shrinks long retry delays with it; library code may scale its own waits with ScaleDelay as well.

#include <chrono>
#include <cstdint>

namespace zorvcore::threads {

double GetTimeScale();
// Sets the factor; values that are not above 0 are ignored. Safe from any thread; affects delays scheduled
// from then on.
void SetTimeScale(double scale);

std::chrono::nanoseconds ScaleDelay(std::chrono::nanoseconds delay);
std::chrono::nanoseconds ScaleMilliseconds(std::chrono::milliseconds delay);

// Sets the time scale for the life of the object and restores the previous one afterwards (tests).
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale);
  ~ScopedTimeScale();
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double mPrevious;
};

}  // namespace zorvcore::threads
