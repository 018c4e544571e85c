#pragma once
// Relaunch of the host: starts a relauncher program that waits for this process to end and starts the host
// again. The relauncher gets two arguments, in this order: this process's id in decimal, and the host's main
// executable's full path between double quotes (one argument, blanks included; nothing inside is escaped).
// It runs in a session of its own, so it outlives the host, and is never left as a zombie.
//
// Runs on the caller's thread, keeps no state, takes no lock, reports nothing.

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::relaunch {

// True when the relauncher was started; false when no file is at `relauncherPath` or it cannot be run.
ZORVAPPSUPPORT_API bool StartAppRelauncherExecutable(std::u16string_view relauncherPath);

// The main executable's full path between two double quotes.
zorvcore::UTF16String GetQuotedMainExecutablePath();

}  // namespace zorvappsupport::relaunch
