#pragma once
// A recursive mutex taken with a time-out and a label. When the time-out passes, the lock reports an
// assertion naming the label and the time waited, and keeps waiting: a caller never runs unlocked. The
// time-out follows the process time scale (TimeScale.h), so tests can shorten it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

namespace zorvcore::threads {

class RecursiveMutex {
 public:
  // The name only shows in time-out reports; most mutexes have none.
  explicit RecursiveMutex(const char* name = nullptr);
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  // Waits for the mutex; after every `timeoutMs` without it, reports an assertion carrying `label`
  // (0: waits without reports).
  void Lock(std::string_view label, std::uint32_t timeoutMs);
  bool TryLock();
  // Must be called by the owning thread, once per Lock.
  void Unlock();
  bool IsLockedByCurrentThread() const;

  // For std::lock_guard and std::unique_lock (no label, 60000 ms).
  void lock() { Lock({}, kDefaultTimeoutMs); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

  static constexpr std::uint32_t kDefaultTimeoutMs = 60000;

 private:
  const char* mName;
  std::recursive_timed_mutex mMutex;
  std::atomic<std::thread::id> mOwner{};  // the holder while held; written by the holder only
  std::uint32_t mDepth = 0;               // read and written by the holder only
};

// Holds `mutex` for its scope: Lock lock(mMutex, "ns::Class::Function", 60000);
class Lock {
 public:
  Lock(RecursiveMutex& mutex, std::string_view label, std::uint32_t timeoutMs) : mMutex(mutex) {
    mMutex.Lock(label, timeoutMs);
  }
  ~Lock() { mMutex.Unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  RecursiveMutex& mMutex;
};

}  // namespace zorvcore::threads
