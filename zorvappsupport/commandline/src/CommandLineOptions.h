#pragma once
// The option names the handlers know, interned once while the library loads.

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/commandline/CommandLineOptionNames.h"

namespace zorvappsupport::commandline::options {

inline const zorvcore::ImmutableString kConsoleRun(kConsoleRunName);
inline const zorvcore::ImmutableString kConsoleList(kConsoleListName);
inline const zorvcore::ImmutableString kTestRun(kTestRunName);
inline const zorvcore::ImmutableString kTestList(kTestListName);
inline const zorvcore::ImmutableString kAll("all");

}  // namespace zorvappsupport::commandline::options
