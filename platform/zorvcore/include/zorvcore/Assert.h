#pragma once
// Assertions report and go on: DoSimpleAssert hands the report to the assertion sink and returns whether the
// caller should break into a debugger. It never aborts.

#include <zorvcore/Strings.h>

namespace zorvcore::debug {

// Reports a failed condition. Returns true when the caller should break (only with a debugger attached).
bool DoSimpleAssert(const char* file, int line, const char* function, const char* condition,
                    UTF8StringView message);
bool IsDebuggerAttached();

}  // namespace zorvcore::debug

// Checks `condition`; when it fails, reports `message` (anything an oUTF8StringStream takes) and goes on.
#define ZORV_ASSERT_MSG(condition, message)                                                            \
  do {                                                                                                 \
    if (!(condition)) {                                                                                \
      ::zorvcore::oUTF8StringStream zorvAssertStream_;                                                 \
      zorvAssertStream_ << message;                                                                    \
      if (::zorvcore::debug::DoSimpleAssert(__FILE__, __LINE__, __func__, #condition,                  \
                                            zorvAssertStream_.str()) &&                                \
          ::zorvcore::debug::IsDebuggerAttached()) {                                                   \
        __builtin_trap();                                                                              \
      }                                                                                                \
    }                                                                                                  \
  } while (false)
