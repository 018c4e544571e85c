#include <zorvcore/ThreadName.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zorvcore::threads {
namespace {
// Readers reach the name through the initial-exec pointer, which reading never allocates. Its storage is made
// on the thread's first naming (which registers its destructor): a thread that was never named touches
// nothing that allocates, so the crash handler can read the name of a thread that crashed inside the allocator.
__attribute__((tls_model("initial-exec"))) thread_local const std::string* tName = nullptr;

struct NameStorage {
  NameStorage() { tName = &text; }
  ~NameStorage() { tName = nullptr; }
  std::string text;
};
thread_local NameStorage tNameStorage;  // touched by SetCurrentThreadName only
// Initial-exec storage: this library loads with the process, and the id is read on every audited call.
__attribute__((tls_model("initial-exec"))) thread_local std::uint32_t tThreadID = 0;
}  // namespace

void SetCurrentThreadName(const std::string& name) {
  tNameStorage.text = name;
  // The kernel keeps at most 15 bytes and a terminating zero.
  const std::string shortName = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), shortName.c_str());
}

std::string GetCurrentThreadName() {
  if (tName != nullptr && !tName->empty()) return *tName;
  char buffer[16] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

std::size_t CopyCurrentThreadName(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  std::size_t length = 0;
  if (tName != nullptr && !tName->empty()) {
    length = std::min(tName->size(), size - 1);
    std::memcpy(buffer, tName->data(), length);
  } else if (::pthread_getname_np(::pthread_self(), buffer, size) == 0) {
    length = std::strlen(buffer);
  }
  buffer[length] = '\0';
  return length;
}

std::uint32_t GetCurrentThreadID() {
  if (tThreadID == 0) tThreadID = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return tThreadID;
}

}  // namespace zorvcore::threads
