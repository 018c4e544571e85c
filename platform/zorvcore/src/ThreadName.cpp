#include <zorvcore/ThreadName.h>

#include <pthread.h>

namespace zorvcore::threads {
namespace {
thread_local std::string tThreadName;
}

void SetCurrentThreadName(const std::string& name) {
  tThreadName = name;
  // The kernel keeps at most 15 bytes and a terminating zero.
  const std::string shortName = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), shortName.c_str());
}

std::string GetCurrentThreadName() {
  if (!tThreadName.empty()) return tThreadName;
  char buffer[16] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace zorvcore::threads
