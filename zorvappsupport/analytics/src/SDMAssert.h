#pragma once
// Contract reports of the analytics code, named after the qualified function that makes them. A report goes
// to the core library's assertion sink and execution goes on; it breaks only when the sink asks for it and a
// debugger is attached.

#include <zorvcore/Assert.h>
#include <zorvcore/Strings.h>

#define SDM_ASSERT_FROM(function, condition, message)                                          \
  do {                                                                                         \
    if (::zorvcore::debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, function, condition, message) && \
        ::zorvcore::debug::IsDebuggerAttached()) {                                             \
      __builtin_trap();                                                                        \
    }                                                                                          \
  } while (false)
