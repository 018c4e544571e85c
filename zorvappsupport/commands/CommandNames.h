#pragma once
// The names and help texts of the library's console commands. They are built once while the library loads, in
// one translation unit and in a fixed order (each name before its help text, which starts with the name), and
// live until it unloads; read them only after static initialization.

#include <zorvcore/Strings.h>

namespace zorvappsupport::commands {

struct CommandText {
  zorvcore::UTF16String name;
  zorvcore::UTF16String help;
};

extern const zorvcore::UTF16String kFaultPrefix;  // "fault."

extern const CommandText kAbortCommand;
extern const CommandText kAssertCommand;
extern const CommandText kBufferOverrunCommand;
extern const CommandText kBufferUnderrunCommand;
extern const CommandText kCrashCommand;
extern const CommandText kCrashWithAttributionCommand;
extern const CommandText kCrashWithContextCommand;
extern const CommandText kPanicCommand;
extern const CommandText kExitCommand;
extern const CommandText kExit2Command;
extern const CommandText kExit3Command;
extern const CommandText kFastFailCommand;
extern const CommandText kHangCommand;
extern const CommandText kNullRefCommand;
extern const CommandText kRaiseCommand;
extern const CommandText kRequireCommand;
extern const CommandText kSymbolicateCommand;
extern const CommandText kTerminateCommand;
extern const CommandText kThrowCommand;
extern const CommandText kUseAfterFreeCommand;
extern const CommandText kGenerateErrorEventCommand;

extern const CommandText kDumpFeaturesCommand;
extern const CommandText kDumpRegulatedFeaturesCommand;
extern const zorvcore::UTF16String kSDMPrefix;  // "sdm."
extern const CommandText kDumpAnalyticsCommand;

}  // namespace zorvappsupport::commands
