#pragma once
// A panic: an error after which the process cannot go on. Panic writes the report (the site, every other entry
// of the dictionary as a "key: value" line, the call stack) to stderr, leaves it on the trail as an error entry
// and ends the process with std::abort, so that a crash handler still sees SIGABRT.

#include <zorvcore/Callstack.h>
#include <zorvcore/Dictionary.h>

namespace zorvcore::config {

[[noreturn]] void Panic(const utility::Dictionary& dictionary, const debug::Callstack& callstack);

}  // namespace zorvcore::config
