/*
 * Runs a function so that a machine fault inside it can end as a false result instead of the end
 * of the process. GuardMachineExceptions links a frame on its own stack into the chain of guards,
 * from which the signal handler takes the filter and the point to resume at. The rest translates
 * signals into exception codes and offers a filter body that reports the fault as an assertion and
 * chooses whether it counts as handled.
 */
#include <zorvcore/CrashHandler.h>

#include <signal.h>

#include <cstdio>
#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>

#include "CrashSignals.h"

namespace zorvcore::utility::exceptions {
namespace {

const char* DescribeCode(std::uint32_t code) {
  switch (code) {
    case kMachineExceptionAccessViolation: return "access violation";
    case kMachineExceptionIllegalInstruction: return "illegal instruction";
    case kMachineExceptionIntegerDivideByZero: return "arithmetic fault";
    default: return "machine exception";
  }
}

}  // namespace

std::uint32_t MachineExceptionCodeOfSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return kMachineExceptionAccessViolation;
    case SIGILL: return kMachineExceptionIllegalInstruction;
    case SIGFPE: return kMachineExceptionIntegerDivideByZero;
    // 0 tells the caller that the signal has no machine exception code.
    default: return 0;
  }
}

int InternalHiddenFilterWindowsSEHException(std::uint32_t code, bool crashAfterReport, const char* file, int line,
                                            const char* function) {
  char condition[96];
  // A code of 0x1f is written as 0x0000001f; the text has 35 characters at this fixed width and
  // fits the buffer.
  std::snprintf(condition, sizeof condition, "machine exception 0x%08x caught", code);
  debug::AssertReport report;
  report.file = file != nullptr ? file : "";
  report.line = line;
  report.function = function != nullptr ? function : "";
  report.condition = condition;
  report.message = Std8ToUTF8String(std::string(DescribeCode(code)) +
                                    (crashAfterReport ? ", not handled" : ", handled by the guard"));
  report.callstack = debug::GenerateCallstack(debug::GetDefaultCallstackDepth());
  debug::ReportAssert(report);
  // Continuing the search leaves the fault unhandled after the report; executing the handler lets
  // the guarded call return.
  return crashAfterReport ? kMachineExceptionContinueSearch : kMachineExceptionExecuteHandler;
}

bool GuardMachineExceptions(const std::function<void()>& body, const MachineExceptionFilter& filter) {
  debug::crash::EnsureSignalHandlers();
  debug::crash::GuardFrame frame;
  frame.filter = &filter;
  frame.outer = debug::crash::CurrentGuard();
  // The second argument saves the signal mask too. Without it, a jump out of the handler would
  // leave the signal blocked for this thread.
  if (::sigsetjmp(frame.resume, 1) != 0) {
    // Back from the signal handler, whose filter handled the fault (it took this guard off already).
    debug::crash::CurrentGuard() = frame.outer;
    return false;
  }
  // Linked only after sigsetjmp has filled the resume point, so the handler cannot find a frame it
  // is unable to jump to.
  debug::crash::CurrentGuard() = &frame;
  try {
    body();
  } catch (...) {
    // C++ exceptions pass through, but the frame must be unlinked before it goes out of scope.
    debug::crash::CurrentGuard() = frame.outer;
    throw;
  }
  debug::crash::CurrentGuard() = frame.outer;
  return true;
}

}  // namespace zorvcore::utility::exceptions
