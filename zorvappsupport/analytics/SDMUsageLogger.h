#pragma once
// SDMUsageLogger: the facade through which the host and every producer in the library log analytics events.
//
// LogEvent may be called from any thread at any time. It lends the event to the system integration's
// transport for the length of the call and neither changes nor keeps it, so the same event may be logged
// again. Without a system integration (analytics not initialized, not configured, or let go at shut-down)
// the event is dropped without a report. It raises nothing.

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics::SDMUsageLogger {

ZORVAPPSUPPORT_API void LogEvent(const SDMEvent& event);

}  // namespace zorvappsupport::analytics::SDMUsageLogger
