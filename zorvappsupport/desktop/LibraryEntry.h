#pragma once
// The functions a host that loads the library at run time finds with dlsym. Everything else starts from the
// library's static initialization (component registrars, console commands, self-test cases) when it is loaded.

#include "zorvappsupport/Export.h"

extern "C" {
// The library's version text, "major.minor.patch".
ZORVAPPSUPPORT_API const char* zorvappsupport_Version();
// Hands the host's command line to the library (CommandLineSingleton::SetCommandLineArguments); argv[0] is the
// program and is skipped.
ZORVAPPSUPPORT_API void zorvappsupport_SetCommandLineArguments(int argc, const char* const* argv);
// True when the command line asked for something that could not be done (CommandLineSingleton::HasFailed): it
// could not be parsed, a console command was unknown or raised, or its self-test selection named nothing or a
// name that matches no self-test. A host reads it after its session to choose its exit status.
ZORVAPPSUPPORT_API bool zorvappsupport_CommandLineFailed();
// Switches the remote feature-flag service on or off (feature::EnableSluvane); before the registrars run.
ZORVAPPSUPPORT_API void zorvappsupport_EnableSluvane(bool enable);
}
