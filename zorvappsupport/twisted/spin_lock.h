#pragma once
// spin_lock: the deferred's inner lock, for the short sections that operations and walks make under it (field
// reads and writes, the copy of a pending entry list); none of them takes another lock. A waiter spins
// briefly, then yields, in case the holder has lost its processor. Satisfies the standard's Lockable.

#include <atomic>
#include <thread>

namespace twisted {

class spin_lock {
 public:
  void lock() noexcept {
    for (unsigned spins = 0; mLocked.exchange(true, std::memory_order_acquire);) {
      while (mLocked.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() noexcept { mLocked.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> mLocked{false};
};

}  // namespace twisted
