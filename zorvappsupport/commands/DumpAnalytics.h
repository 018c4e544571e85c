#pragma once
// "sdm.dumpanalytics": watches every analytics event that passes the transport, whatever the user decided, by
// connecting a printer (SendToConsole) to the transport's debugging signal, and reports the analytics state.
// The argument text, compared whole and case-sensitively: "" / "details" / "everything" connect the printer at
// detail 0 / 1 / 2 (replacing the one connected before), "stop" disconnects it, "status" prints the user, the
// opt-out decision and the SDK binding, "generate" logs 10000 test events and prints the time taken, "help"
// prints the modes; anything else does nothing.
//
// Contract:
// - Runs on the console's thread; the printer runs on the thread that fires the signal and only queues the
//   printing for the main thread.
// - The printer is owned by a process-wide repeater that ends at "will-terminate-initializers" (9). Asking for a
//   printer after that prints that the dump is no longer available and connects nothing.
// - Without an analytics system integration the command prints that analytics is not initialized and does
//   nothing else (after the help text when "help" was asked for).

#include <zorvcore/Console.h>

namespace zorvappsupport::commands {

class DumpAnalytics : public zorvcore::console::Command {
 public:
  DumpAnalytics(const zorvcore::UTF16String& name, const zorvcore::UTF16String& help);
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) override;
};

}  // namespace zorvappsupport::commands
