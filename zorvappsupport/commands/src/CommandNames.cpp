// The command texts, defined in the order in which they are built.
#include "zorvappsupport/commands/CommandNames.h"

namespace zorvappsupport::commands {
namespace {

// The full name comes first because the help text starts with it: prefix "fault." and short name
// "exit" give the name "fault.exit" and help that begins "fault.exit <status> - Calls exit()". A
// tail therefore has to bring its own leading space.
CommandText MakeCommandText(const zorvcore::UTF16String& prefix, const char16_t* shortName, const char16_t* tail) {
  CommandText text;
  text.name = prefix + shortName;
  text.help = text.name + tail;
  return text;
}

// Reads kFaultPrefix at the moment of the call, so it may run only after that string has been
// constructed.
CommandText MakeFaultCommandText(const char16_t* shortName, const char16_t* tail) {
  return MakeCommandText(kFaultPrefix, shortName, tail);
}

}  // namespace

// Has to stay above every command built with MakeFaultCommandText. Objects at namespace scope in
// one source file are initialised in the order of their definitions, so a command placed before
// this line would read a string that does not exist yet. Static initialisers in other source files
// cannot rely on that order and should not read these texts.
const zorvcore::UTF16String kFaultPrefix = u"fault.";

const CommandText kAbortCommand =
    MakeFaultCommandText(u"abort", u" - Calls std::abort() (causes abnormal program termination)");
// The words in brackets are only described here; Assert::Execute searches for them itself.
// Renaming an option means changing both the help text and the literal in the command's code, and
// the same holds for the other commands with option words.
const CommandText kAssertCommand = MakeFaultCommandText(
    u"assert",
    u" [always] [extra]- Fails a ZORV_ASSERT. Calls ZORV_ASSERT_ALWAYS if 'always' is specified on the command "
    u"line. Attaches extra data if you pass 'extra'");
// Besides being registered, the name is printed by RunMemoryCommand in front of each usage line,
// so the usage follows a renamed command without further edits.
const CommandText kBufferOverrunCommand = MakeFaultCommandText(
    u"bufferoverrun",
    u" - <read|write> <memory type> - Reads or writes past a buffer of memory. WARNING Can cause undefined "
    u"behavior.");
const CommandText kBufferUnderrunCommand = MakeFaultCommandText(
    u"bufferunderrun",
    u" -  <read|write> <memory type> - Reads or writes before a buffer of memory. WARNING Can cause undefined "
    u"behavior.");
const CommandText kCrashCommand = MakeFaultCommandText(
    u"crash",
    u" - [catch [always]| finally | race] - Force-Crash the Application by dereferencing a nullptr, optionally "
    u"wrapped in the machine exception catch | finally macros. Optionally race to crash on multiple threads.");
const CommandText kCrashWithAttributionCommand = MakeFaultCommandText(
    u"crashwithattribution", u" - crash the application and leave a breadcrumb blaming the crashing thread.");
const CommandText kCrashWithContextCommand = MakeFaultCommandText(
    u"crashwithcontext", u" [skip] [recursive] - crash the application and leave a breadcrumb with scoped metadata.");
const CommandText kPanicCommand =
    MakeFaultCommandText(u"panic", u" - [extra] invoke ZORV_PANIC, optionally with extra params");
// The three exit commands differ in name by a digit alone; which C library function runs is
// decided by the class paired with each text in the registrar's table.
const CommandText kExitCommand = MakeFaultCommandText(
    u"exit",
    u" <status> - Calls exit() with a specified value (causes normal program termination to occur, executes "
    u"static destructors, and flushes critical IO)");
const CommandText kExit2Command = MakeFaultCommandText(
    u"exit2",
    u" <status> - Calls _Exit() with a specified value (causes normal program termination to occur, but doesn't "
    u"execute static destructors nor flush critical IO)");
const CommandText kExit3Command = MakeFaultCommandText(
    u"exit3",
    u" <status> - Calls quick_exit() with a specified value (causes normal program termination to occur and "
    u"doesn't execute static destructors, but does flush critical IO)");
const CommandText kFastFailCommand = MakeFaultCommandText(
    u"fastfail", u" <code> - Calls __fastfail() (Immediately terminates the calling process with minimum overhead)");
// Hang also puts this name at the front of the message of the exception it throws for unusable
// seconds.
const CommandText kHangCommand = MakeFaultCommandText(
    u"hang",
    u" [seconds] - hangs the application by waiting on a closed gate (optionally, for the specified number of "
    u"seconds)");
const CommandText kNullRefCommand = MakeFaultCommandText(u"nullref", u" - Dereferences a NULL reference object");
const CommandText kRaiseCommand = MakeFaultCommandText(
    u"raise",
    u" <signal> - Calls std::raise() with the specified signal (runs the signal handler for particular signal)");
const CommandText kRequireCommand =
    MakeFaultCommandText(u"require", u" - Fails a ZORV_REQUIRE indicating a contract violation");
// Symbolicate prints this whole help text after "Usage: " when it gets no path, so the text has to
// make sense in that place as well as in a command list.
const CommandText kSymbolicateCommand = MakeFaultCommandText(
    u"symbolicate", u" <file path> - Symbolicates the deferred windows stack in the specified file");
const CommandText kTerminateCommand = MakeFaultCommandText(
    u"terminate", u" - Calls std::terminate() (typically called when exception handling fails)");
const CommandText kThrowCommand =
    MakeFaultCommandText(u"throw", u" <exception_type> <arguments> - Throws an exception");
const CommandText kUseAfterFreeCommand = MakeFaultCommandText(
    u"useafterfree",
    u" -  <read|write> <memory type> - Reads or writes before a buffer of memory. WARNING Can cause undefined "
    u"behavior.");
// The name does not follow the class: the table pairs this text with FakeTrovelError.
const CommandText kGenerateErrorEventCommand = MakeFaultCommandText(
    u"generateerrorevent",
    u" - [count] - generates [count] (or 1 by default) trovel error events that are all considered to be unique.");

// An empty prefix keeps the name outside the "fault." group, so the short name is already the
// complete name, "zorvappsupport.DumpFeatures".
const CommandText kDumpFeaturesCommand =
    MakeCommandText(u"", u"zorvappsupport.DumpFeatures", u" - List zorvcore::appsupport::features");
const CommandText kDumpRegulatedFeaturesCommand =
    MakeCommandText(u"", u"zorvappsupport.DumpRegulatedFeatures",
                    u" - List RegulatedServices features and the regions where they are restricted");
// Needed by the next definition, so it must stay before it, for the same reason as kFaultPrefix.
const zorvcore::UTF16String kSDMPrefix = u"sdm.";
const CommandText kDumpAnalyticsCommand = MakeCommandText(
    kSDMPrefix, u"dumpanalytics",
    u" - <details|everything|stop|help> trace all SDMAnalytics events regardless of opt-out");

}  // namespace zorvappsupport::commands
