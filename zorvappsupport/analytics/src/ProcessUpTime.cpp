/*
 * Gives the milliseconds since the process was created, or 0 when the creation time is unknown or
 * later than the current clock.
 */
#include "zorvappsupport/analytics/ProcessUpTime.h"

#include <zorvcore/Clock.h>
#include <zorvcore/ProcessInfo.h>

namespace zorvappsupport::analytics {

std::uint64_t GetProcessUpTimeMs() {
  const auto created = zorvcore::process::GetProcessCreationTime();
  if (!created) return 0;
  const zorvcore::utility::SystemTicks now = zorvcore::utility::GetSystemTimeTicks();
  if (now < *created) return 0;
  // 25,000 ticks give 2, as the remainder is dropped.
  return static_cast<std::uint64_t>(now - *created) / 10'000;
}

}  // namespace zorvappsupport::analytics
