#pragma once
// The host's command line and the handlers that act on it. The host sets the arguments; the library processes
// them once when the application reaches its running state (the host may also call ProcessCommandLine).
// Not locked: setting, registering, clearing and processing must not overlap.
//
// The singleton also keeps whether the command line asked for something that could not be done (a line that
// could not be parsed, an unknown console command, a self-test selection that names nothing or a name that
// matches no self-test); a host reads it (zorvappsupport_CommandLineFailed) to choose its exit status.

#include <atomic>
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
  // Joins argv[1..argc-1] into one argument line in which each element is one option, whatever it holds (its
  // name up to the first "=", the rest its value); the program name is skipped.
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

  // Marks the command line as failed; safe from any thread (the self-test action runs on a registrar's thread).
  void NoteFailure() noexcept;
  // True once NoteFailure was called since the arguments were last set.
  bool HasFailed() const noexcept;

  ~CommandLineSingleton();
  CommandLineSingleton(const CommandLineSingleton&) = delete;
  CommandLineSingleton& operator=(const CommandLineSingleton&) = delete;

 private:
  CommandLineSingleton();

  zorvcore::ImmutableString mArguments;
  std::function<bool()> mHighPriorityHandler;
  std::vector<std::unique_ptr<ICommandLineHandler>> mHandlers;
  std::atomic<bool> mFailed{false};
};

}  // namespace zorvappsupport::commandline
