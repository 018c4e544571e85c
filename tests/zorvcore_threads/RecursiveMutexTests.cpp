/*
 * Exercises a re-entrant mutex: who owns it, what a time-out reports and what a wrong unlock does.
 * The tests lock through the mutex itself, through a labelled scoped lock and through the standard
 * guards, and use a second thread wherever another thread's view matters. Where reports are
 * expected, an assert capture created before the mutex counts them and keeps their text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <zorvcore/Assert.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/TimeScale.h>

#include "WaitUntil.h"

namespace threads = zorvcore::threads;

namespace {

TEST(RecursiveMutex, TheOwnerMayLockAgainOthersWait) {
  threads::RecursiveMutex mutex;
  {
    threads::Lock outer(mutex, "zorvtest::Outer", 60000);
    threads::Lock inner(mutex, "zorvtest::Inner", 60000);
    EXPECT_TRUE(mutex.IsLockedByCurrentThread());
    bool otherGotIt = true;
    // The probe runs on another thread because this one already owns the mutex. The flag starts as
    // true, so the check below passes only if TryLock really answered false.
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
  }
  EXPECT_FALSE(mutex.IsLockedByCurrentThread());
  bool otherGotIt = false;
  std::thread([&] {
    otherGotIt = mutex.TryLock();
    // A successful probe has to unlock on its own thread, since ownership belongs to the thread
    // that locked.
    if (otherGotIt) mutex.Unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(RecursiveMutex, TimeOutReportsTheLabelAndKeepsWaiting) {
  zorvcore::debug::ScAssertCapture capture;
  threads::ScopedTimeScale fast(0.001);  // 60000 ms become 60 ms
  threads::RecursiveMutex mutex;
  std::atomic<bool> holderReleased{false};
  std::atomic<bool> waiterRanUnlocked{false};
  std::atomic<bool> waiterRan{false};
  mutex.Lock("zorvtest::Holder", 60000);
  std::thread waiter([&] {
    threads::Lock lock(mutex, "zorvtest::Waiter::Work", 60000);
    waiterRan = true;
    if (!holderReleased.load()) waiterRanUnlocked = true;
  });
  // The holder keeps the mutex until the waiter has reported its time-out, at least twice over.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return capture.Count() >= 2; }));
  EXPECT_FALSE(waiterRan.load());
  // The flag must be set before Unlock. In the other order the waiter could enter at once, still
  // read false and fail the test wrongly.
  holderReleased = true;
  mutex.Unlock();
  waiter.join();
  EXPECT_TRUE(waiterRan.load());
  EXPECT_FALSE(waiterRanUnlocked.load());
  EXPECT_TRUE(capture.Contains("zorvtest::Waiter::Work"));
  EXPECT_FALSE(capture.Contains("zorvtest::Holder"));
}

TEST(RecursiveMutex, UnlockWithoutOwningIsReportedAndIgnored) {
  zorvcore::debug::ScAssertCapture capture;
  threads::RecursiveMutex mutex;
  mutex.Unlock();
  EXPECT_EQ(capture.Count(), 1u);
  // The count is 1 from the unlock without an owner. The other thread's unlock makes it 2 and
  // leaves ownership here, so the last Unlock is the one that matches this Lock.
  mutex.Lock({}, 60000);
  std::thread([&] { mutex.Unlock(); }).join();
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_TRUE(mutex.IsLockedByCurrentThread());
  mutex.Unlock();
}

TEST(RecursiveMutex, WorksWithStandardLockGuards) {
  threads::RecursiveMutex mutex("zorvtest-mutex");
  std::lock_guard guard(mutex);
  std::unique_lock again(mutex);
  EXPECT_TRUE(mutex.IsLockedByCurrentThread());
}

}  // namespace
