#pragma once
// Internal to the deferred kit: its assertions report the kit's own condition texts and qualified function
// names, then go on.

#include <zorvcore/Assert.h>
#include <zorvcore/Strings.h>

// Reports `conditionText` in `function` with `message` when `failed`, and breaks when a debugger asks to.
#define TWISTED_ASSERT(failed, conditionText, function, message)                                          \
  do {                                                                                                     \
    if (failed) {                                                                                          \
      if (::zorvcore::debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, (function), (conditionText),               \
                                            ::std::string_view(message)) &&                                \
          ::zorvcore::debug::IsDebuggerAttached()) {                                                       \
        __builtin_trap();                                                                                  \
      }                                                                                                    \
    }                                                                                                      \
  } while (false)
