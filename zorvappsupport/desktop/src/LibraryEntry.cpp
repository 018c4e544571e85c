#include "zorvappsupport/desktop/LibraryEntry.h"

#include "zorvappsupport/commandline/CommandLineSingleton.h"

extern "C" const char* zorvappsupport_Version() { return ZORVAPPSUPPORT_VERSION; }

extern "C" void zorvappsupport_SetCommandLineArguments(int argc, const char* const* argv) {
  zorvappsupport::commandline::CommandLineSingleton::GetInstance().SetCommandLineArguments(argc, argv);
}

extern "C" bool zorvappsupport_CommandLineFailed() {
  return zorvappsupport::commandline::CommandLineSingleton::GetInstance().HasFailed();
}
