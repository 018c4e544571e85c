#pragma once
// Crash reports and machine-exception guards.
//
// InstallCrashHandler takes over SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT for the process. When one of them
// arrives outside a guard, the handler runs on the thread that got it and:
//   1. lets only the first crashing thread go on: any other thread that crashes meanwhile waits until the first
//      has ended the process;
//   2. writes "<folder>/crash-<pid>.txt": the "signal:", "thread:" and "stack:" lines first, with nothing that
//      allocates or locks (the thread's name comes from storage made when the thread was named), so a crash
//      inside the allocator is reported too; then it calls the crash attribution function on the crashing
//      thread, then writes that thread's crash contexts (innermost first) and the last trail entries;
//   3. ends the process by the same signal, with its default action (the exit status shows the signal).
// The report, line by line:
//   signal: SIGSEGV 11
//   thread: <the full name the platform keeps for the thread>
//   stack:
//     #0 (<module file name>+0x<offset>)        one line per frame, innermost first
//   context 1:                                   for each crash context, innermost first
//     <key>: <value>
//   trail:
//     <one line per entry: its sequence number, level, category, name, message and value, or, without name
//     and message, the function that left it>    the last 20 entries at most
// Only the frame lines end with ")": other texts are kept on one line and get a ";" where they would end so.
//
// The attribution function and the contexts run inside the handler and may allocate; a crash inside the
// allocator can therefore block them. A watchdog thread made at install time ends the process by the signal
// when the report is not done within the report time-out, so a crash never turns into a hang (the report then
// stops where it was). The watchdog does not survive fork(): a forked child should install again.
//
// The handler runs on an alternate signal stack on the thread that installed it (InstallCrashHandler gives that
// thread one) and on any thread that has one of its own; elsewhere on the crashing thread's stack, so a stack
// overflow there ends the process by SIGSEGV without a report.
//
// Machine-exception guards (GuardMachineExceptions) catch SIGSEGV, SIGBUS, SIGILL and SIGFPE of their own
// thread; they work with or without InstallCrashHandler (they install the signal handlers they need).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <zorvcore/Dictionary.h>

namespace zorvcore::debug {

// Installs the crash handler; reports go to `folder` (made when missing). Returns false when the folder cannot
// be made or written to: the handler is installed all the same, and crashes then end the process without a
// report. May be called again (a later folder replaces the earlier one). `reportTimeout` bounds the time the
// handler may take before the process is ended by the signal regardless.
bool InstallCrashHandler(const std::filesystem::path& folder,
                         std::chrono::milliseconds reportTimeout = std::chrono::seconds(10));

// The path of the report a crash of this process would write now; empty when none would be written.
std::filesystem::path CrashReportPath();

// Adds what the platform knows about the calling thread and process: the process id, the thread's id and full
// name, the program's file name (under kDebugModule) and the current system time (under kDebugTimestamp).
void AddDebugInformation(utility::Dictionary& dictionary);

namespace detail {

// A function that fills a crash context's dictionary; called by the crash handler on the crashing thread.
using CrashContextFunction = std::function<void(utility::Dictionary&)>;

// The calling thread's crash contexts form a stack: Push adds one, Pop removes the one pushed last (nothing
// when there is none). A crash report holds the contexts live at the time of the crash, innermost first.
void PushCrashContextForCurrentThread(CrashContextFunction function);
void PopCrashContextForCurrentThread();
// How many contexts the calling thread has pushed and not popped.
std::size_t CrashContextDepthForCurrentThread();
// Calls each live context of the calling thread with a fresh dictionary, innermost first.
void VisitCrashContextsForCurrentThread(const std::function<void(const utility::Dictionary&)>& visit);

}  // namespace detail
}  // namespace zorvcore::debug

namespace zorvcore::config {

// The function the crash handler calls on the crashing thread before it writes the contexts and the trail
// (for instance to leave a trail entry that names the thread). Replaces the one installed before; an empty
// function removes it. An installed function is never destroyed (a crash may be running it).
void InstallCrashAttributionFunction(std::function<void()> function);
// Calls the installed function, if any, on the calling thread; returns whether there was one.
bool CallCrashAttributionFunction();

}  // namespace zorvcore::config

namespace zorvcore::utility::exceptions {

// Machine-exception codes: what a guard's filter is told about the fault.
inline constexpr std::uint32_t kMachineExceptionAccessViolation = 0xC0000005u;  // SIGSEGV, SIGBUS
inline constexpr std::uint32_t kMachineExceptionIllegalInstruction = 0xC000001Du;  // SIGILL
inline constexpr std::uint32_t kMachineExceptionIntegerDivideByZero = 0xC0000094u;  // SIGFPE

// A filter's answers.
inline constexpr int kMachineExceptionContinueSearch = 0;  // not handled: the fault is a crash
inline constexpr int kMachineExceptionExecuteHandler = 1;  // handled: the guard returns

// The machine exception code of a signal, 0 for one that is not a machine exception.
std::uint32_t MachineExceptionCodeOfSignal(int signal);

// The platform's filter for guarded faults: reports the exception (its code, the site) as a failed assertion,
// which leaves it on the trail too, and answers kMachineExceptionExecuteHandler; with `crashAfterReport` it
// answers kMachineExceptionContinueSearch instead, so that the fault goes on to the crash handler.
int InternalHiddenFilterWindowsSEHException(std::uint32_t code, bool crashAfterReport, const char* file, int line,
                                            const char* function);

using MachineExceptionFilter = std::function<int(std::uint32_t code)>;

// Runs `body` on the calling thread. When a machine exception happens on this thread inside it (nested guards:
// the innermost), `filter` is called, inside the signal handler, with its code; when it answers
// kMachineExceptionExecuteHandler the body is abandoned (its frames are left without running destructors, as
// with longjmp) and this returns false; any other answer makes the fault a crash. Returns true when the body
// ran to its end. An exception thrown by the body passes through.
bool GuardMachineExceptions(const std::function<void()>& body, const MachineExceptionFilter& filter);

}  // namespace zorvcore::utility::exceptions
