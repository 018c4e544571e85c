#pragma once
// What the crash handler and the machine-exception guards share: the signal handlers and the calling thread's
// innermost guard.

#include <setjmp.h>

#include <zorvcore/CrashHandler.h>

namespace zorvcore::debug::crash {

struct GuardFrame {
  sigjmp_buf resume;
  const utility::exceptions::MachineExceptionFilter* filter = nullptr;
  GuardFrame* outer = nullptr;
};

// The calling thread's innermost guard, null outside every guard. Reading it never allocates.
GuardFrame*& CurrentGuard();

// Installs the handlers of the crash signals once per process (later calls do nothing).
void EnsureSignalHandlers();

}  // namespace zorvcore::debug::crash
