#include <zorvcore/Assert.h>

#include <cstdio>

namespace zorvcore::debug {

bool DoSimpleAssert(const char* file, int line, const char* function, const char* condition,
                    UTF8StringView message) {
  std::fprintf(stderr, "ASSERT %s:%d %s (%s): %.*s\n", file, line, function, condition,
               static_cast<int>(message.size()), reinterpret_cast<const char*>(message.data()));
  return false;
}

bool IsDebuggerAttached() { return false; }

}  // namespace zorvcore::debug
