#include "CallbackExecutor.h"

#include <mutex>

#include <zorvcore/Executors.h>

namespace zorvnet {
namespace {

constexpr std::size_t kCallbackThreads = 4;

struct Slot {
  std::mutex mMutex;
  zorvcore::threads::AsyncExecutorRef mExecutor;
};

// Never destroyed, so that it outlives every static that shuts it down at exit (the global processor's slot does).
Slot& GetSlot() {
  static Slot* const sSlot = new Slot;
  return *sSlot;
}

}  // namespace

zorvcore::threads::AsyncExecutorRef GetCallbackExecutor() {
  Slot& slot = GetSlot();
  std::lock_guard lock(slot.mMutex);
  if (!slot.mExecutor) {
    slot.mExecutor = zorvcore::threads::CreateThreadPoolExecutor("zorvnet-cb", kCallbackThreads,
                                                                 zorvcore::threads::OnShutdown::kDrainQueued);
  }
  return slot.mExecutor;
}

void ShutdownCallbackExecutor() {
  zorvcore::threads::AsyncExecutorRef executor;
  {
    Slot& slot = GetSlot();
    std::lock_guard lock(slot.mMutex);
    executor.swap(slot.mExecutor);
  }
  if (executor) executor->Shutdown();
}

}  // namespace zorvnet
