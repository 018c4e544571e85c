#pragma once
// Spin dumps: the stack of every thread of the process at one moment, written to a text file for diagnosis
// of hangs.
//
// Contract:
// - CreateSpindump asks each thread of the process (as /proc/self/task lists them) with a real-time signal to
//   record its own stack, waits at most `answerLimit` for the answers, and writes one section per thread to a
//   new file in the dumps folder (the debug-database entry kSpindumpFolderSetting, else kPrefs/"SpinDumps",
//   made when missing). Returns the file's path; empty when the file could not be written.
// - A section holds the thread's id, its name and one description per frame, innermost first; a thread that
//   did not answer in time (it blocks the signal, or is stopped) and one that ended before it was asked are
//   listed as such. The calling thread records its own stack without a signal.
// - Stacks are taken by walking frame records: frames of code built without frame pointers are missing, and
//   nothing is read outside the thread's own stack mapping. The signal handler only stores return addresses
//   in preallocated slots (async-signal-safe); every description is made afterwards on the calling thread.
// - The signal is handled with SA_RESTART, but a call that the kernel never restarts (poll, epoll_wait, a
//   sleep) returns EINTR to an interrupted thread, as for any signal.
// - Under ThreadSanitizer a thread answers only when it next reaches a call the sanitizer intercepts: one that
//   spins without calls is listed as not answering.
// - Any thread may call it; dumps are made one at a time. It never raises.

#include <chrono>
#include <string_view>

#include <zorvcore/Strings.h>

namespace zorvcore::debug {

inline constexpr std::string_view kSpindumpFolderSetting = "zorvcore.spindump.folder";
inline constexpr std::chrono::milliseconds kSpindumpAnswerLimit{1000};

UTF8String CreateSpindump(std::chrono::milliseconds answerLimit = kSpindumpAnswerLimit);

}  // namespace zorvcore::debug
