#pragma once
// The option names the handlers know, interned once while the library loads.

#include <zorvcore/ImmutableString.h>

namespace zorvappsupport::commandline::options {

inline const zorvcore::ImmutableString kConsoleRun("console.run");
inline const zorvcore::ImmutableString kConsoleList("console.list");
inline const zorvcore::ImmutableString kTestRun("test.run");
inline const zorvcore::ImmutableString kTestList("test.list");
inline const zorvcore::ImmutableString kAll("all");

}  // namespace zorvappsupport::commandline::options
