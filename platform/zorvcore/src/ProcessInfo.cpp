#include "zorvcore/ProcessInfo.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zorvcore::process {
namespace {

using utility::kSystemTicksPerSecond;
using utility::SystemTicks;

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

}  // namespace

// The kernel keeps the start relative to boot; the wall-clock time of boot is the real time now minus the
// boot time now, read together.
std::optional<SystemTicks> GetProcessCreationTime() {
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

}  // namespace zorvcore::process
