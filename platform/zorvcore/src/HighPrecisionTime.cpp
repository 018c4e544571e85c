/*
 * Returns the steady clock's current reading as an unsigned count of its ticks.
 */
#include <zorvcore/Clock.h>
#include <zorvcore/HighPrecisionTime.h>

namespace zorvcore::utility {

std::uint64_t HighPrecisionTime::GetCurrentTimeStamp() {
  return static_cast<std::uint64_t>(GetSteadyTime().count());
}

}  // namespace zorvcore::utility
