#include "zorvappsupport/analytics/ProcessUpTime.h"

#include <time.h>
#include <unistd.h>
#include <zorvcore/Clock.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zorvappsupport::analytics {
namespace {

using zorvcore::utility::kSystemTicksPerSecond;
using zorvcore::utility::SystemTicks;

SystemTicks ToTicks(const timespec& time) {
  return SystemTicks{time.tv_sec} * kSystemTicksPerSecond + time.tv_nsec / 100;
}

// The process start as clock ticks since boot: field 22 of /proc/self/stat. The command name (field 2) is
// in parentheses and may itself hold spaces and parentheses, so fields are counted after its last ')'.
std::optional<unsigned long long> ReadStartTimeSinceBoot() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat;
  if (!std::getline(statFile, stat)) return std::nullopt;
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  for (int index = 3; index < 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long startTime = 0;
  if (!(fields >> startTime)) return std::nullopt;
  return startTime;
}

// The creation of the process as system time. The kernel keeps it relative to boot; the wall-clock time of
// boot is the real time now minus the boot time now, read together.
std::optional<SystemTicks> ReadProcessCreationTime() {
  const auto startSinceBoot = ReadStartTimeSinceBoot();
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  timespec realNow{};
  timespec bootNow{};
  if (!startSinceBoot || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_REALTIME, &realNow) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &bootNow) != 0) {
    return std::nullopt;
  }
  const SystemTicks start = static_cast<SystemTicks>(*startSinceBoot) * kSystemTicksPerSecond / ticksPerSecond;
  return ToTicks(realNow) - (ToTicks(bootNow) - start);
}

}  // namespace

std::uint64_t GetProcessUpTimeMs() {
  const auto created = ReadProcessCreationTime();
  if (!created) return 0;
  const SystemTicks now = zorvcore::utility::GetSystemTimeTicks();
  if (now < *created) return 0;
  return static_cast<std::uint64_t>(now - *created) / 10'000;
}

}  // namespace zorvappsupport::analytics
