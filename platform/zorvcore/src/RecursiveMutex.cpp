#include <zorvcore/RecursiveMutex.h>

#include <algorithm>
#include <chrono>

#include <zorvcore/Assert.h>
#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {

RecursiveMutex::RecursiveMutex(const char* name) : mName(name) {}

RecursiveMutex::~RecursiveMutex() {
  ZORV_ASSERT_MSG(mOwner.load() == std::thread::id(), "RecursiveMutex destroyed while locked");
}

void RecursiveMutex::Lock(std::string_view label, std::uint32_t timeoutMs) {
  if (!mMutex.try_lock()) {
    if (timeoutMs == 0) {
      mMutex.lock();
    } else {
      // Never shorter than a millisecond, so that a tiny time scale cannot turn the wait into a stream of reports.
      const std::chrono::nanoseconds timeout = std::max<std::chrono::nanoseconds>(ScaleMilliseconds(std::chrono::milliseconds(timeoutMs)),
                                                                                  std::chrono::milliseconds(1));
      auto waited = std::chrono::nanoseconds::zero();
      // A system-clock deadline waits in pthread_mutex_timedlock, which the thread sanitizer understands; a
      // clock jump only moves the moment of the report, the wait goes on either way.
      while (!mMutex.try_lock_until(std::chrono::system_clock::now() + timeout)) {
        waited += timeout;
        ZORV_ASSERT_MSG(false, "RecursiveMutex" << (mName ? " " : "") << (mName ? mName : "")
                                   << ": lock not acquired after "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                                   << " ms, still waiting; label: " << (label.empty() ? "(none)" : label));
      }
    }
  }
  mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++mDepth;
}

bool RecursiveMutex::TryLock() {
  if (!mMutex.try_lock()) return false;
  mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++mDepth;
  return true;
}

void RecursiveMutex::Unlock() {
  if (!IsLockedByCurrentThread()) {
    ZORV_ASSERT_MSG(false, "RecursiveMutex unlocked by a thread that does not hold it");
    return;
  }
  if (--mDepth == 0) mOwner.store(std::thread::id(), std::memory_order_relaxed);
  mMutex.unlock();
}

bool RecursiveMutex::IsLockedByCurrentThread() const {
  // Only the holder ever stores its own id, so a match cannot be stale.
  return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace zorvcore::threads
