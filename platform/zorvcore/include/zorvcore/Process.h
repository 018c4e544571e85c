#pragma once
// Processes: the current process's id, and starting another program.
//
// LaunchProcess starts `executable` directly (posix_spawn, never through a shell), with argv[0] the
// executable's path and one argv element per argument, unchanged: blanks and quotes are not interpreted.
// The new process inherits the environment and no descriptor beyond standard input, output and error; its
// signal mask and dispositions are reset.
// - Returns true once the program runs; false (nothing started) when the executable cannot be run (missing,
//   not executable, not a program) or the process cannot be made.
// - With `ownSession` the program gets a session and process group of its own (setsid), so that signals to
//   the caller's terminal or group do not reach it and it outlives the caller.
// - The child is always reaped, so that it never lingers as a zombie: its end is polled on the IO-bound
//   executor, and `onExit` (when given) runs there once with its exit status (the signal number plus 128 when
//   a signal ended it). A child still running when the executors shut down is left to the system, which
//   reaps it once this process has ended; `onExit` is then never called.
// - Thread-safe; returns without waiting for the program.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <zorvcore/Strings.h>

namespace zorvcore::threads {

std::uint32_t GetCurrentProcessID();

}  // namespace zorvcore::threads

namespace zorvcore::utility {

// How the started program is presented to the user. This platform has only the default.
enum LaunchPreference : int { kLaunchPreferenceDefault = 0 };

bool LaunchProcess(std::u16string_view executable, const std::vector<UTF16String>& arguments, bool ownSession,
                   LaunchPreference preference, std::function<void(int)> onExit);

}  // namespace zorvcore::utility
