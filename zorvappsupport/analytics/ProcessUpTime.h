#pragma once
// How long the current process has run.

#include <cstdint>

namespace zorvappsupport::analytics {

// Whole milliseconds from the creation of the current process to the process clock's system time. 0 when
// the creation time cannot be read, or when the clock reads earlier than the creation (a clock set back).
std::uint64_t GetProcessUpTimeMs();

}  // namespace zorvappsupport::analytics
