#pragma once
// App-launch metrics: the event "PERFORMANCE|Lifecycle|complete|init" with how long the process took to reach
// app-running, whether this was the first launch, and the process's memory, module and thread counts.
//
// Contract:
// - LogAppLaunchMetrics fills the duration and first-launch fields on the caller's thread, then the resource
//   fields and the logging run on the CPU-bound executor. Without one, or when it refuses the task, they run
//   on the calling thread: the event is logged either way (or dropped by the usage logger when analytics is
//   off). Returns the duration in milliseconds, 0 when the process start cannot be read or lies ahead of the
//   clock; the event then carries "no-value" for the duration and no event value.
// - Any reading that answers 0 is written as "no-value".
// - zorvappsupport_LogAppLaunchMetrics is the same call for a host that finds the library's functions by name.

#include <zorvcore/Executor.h>

#include <cstdint>
#include <optional>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {

ZORVAPPSUPPORT_API std::uint64_t LogAppLaunchMetrics(const std::optional<bool>& firstLaunch);

namespace detail {
// The launch event with the caller's-thread fields: "zorv.event_duration_ms", the event value and
// "zorv.first_launch".
ZORVAPPSUPPORT_API SDMEvent MakeAppLaunchEvent(std::uint64_t durationMs, const std::optional<bool>& firstLaunch);
// Adds "zorv.ram_usage_kb", "zorv.loaded_modules_count" and "zorv.thread_count" from the process readers.
ZORVAPPSUPPORT_API void AddAppLaunchResourceFields(SDMEvent& event);
// Adds the resource fields to `event` and logs it on `executor`, or on the calling thread when `executor` is
// empty or refuses the task.
ZORVAPPSUPPORT_API void FinishAppLaunchEvent(const zorvcore::threads::AsyncExecutorRef& executor, SDMEvent event);
}  // namespace detail

}  // namespace zorvappsupport::analytics

extern "C" {
// LogAppLaunchMetrics with `firstLaunch` 1 (a first launch), 0 (a later one) or any other value (not known).
ZORVAPPSUPPORT_API std::uint64_t zorvappsupport_LogAppLaunchMetrics(int firstLaunch);
}
