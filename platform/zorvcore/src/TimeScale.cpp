/*
 * Holds one process-wide factor by which delays are stretched or shortened; ScopedTimeScale sets
 * it for a scope and then restores the earlier value.
 */
#include <zorvcore/TimeScale.h>

#include <atomic>

namespace zorvcore::threads {
namespace {
std::atomic<double> sTimeScale{1.0};
}

double GetTimeScale() { return sTimeScale.load(std::memory_order_relaxed); }

void SetTimeScale(double scale) {
  // Zero, negative and NaN scales fail this test and leave the current one.
  if (scale > 0.0) sTimeScale.store(scale, std::memory_order_relaxed);
}

std::chrono::nanoseconds ScaleDelay(std::chrono::nanoseconds delay) {
  const double scale = GetTimeScale();
  // Skips the trip through double, which is inexact above 2^53 ns.
  if (scale == 1.0) return delay;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(delay.count()) * scale));
}

std::chrono::nanoseconds ScaleMilliseconds(std::chrono::milliseconds delay) {
  return ScaleDelay(std::chrono::milliseconds(delay));
}

ScopedTimeScale::ScopedTimeScale(double scale) : mPrevious(GetTimeScale()) { SetTimeScale(scale); }
ScopedTimeScale::~ScopedTimeScale() { SetTimeScale(mPrevious); }

}  // namespace zorvcore::threads
