#pragma once
// Self-test options: "test.run=<names, comma separated, or all>" and "test.list". The handler only chooses the
// pending self-test action; the "zorvappsupport::commandline::unittestrunner" registrar runs it. The results
// and the list go to standard output (UTF16Out).
// In a "test.run" list empty items are skipped and "all" (any case, blanks around it) runs every self-test once
// however often it is given. A list that names nothing, or a name that matches no self-test, marks the command
// line as failed (CommandLineSingleton::HasFailed).

#include <functional>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/commandline/ICommandLineHandler.h"

namespace zorvappsupport::commandline {

class ZORVAPPSUPPORT_API CommandLineTestHandler : public ICommandLineHandler {
 public:
  CommandLineTestHandler() = default;
  CommandLineTestHandler(const CommandLineTestHandler&) = default;
  CommandLineTestHandler(CommandLineTestHandler&&) = default;
  CommandLineTestHandler& operator=(const CommandLineTestHandler&) = default;
  CommandLineTestHandler& operator=(CommandLineTestHandler&&) = default;
  ~CommandLineTestHandler() override = default;

  void EvaluateMatch(const ICommandLineState* state) override;
};

// The pending self-test action (initially one that only returns true) and a way to run it.
ZORVAPPSUPPORT_API bool RunPendingTestAction();

}  // namespace zorvappsupport::commandline
