#pragma once
// Fault-injection console commands: each makes the host process fail in one chosen way, so that the crash,
// exit and signal handling around it can be watched. A command object is made afresh for every invocation
// from its name and help text (keeping neither); Execute gets the argument text after the command's name.
// The process-ending commands do not return.
//
// Argument rules: words are found with ArgumentContains / ArgumentStartsWith, which fold ASCII A-Z to a-z and
// compare every other UTF-16 unit exactly; numbers are read with ReadInteger / ReadIntegerAfterBlank, and a text
// that holds no readable 32-bit number counts as 0. Nothing here trims the argument text.

#include <cstdint>

#include <zorvcore/Streams.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::commands {

// True when `word` occurs anywhere in `arguments` (ASCII letters compared without case).
ZORVAPPSUPPORT_API bool ArgumentContains(const zorvcore::UTF16String& arguments, const zorvcore::UTF16String& word);
// True when `arguments` is not empty and begins with `word` (same comparison).
ZORVAPPSUPPORT_API bool ArgumentStartsWith(const zorvcore::UTF16String& arguments, const zorvcore::UTF16String& word);
// A signed 32-bit decimal number at the start of `text` (leading white space skipped, optional sign, reading
// stops at the first character that is not part of it); 0 when none can be read or it does not fit.
ZORVAPPSUPPORT_API std::int32_t ReadInteger(const zorvcore::UTF16String& text);
// ReadInteger of the text from its first space on, or of the whole text when it holds none.
ZORVAPPSUPPORT_API std::int32_t ReadIntegerAfterBlank(const zorvcore::UTF16String& arguments);

#define ZORV_FAULT_COMMAND_CLASS(ClassName)                                                  \
  class ClassName {                                                                          \
   public:                                                                                   \
    ClassName(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}                 \
    void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output); \
  }

// std::abort.
ZORV_FAULT_COMMAND_CLASS(Abort);

// Reports a failed assertion: "always" and "extra" anywhere in the argument text choose the form (extra: a
// report with data and a call stack). Breaks only when the report asks for it and a debugger is attached.
class Assert {
 public:
  Assert(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);
  static void ExecuteCommand(bool always, bool extra);
};
// A null-pointer crash: plainly ("", "finally", "catch" without "always"), or raced on sixteen executors and the
// calling thread when the text begins with "race". "catch" with "always" anywhere provokes it inside the
// platform's machine-exception guard, whose filter reports it; the command then returns normally.
// The crash commands are exported so that the frames of their crash reports are named when symbolicated.
class ZORVAPPSUPPORT_API Crash {
 public:
  Crash(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);
  static void ExecuteCatchAlways();
};
// Installs, once per process, a crash attribution function that leaves the trail entry "Successfully confirmed
// crashing thread name" (category "crashattribution", level error, with its call stack) when the crashing
// thread's full name is "CrashAttributionTest"; then crashes on a thread of that name and waits for it.
class ZORVAPPSUPPORT_API CrashWithAttribution {
 public:
  CrashWithAttribution(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);
};
// Crashes under two crash contexts of the calling thread ("Crashed with context", scopes 1 and 2); with
// "recursive" anywhere under five more, one per level of ExecuteRecursive(5) (the innermost: depth 1). With
// "skip" anywhere it pushes and pops the two contexts and returns.
class ZORVAPPSUPPORT_API CrashWithContext {
 public:
  CrashWithContext(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);

 protected:
  static void ExecuteRecursive(int depth);
};
// The platform's panic with the command's site and "checkpoint", and with "extra" at the start of the text also
// "someData" and "someOtherData". Does not return.
ZORV_FAULT_COMMAND_CLASS(Panic);
// exit, _Exit and quick_exit with the status ReadIntegerAfterBlank reads.
ZORV_FAULT_COMMAND_CLASS(Exit);
ZORV_FAULT_COMMAND_CLASS(Exit2);
ZORV_FAULT_COMMAND_CLASS(Exit3);
// Ends the process through the platform's fail-fast with the code ReadIntegerAfterBlank reads (a negative
// number passes its two's-complement bits).
ZORV_FAULT_COMMAND_CLASS(FastFail);
// std::terminate.
ZORV_FAULT_COMMAND_CLASS(Terminate);
// std::raise with the signal ReadIntegerAfterBlank reads, printing its result when it returns; 0 (or nothing
// readable) prints the usage instead.
ZORV_FAULT_COMMAND_CLASS(Raise);

// Memory faults: "read " or "write " (the access word in any case), then the kind of memory, exactly:
// "text", "data", "bss", "heap", "stack", "sba" (a block of the platform's SmallBlockAllocator) or "recycler"
// (a block of its MemoryRecycler). bufferoverrun accesses just past a buffer, bufferunderrun just before it,
// useafterfree ("heap", "stack", "sba", "recycler") a buffer already released. An empty text prints the usage;
// wrong words only trace, at level 5 on "zorvappsupport.commands.BuffrOverrun", ".BufferUnderrun",
// ".UseAfterFree" and ".BadAccess". An AddressSanitizer build reports the access (the allocators' blocks as
// "use-after-poison" where their poisoning catches it first); elsewhere what happens is what the memory
// allows: an underrun of an allocator's block damages its header, which the allocator reports when the
// command frees the block.
ZORV_FAULT_COMMAND_CLASS(BufferOverrun);
ZORV_FAULT_COMMAND_CLASS(BufferUnderrun);
ZORV_FAULT_COMMAND_CLASS(UseAfterFree);

// Throws the exception its first word names out of the command ("fatal" and "warning": the error manager's
// fatal and recoverable test errors, "memory", "file <path>", "dir <path>", "noexcept", "destructor",
// "int <n>", "result <n>", "boost ", anything else a std::runtime_error of the whole text); an empty text
// prints the usage.
ZORV_FAULT_COMMAND_CLASS(Throw);
// Reports a failed contract assertion (breaking only when the report asks for it and a debugger is attached),
// then raises the platform's input-contract-violation error, a recoverable zorvcore::config::error_exception
// reported on the trail, out of the command.
ZORV_FAULT_COMMAND_CLASS(Require);

// Blocks the calling thread on a closed gate ("busy": spins on the clock instead) for the seconds the text
// gives after "busy" is taken out of it, or 24 hours when it gives none. Seconds that are not a whole number
// from 0 to kMaxSeconds are refused: std::invalid_argument leaves the command and nothing hangs.
class Hang {
 public:
  static constexpr std::int64_t kMaxSeconds = 86400;
  Hang(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);
};
// Throws the platform's null-reference exception for zorvcore::classref::UnknownBase.
ZORV_FAULT_COMMAND_CLASS(NullRef);

// Reads a saved stack ("... (module+0xoffset)" lines, a comma after them allowed) from the file the argument
// names and prints, for each line, the frame that module and offset denote in this process ("??? <address>"
// when nothing is known about it). A line that does not end in that form is reported and skipped; a file
// larger than kMaxSymbolicateFileSize is refused with a line and not read.
ZORV_FAULT_COMMAND_CLASS(Symbolicate);
inline constexpr std::uint64_t kMaxSymbolicateFileSize = 16u * 1024 * 1024;

#undef ZORV_FAULT_COMMAND_CLASS

// Leaves `count` (the argument as ReadInteger reads it, 1 when there is none) error entries of category "fake"
// on the trail, each with a new hash under kDebugAssertHash, so that each counts as a distinct error.
class FakeTrovelError {
 public:
  FakeTrovelError(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output);
  static void ExecuteCommand(std::int32_t count);
};

}  // namespace zorvappsupport::commands
