#pragma once
// Ends the process at once: one line "fail-fast: code 0x<code>" to stderr, then SIGABRT with its default action
// (no signal handler, no exit function, no static destructor runs). Safe to call from any thread, also from a
// signal handler.

#include <cstdint>

namespace zorvcore::debug {

[[noreturn]] void FailFast(std::uint32_t code);

// Ends the process by `signal` with its default action, from whichever thread calls it (the handler is reset
// and the signal unblocked first); _exit(128 + signal) should even that be refused. Safe in a signal handler.
[[noreturn]] void EndProcessBySignal(int signal);

}  // namespace zorvcore::debug
