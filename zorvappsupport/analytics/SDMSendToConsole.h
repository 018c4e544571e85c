#pragma once
// SendToConsole: the console dump of analytics events, a slot for a transport's debugging signal. Each event
// is printed to the trace channel "sdm.analytics" at level 1: a summary line (the event path, " **CONCENTRATED**"
// for a merged event, a tab and the start time), then its data as "\t<key> : <value>" lines filtered by the
// detail level; events that stay on the machine are framed by a banner; for an event that failed validation
// only the dictionary complaint is printed, each of its lines after the first starting with "DICTERROR: ".
//
// Contract:
// - Safe from any thread. The call only copies the event, the status and the detail into a job for the main
//   thread and returns; the caller may destroy both at once. Nothing is printed when the main thread's queue
//   refuses the job or tracing of "sdm.analytics" at level 1 is off.
// - The lines of one event are printed in one run of the main thread, never interleaved with another event's.

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMEventStatus.h"

namespace zorvappsupport::analytics {

// Which data lines follow the summary.
enum SDMConsoleDetail : int {
  kUserDataOnly = 0,  // the keys the producer added
  kMostDetails = 1,   // also the standard metadata keys ("event.guid", "source.*", ...)
  kEverything = 2,    // every key, the five summary keys included
};

ZORVAPPSUPPORT_API void SendToConsole(const SDMEvent& event, const SDMEventStatus& status, SDMConsoleDetail detail);

}  // namespace zorvappsupport::analytics
