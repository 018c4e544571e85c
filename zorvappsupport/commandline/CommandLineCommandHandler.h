#pragma once
// Console options: "console.run=<command line>" runs one console command, "console.list" lists them. What a
// command prints and the list go to standard output (UTF16Out); "Running Command: <command>", "Command
// completed." and the console's "Unknown command: <name>" go to the debug stream (standard error). An unknown
// command marks the command line as failed. A non-empty "console.run" wins over "console.list". Runs on the
// thread that processes the command line; errors a command raises pass through.

#include "zorvappsupport/Export.h"
#include "zorvappsupport/commandline/ICommandLineHandler.h"

namespace zorvappsupport::commandline {

class ZORVAPPSUPPORT_API CommandLineCommandHandler : public ICommandLineHandler {
 public:
  CommandLineCommandHandler() = default;
  CommandLineCommandHandler(const CommandLineCommandHandler&) = default;
  CommandLineCommandHandler(CommandLineCommandHandler&&) = default;
  CommandLineCommandHandler& operator=(const CommandLineCommandHandler&) = default;
  CommandLineCommandHandler& operator=(CommandLineCommandHandler&&) = default;
  ~CommandLineCommandHandler() override = default;

  void EvaluateMatch(const ICommandLineState* state) override;
};

}  // namespace zorvappsupport::commandline
