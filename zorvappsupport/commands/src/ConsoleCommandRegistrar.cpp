// The registrar "zorvappsupport::commands" and the table of the library's console commands.
#include <mutex>
#include <vector>

#include <zorvcore/InitializerRegistrar.h>

#include "zorvappsupport/commands/CommandNames.h"
#include "zorvappsupport/commands/ConsoleCommands.h"
#include "zorvappsupport/commands/DumpAnalytics.h"
#include "zorvappsupport/commands/DumpFeatures.h"
#include "zorvappsupport/commands/DumpRegulatedFeatures.h"
#include "zorvappsupport/commands/FaultInjectionCommands.h"

namespace zorvappsupport::commands {
namespace {

using zorvcore::console::CommandRegistry;
using RegisterFunction = bool (*)(const zorvcore::UTF16String& name, const zorvcore::UTF16String& help);

// Pairs one command's texts with the function that registers its class.
struct CommandEntry {
  // A reference, so building the table reads no string: the texts live in another source file, and
  // their contents are needed only once RegisterConsoleCommands runs.
  const CommandText& text;
  RegisterFunction registerClass;
};

// Turns a command class into a plain function pointer, so that classes of unrelated types fit in
// one table.
template <typename X>
constexpr RegisterFunction kRegister = &CommandRegistry::RegisterCommandClass<X>;

// Registration order.
const std::vector<CommandEntry>& CommandTable() {
  // Built on the first call and kept for the life of the process. A new command needs a row here
  // as well as its text and class.
  static const std::vector<CommandEntry> sTable = {
      {kAbortCommand, kRegister<Abort>},
      {kAssertCommand, kRegister<Assert>},
      {kBufferOverrunCommand, kRegister<BufferOverrun>},
      {kBufferUnderrunCommand, kRegister<BufferUnderrun>},
      {kCrashCommand, kRegister<Crash>},
      {kCrashWithAttributionCommand, kRegister<CrashWithAttribution>},
      {kCrashWithContextCommand, kRegister<CrashWithContext>},
      {kPanicCommand, kRegister<Panic>},
      {kExitCommand, kRegister<Exit>},
      {kExit2Command, kRegister<Exit2>},
      {kExit3Command, kRegister<Exit3>},
      {kFastFailCommand, kRegister<FastFail>},
      {kHangCommand, kRegister<Hang>},
      {kNullRefCommand, kRegister<NullRef>},
      {kRaiseCommand, kRegister<Raise>},
      {kRequireCommand, kRegister<Require>},
      {kTerminateCommand, kRegister<Terminate>},
      {kThrowCommand, kRegister<Throw>},
      {kUseAfterFreeCommand, kRegister<UseAfterFree>},
      {kGenerateErrorEventCommand, kRegister<FakeTrovelError>},
      {kDumpFeaturesCommand, kRegister<DumpFeatures>},
      {kDumpRegulatedFeaturesCommand, kRegister<DumpRegulatedFeatures>},
      {kDumpAnalyticsCommand, kRegister<DumpAnalytics>},
      {kSymbolicateCommand, kRegister<Symbolicate>},
  };
  return sTable;
}

// Guards sRegistered, which both registration and unregistration change.
std::mutex sRegisteredMutex;
std::vector<zorvcore::UTF16String> sRegistered;

// Defined after the mutex and the list, so within this file it is constructed after them and
// destroyed before them; the two functions it hands over use both.
const zorvcore::config::InitializerRegistrar sCommandsRegistrar("zorvappsupport::commands", 2,
                                                                RegisterConsoleCommands, UnregisterConsoleCommands,
                                                                {}, {{1, "zorvcore::console"}});

}  // namespace

bool RegisterConsoleCommands() {
  std::lock_guard<std::mutex> lock(sRegisteredMutex);
  for (const CommandEntry& entry : CommandTable()) {
    // Only a name the registry accepted is remembered. A refused one is left out, so that
    // UnregisterConsoleCommands does not later remove an entry this library did not add.
    if (entry.registerClass(entry.text.name, entry.text.help)) sRegistered.push_back(entry.text.name);
  }
  // A refused command does not make the whole step fail.
  return true;
}

// Takes the list over under the lock and calls the registry after releasing it, so the registry is
// never entered from here with the mutex held. The swap also leaves sRegistered empty, which makes
// a second call do nothing.
void UnregisterConsoleCommands() {
  std::vector<zorvcore::UTF16String> registered;
  {
    std::lock_guard<std::mutex> lock(sRegisteredMutex);
    registered.swap(sRegistered);
  }
  for (const auto& name : registered) CommandRegistry::UnregisterCommand(name);
}

// Keeps the name for the message in Execute; the help text is accepted only because command
// classes are constructed from both strings.
UnavailableCommand::UnavailableCommand(const zorvcore::UTF16String& name, const zorvcore::UTF16String&)
    : mName(name) {}

void UnavailableCommand::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream& output) {
  output << mName << u": not available in this build" << zorvcore::endl;
}

}  // namespace zorvappsupport::commands
