#pragma once
// Facts about the current process that the operating system keeps.

#include <optional>

#include <zorvcore/Clock.h>

namespace zorvcore::process {

// When the current process was created, as system time (100-ns ticks since 1970, real clock). Read from the
// kernel's start time of the process against the boot clock; nullopt when that cannot be read. Thread-safe.
std::optional<utility::SystemTicks> GetProcessCreationTime();

}  // namespace zorvcore::process
