#pragma once
// The library's console commands: the fault-injection commands, the two feature dumps and the analytics dump.
// The registrar "zorvappsupport::commands" (after "zorvcore::console") registers them in its init hook and
// removes them in its shut-down hook; a command object is made afresh for every invocation, on the thread that
// runs the console command, and lives only for that call.
//
// Commands that this build cannot carry out are registered under their names and help texts all the same; run,
// they write "<name>: not available in this build" and do nothing else.

#include <zorvcore/Console.h>
#include <zorvcore/Streams.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::commands {

// Registers every command in the library's order; a name already taken is left to its owner. Returns true.
ZORVAPPSUPPORT_API bool RegisterConsoleCommands();
// Removes, by name, every command that RegisterConsoleCommands added.
ZORVAPPSUPPORT_API void UnregisterConsoleCommands();

// Stands in for a command that needs a facility this build lacks.
class UnavailableCommand {
 public:
  UnavailableCommand(const zorvcore::UTF16String& name, const zorvcore::UTF16String& help);
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);

 private:
  zorvcore::UTF16String mName;
};

}  // namespace zorvappsupport::commands
