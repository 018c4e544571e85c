/*
 * Stores the argument line and the handlers, and runs the handlers on request. Arguments and
 * handlers must be in place before ProcessCommandLine, which parses the line into a local parser
 * and passes it to the handlers in turn. A noted failure stays in mFailed until arguments are set
 * again.
 */
#include "zorvappsupport/commandline/CommandLineSingleton.h"

#include <string>

#include <zorvcore/Console.h>

#include "zorvappsupport/commandline/CommandLineParser.h"

namespace zorvappsupport::commandline {

CommandLineSingleton& CommandLineSingleton::GetInstance() {
  static CommandLineSingleton instance;
  return instance;
}

CommandLineSingleton::CommandLineSingleton() = default;

CommandLineSingleton::~CommandLineSingleton() { ClearCommands(); }

void CommandLineSingleton::SetCommandLineArguments(const zorvcore::ImmutableString& arguments) {
  mArguments = arguments;
  mFailed = false;
}

// For argv {"app", "a=1", "b=2"} the line is the quoted a=1, one separator and the quoted b=2;
// with argc 0 or 1 it is empty.
void CommandLineSingleton::SetCommandLineArguments(int argc, const char* const* argv) {
  std::string line;
  // Each element is quoted as the console's parser needs, so that it stays one option whatever it holds.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(static_cast<char>(zorvcore::console::kArgumentSeparator));
    line += zorvcore::console::QuoteArgument(argv[i]);
  }
  SetCommandLineArguments(zorvcore::ImmutableString(line));
}

zorvcore::ImmutableString CommandLineSingleton::GetCommandLineArguments() const { return mArguments; }

void CommandLineSingleton::RegisterCommand(ICommandLineHandler* handler) {
  // Owned before the vector grows, so the handler is freed if push_back throws.
  std::unique_ptr<ICommandLineHandler> owned(handler);
  mHandlers.push_back(std::move(owned));
}

void CommandLineSingleton::SetHighPriorityHandler(std::function<bool()> handler) {
  mHighPriorityHandler = std::move(handler);
}

void CommandLineSingleton::ClearCommands() {
  // Handlers go in registration order; clear() alone leaves the order to the container.
  for (auto& handler : mHandlers) handler.reset();
  mHandlers.clear();
}

bool CommandLineSingleton::ProcessCommandLine() {
  if (mHighPriorityHandler && mHighPriorityHandler()) return true;
  // With no handlers the line is not parsed, so even a malformed one raises nothing.
  if (mArguments.empty() || mHandlers.empty()) return true;
  CommandLineParser parser;
  parser.Parse(mArguments);
  // The parser dies with this call, so a handler must copy values it needs later. An exception
  // from one handler keeps the later ones from running.
  for (auto& handler : mHandlers) handler->EvaluateMatch(&parser);
  return true;
}

void CommandLineSingleton::NoteFailure() noexcept { mFailed = true; }

bool CommandLineSingleton::HasFailed() const noexcept { return mFailed; }

}  // namespace zorvappsupport::commandline
