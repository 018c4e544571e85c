#include "zorvappsupport/commandline/CommandLineCommandHandler.h"

#include <zorvcore/Console.h>
#include <zorvcore/Streams.h>

#include "CommandLineOptions.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"

namespace zorvappsupport::commandline {

void CommandLineCommandHandler::EvaluateMatch(const ICommandLineState* state) {
  using zorvcore::utility::streams::Debug;
  if (state->KeyExists(options::kConsoleRun) && !state->GetValueForArgument(options::kConsoleRun).empty()) {
    const auto command = state->GetValueForArgument(options::kConsoleRun).ToUTF16String();
    Debug << u"Running Command: " << command;
    // The console writes "Unknown command: <name>"; the host learns it from the command line's failure.
    if (!zorvcore::console::ExecuteCommand(command, Debug)) CommandLineSingleton::GetInstance().NoteFailure();
    Debug << u"Command completed." << zorvcore::flush;
  } else if (state->KeyExists(options::kConsoleList)) {
    zorvcore::console::ListCommands(Debug);
  }
}

}  // namespace zorvappsupport::commandline
