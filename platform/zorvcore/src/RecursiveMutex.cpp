#include <zorvcore/RecursiveMutex.h>

#include <algorithm>
#include <chrono>

#include <zorvcore/Assert.h>
#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {

RecursiveMutex::RecursiveMutex(const char* name) : mName(name) {}

RecursiveMutex::~RecursiveMutex() {
  ZORV_ASSERT_MSG(mDepth == 0, "RecursiveMutex destroyed while locked");
}

void RecursiveMutex::Lock(std::string_view label, std::uint32_t timeoutMs) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mMutex);
  if (mOwner == self) {
    ++mDepth;
    return;
  }
  if (timeoutMs == 0) {
    mReleased.wait(lock, [&] { return mDepth == 0; });
  }
  // Never shorter than a millisecond, so that a tiny time scale cannot turn the wait into a stream of reports.
  const std::chrono::nanoseconds timeout = std::max<std::chrono::nanoseconds>(ScaleMilliseconds(timeoutMs),
                                                                              std::chrono::milliseconds(1));
  auto waited = std::chrono::nanoseconds::zero();
  while (!mReleased.wait_for(lock, timeout, [&] { return mDepth == 0; })) {
    waited += timeout;
    lock.unlock();  // the report may take locks of its own
    ZORV_ASSERT_MSG(false, "RecursiveMutex" << (mName ? " " : "") << (mName ? mName : "")
                               << ": lock not acquired after "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                               << " ms, still waiting; label: " << (label.empty() ? "(none)" : label));
    lock.lock();
  }
  mOwner = self;
  mDepth = 1;
}

bool RecursiveMutex::TryLock() {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(mMutex);
  if (mDepth != 0 && mOwner != self) return false;
  mOwner = self;
  ++mDepth;
  return true;
}

void RecursiveMutex::Unlock() {
  {
    std::lock_guard lock(mMutex);
    if (mDepth != 0 && mOwner == std::this_thread::get_id()) {
      if (--mDepth == 0) {
        mOwner = std::thread::id();
        // Notified under the lock: a thread that takes the mutex next may destroy it at once.
        mReleased.notify_one();
      }
      return;
    }
  }
  ZORV_ASSERT_MSG(false, "RecursiveMutex unlocked by a thread that does not hold it");
}

bool RecursiveMutex::IsLockedByCurrentThread() const {
  std::lock_guard lock(mMutex);
  return mDepth != 0 && mOwner == std::this_thread::get_id();
}

}  // namespace zorvcore::threads
