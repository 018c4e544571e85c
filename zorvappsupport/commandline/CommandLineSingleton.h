#pragma once
// The host's command line and the handlers that act on it. The host sets the arguments; the library processes
// them once when the application reaches its running state (the host may also call ProcessCommandLine).
// Not locked: setting, registering, clearing and processing must not overlap.

#include <functional>
#include <memory>
#include <vector>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/commandline/ICommandLineHandler.h"

namespace zorvappsupport::commandline {

class ZORVAPPSUPPORT_API CommandLineSingleton {
 public:
  static CommandLineSingleton& GetInstance();

  void SetCommandLineArguments(const zorvcore::ImmutableString& arguments);
  // Joins argv[1..argc-1] into one argument line; the program name is skipped.
  void SetCommandLineArguments(int argc, const char* const* argv);
  zorvcore::ImmutableString GetCommandLineArguments() const;

  // Takes ownership of `handler`; handlers are evaluated in registration order.
  void RegisterCommand(ICommandLineHandler* handler);
  // A handler asked first: when it answers true nothing is parsed and no handler runs. Empty clears it.
  void SetHighPriorityHandler(std::function<bool()> handler);
  void ClearCommands();

  // Parses the arguments and lets every handler act on them. Returns true; a line that cannot be parsed raises
  // std::runtime_error("Failed to parse command line arguments").
  bool ProcessCommandLine();

  ~CommandLineSingleton();
  CommandLineSingleton(const CommandLineSingleton&) = delete;
  CommandLineSingleton& operator=(const CommandLineSingleton&) = delete;

 private:
  CommandLineSingleton();

  zorvcore::ImmutableString mArguments;
  std::function<bool()> mHighPriorityHandler;
  std::vector<std::unique_ptr<ICommandLineHandler>> mHandlers;
};

}  // namespace zorvappsupport::commandline
