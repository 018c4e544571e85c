#pragma once
// Console options: "console.run=<command line>" runs one console command, "console.list" lists them, both on
// the debug stream. A non-empty "console.run" wins over "console.list".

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
