#pragma once
// The host's crash reporter tells the session records which ended sessions crashed: the library reads the
// "CrashOccurred" flags but never writes them.
//
// MarkCrashedSessions runs on the main thread before the process begins (before the library reads the previous
// session). For every per-session record of this application ("Software\Morvex\<short name>\AppStates\<id>\",
// kept with the parameter "zorvappsupport.EnableShutdownAnalytics" = "ShutdownAnalytics.RegistryNameType1")
// that did not reach its process end and whose process left a crash report in `crashFolder`
// ("crash-<ProcessID>.txt", written after the session began: a process id used again by a later process does
// not count), it sets "CrashOccurred" in that record and, when it is the session of the single record, there
// too. Without per-session records (other enable values, headless, no short name) it does nothing. Registry
// errors leave the flags as they were.

#include <filesystem>
#include <vector>

#include <zorvcore/ProcessBeginEnd.h>

namespace zorvhost {

void MarkCrashedSessions(const std::vector<zorvcore::config::detail::Parameter>& parameters,
                         const std::filesystem::path& crashFolder);

}  // namespace zorvhost
