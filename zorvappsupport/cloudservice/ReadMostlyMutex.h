#pragma once
// ReadMostlyMutex: a reader-writer lock for data read on many threads at once and written rarely. A reader
// locks one of several stripes, chosen by its thread, so that readers on different threads touch different
// cache lines; a writer locks every stripe. Meets the SharedMutex requirements (std::shared_lock,
// std::unique_lock). Not recursive; a thread must not hold both sides.

#include <array>
#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace zorvappsupport::cloudservice {

class ReadMostlyMutex {
 public:
  void lock_shared() { mStripes[ThreadStripe()].mMutex.lock_shared(); }
  void unlock_shared() { mStripes[ThreadStripe()].mMutex.unlock_shared(); }

  // Always in stripe order, so that two writers cannot deadlock.
  void lock() {
    for (Stripe& stripe : mStripes) stripe.mMutex.lock();
  }
  void unlock() {
    for (Stripe& stripe : mStripes) stripe.mMutex.unlock();
  }

 private:
  static constexpr std::size_t kStripes = 16;

  // Fixed for the life of the thread, so that unlock_shared finds the stripe lock_shared took.
  static std::size_t ThreadStripe() {
    static std::atomic<std::size_t> sNext{0};
    thread_local const std::size_t tStripe = sNext.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return tStripe;
  }

  struct alignas(64) Stripe {
    std::shared_mutex mMutex;
  };
  std::array<Stripe, kStripes> mStripes;
};

}  // namespace zorvappsupport::cloudservice
