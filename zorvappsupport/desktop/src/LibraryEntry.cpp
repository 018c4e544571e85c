/*
 * Exposes the library to the host as plain C functions with unmangled names. The argument setter
 * and the failure query reach the same singleton, so the query concerns whatever arguments were
 * set before it.
 */
#include "zorvappsupport/desktop/LibraryEntry.h"

#include "zorvappsupport/commandline/CommandLineSingleton.h"
#include "zorvappsupport/feature/Sluvane.h"

extern "C" const char* zorvappsupport_Version() { return ZORVAPPSUPPORT_VERSION; }

extern "C" void zorvappsupport_SetCommandLineArguments(int argc, const char* const* argv) {
  zorvappsupport::commandline::CommandLineSingleton::GetInstance().SetCommandLineArguments(argc, argv);
}

extern "C" bool zorvappsupport_CommandLineFailed() {
  return zorvappsupport::commandline::CommandLineSingleton::GetInstance().HasFailed();
}

extern "C" void zorvappsupport_EnableSluvane(bool enable) { zorvappsupport::feature::EnableSluvane(enable); }
