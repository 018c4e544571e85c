#include "zorvappsupport/commandline/CommandLineCommandHandler.h"

#include <zorvcore/Console.h>
#include <zorvcore/Streams.h>

#include "CommandLineOptions.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"

namespace zorvappsupport::commandline {

// What a command prints is the user's and goes to standard output (UTF16Out); what the handler and the console
// say about the run are diagnostics on the debug stream (standard error).
void CommandLineCommandHandler::EvaluateMatch(const ICommandLineState* state) {
  using zorvcore::utility::streams::Debug;
  using zorvcore::utility::streams::UTF16Out;
  if (state->KeyExists(options::kConsoleRun) && !state->GetValueForArgument(options::kConsoleRun).empty()) {
    const auto command = state->GetValueForArgument(options::kConsoleRun).ToUTF16String();
    Debug << u"Running Command: " << command << zorvcore::endl;
    // The console reports an unknown command; the host learns of it from the command line's failure.
    if (!zorvcore::console::ExecuteCommand(command, UTF16Out, nullptr, &Debug)) {
      CommandLineSingleton::GetInstance().NoteFailure();
      return;
    }
    UTF16Out.Flush();
    Debug << u"Command completed." << zorvcore::endl;
  } else if (state->KeyExists(options::kConsoleList)) {
    zorvcore::console::ListCommands(UTF16Out);
  }
}

}  // namespace zorvappsupport::commandline
