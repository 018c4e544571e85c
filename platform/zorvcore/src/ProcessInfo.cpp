#include "zorvcore/ProcessInfo.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fstream>
#include <mutex>
#include <set>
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

// The real time at which this library was loaded into the program: before main, after the exec that started the
// program (the kernel's start time of a process is its fork, which may lie long before).
SystemTicks gImageLoadTime = 0;
[[gnu::constructor(101)]] void RecordImageLoadTime() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0) gImageLoadTime = ToTicks(now);
}

std::mutex gOverrideMutex;
std::optional<ScProcessInfoOverride::Answers> gOverride;

// The overriding answer of `field`, if an override holds one.
std::optional<std::uint64_t> Overridden(std::optional<std::uint64_t> ScProcessInfoOverride::Answers::*field) {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  if (!gOverride) return std::nullopt;
  return (*gOverride).*field;
}

}  // namespace

ScProcessInfoOverride::ScProcessInfoOverride(const Answers& answers) {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  gOverride = answers;
}

ScProcessInfoOverride::~ScProcessInfoOverride() {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  gOverride.reset();
}

// statm: total and resident size in pages.
std::uint64_t GetCurrentProcessMemoryUsage() {
  if (const auto answer = Overridden(&ScProcessInfoOverride::Answers::memoryUsage)) return *answer;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t totalPages = 0;
  std::uint64_t residentPages = 0;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (!(statm >> totalPages >> residentPages) || pageSize <= 0) return 0;
  return residentPages * static_cast<std::uint64_t>(pageSize);
}

// maps: "address perms offset dev inode path"; a mapping with 'x' in its permissions and an absolute path is
// code loaded from that file.
std::uint64_t GetLoadedModuleCount() {
  if (const auto answer = Overridden(&ScProcessInfoOverride::Answers::loadedModuleCount)) return *answer;
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> paths;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string address, permissions, offset, device, inode, path;
    if (!(fields >> address >> permissions >> offset >> device >> inode)) continue;
    std::getline(fields >> std::ws, path);
    if (permissions.find('x') != std::string::npos && !path.empty() && path.front() == '/') paths.insert(path);
  }
  return paths.size();
}

std::uint64_t GetThreadCount() {
  if (const auto answer = Overridden(&ScProcessInfoOverride::Answers::threadCount)) return *answer;
  std::ifstream status("/proc/self/status");
  std::string line;
  constexpr std::string_view kThreads = "Threads:";
  while (std::getline(status, line)) {
    if (line.compare(0, kThreads.size(), kThreads) != 0) continue;
    std::istringstream value(line.substr(kThreads.size()));
    std::uint64_t count = 0;
    return value >> count ? count : 0;
  }
  return 0;
}

// The later of the kernel's start of the process (its fork: later than the load for a child forked without an
// exec) and the library's load. The kernel keeps the start relative to boot; the wall-clock time of boot is
// the real time now minus the boot time now, read together.
std::optional<SystemTicks> GetProcessCreationTime() {
  const std::optional<SystemTicks> loaded = gImageLoadTime != 0 ? std::optional(gImageLoadTime) : std::nullopt;
  const auto startSinceBoot = ReadStartTimeSinceBoot();
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  timespec realNow{};
  timespec bootNow{};
  if (!startSinceBoot || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_REALTIME, &realNow) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &bootNow) != 0) {
    return loaded;
  }
  const SystemTicks start = static_cast<SystemTicks>(*startSinceBoot) * kSystemTicksPerSecond / ticksPerSecond;
  const SystemTicks forked = ToTicks(realNow) - (ToTicks(bootNow) - start);
  return loaded ? std::max(*loaded, forked) : forked;
}

}  // namespace zorvcore::process

namespace zorvcore {
namespace {

// The file name of the executable a /proc/<id>/exe link points at; empty when it cannot be read. A program
// replaced on disk while it runs reads "name (deleted)": it is still that program.
std::string ExecutableName(const std::filesystem::path& exeLink) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(exeLink, error);
  if (error) return {};
  std::string name = target.filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

}  // namespace

namespace threads {

std::vector<std::uint32_t> GetProcessIDsForName(std::string_view name) {
  std::vector<std::uint32_t> ids;
  if (name.empty()) return ids;
  const uid_t user = ::getuid();
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string id = entry->path().filename().string();
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    struct stat status {};
    if (::stat(entry->path().c_str(), &status) != 0 || status.st_uid != user) continue;
    if (ExecutableName(entry->path() / "exe") != name) continue;
    try {
      ids.push_back(static_cast<std::uint32_t>(std::stoul(id)));
    } catch (const std::exception&) {
      // not a process id after all
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace threads

namespace utility {

UTF8String GetCurrentProcessName() { return Std8ToUTF8String(ExecutableName("/proc/self/exe")); }

}  // namespace utility
}  // namespace zorvcore
