// Entry of every ctest binary: googletest's main, run with the platform's test controls in place.
#include <gtest/gtest.h>

#include "TestEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zorvtest::TestEnvironment environment;
  return RUN_ALL_TESTS();
}

// ThreadSanitizer does not see the synchronization inside libraries that were not built with it:
// - the Debian cpp-httplib library (the local test server's worker threads);
// - libstdc++ counting the references of an exception and of its message: when futures share a failure and a
//   worker drops the last reference after a test thread read the failure through its own, the free looks
//   unordered with that read.
// And the platform's crash handler calls the attribution function, crash contexts and guard filters inside
// the signal handler, where they allocate: a best effort by design, bounded by its watchdog.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n"
         "race:std::__exception_ptr::exception_ptr::_M_release\n"
         "race:std::runtime_error::~runtime_error\n"
         "signal:OnCrashSignal\n";
}

// LeakSanitizer runs while the pools' threads still live: the per-thread random state that libcrypto keeps
// for a pool thread that made a Guid is freed only when that thread ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
