#pragma once
// Ends the process at once: one line "fail-fast: code 0x<code>" to stderr, then SIGABRT with its default action
// (no signal handler, no exit function, no static destructor runs). Safe to call from any thread, also from a
// signal handler.

#include <cstdint>

namespace zorvcore::debug {

[[noreturn]] void FailFast(std::uint32_t code);

}  // namespace zorvcore::debug
