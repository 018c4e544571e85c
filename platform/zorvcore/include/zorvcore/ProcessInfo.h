#pragma once
// Facts about the current process that the operating system keeps.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <zorvcore/Clock.h>
#include <zorvcore/Strings.h>

namespace zorvcore::process {

// When the current program started, as system time (100-ns ticks since 1970, real clock): the later of the
// moment this library was loaded into the program (before main, after the exec that started it) and the
// kernel's start time of the process (its fork, which counts for a child forked without an exec). Never
// earlier than the exec, whatever ran in the process before it; nullopt only when neither can be read.
// Thread-safe.
std::optional<utility::SystemTicks> GetProcessCreationTime();

// The resident memory of the current process in bytes (/proc/self/statm); 0 when it cannot be read.
std::uint64_t GetCurrentProcessMemoryUsage();
// How many distinct files the current process has mapped executable: the program and its shared libraries
// (/proc/self/maps); 0 when that cannot be read.
std::uint64_t GetLoadedModuleCount();
// How many threads the current process runs (/proc/self/status); 0 when that cannot be read.
std::uint64_t GetThreadCount();

// Test control: while it lives, each answer it holds replaces what the three readers above would read.
// Overrides do not nest; the last one made wins until it is destroyed. Thread-safe.
class ScProcessInfoOverride {
 public:
  struct Answers {
    std::optional<std::uint64_t> memoryUsage;
    std::optional<std::uint64_t> loadedModuleCount;
    std::optional<std::uint64_t> threadCount;
  };
  explicit ScProcessInfoOverride(const Answers& answers);
  ~ScProcessInfoOverride();
  ScProcessInfoOverride(const ScProcessInfoOverride&) = delete;
  ScProcessInfoOverride& operator=(const ScProcessInfoOverride&) = delete;
};

}  // namespace zorvcore::process

namespace zorvcore::threads {

// The ids of this user's running processes whose executable's file name (the last component of
// /proc/<id>/exe) equals `name`. The kernel's command name, cut at 15 bytes, is never used. Ascending;
// the current process is among them when `name` is GetCurrentProcessName. Thread-safe.
std::vector<std::uint32_t> GetProcessIDsForName(std::string_view name);

}  // namespace zorvcore::threads

namespace zorvcore::utility {

// The file name of the running executable ("zorvhost" for /usr/bin/zorvhost); empty when it cannot be read.
UTF8String GetCurrentProcessName();

}  // namespace zorvcore::utility
