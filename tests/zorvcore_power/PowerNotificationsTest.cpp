// Power notices: registration, delivery on the notice thread in order, withdrawal.
#include <gtest/gtest.h>

#include <zorvcore/PowerNotifications.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace zorvcore::power {
namespace {

// What one registration received.
struct Recipient {
  // Held while the callback records and while Types copies, as the two run on different threads.
  std::mutex mutex;
  std::vector<std::uint32_t> types;
  std::vector<void*> settings;
  // Thread of the latest call; each call overwrites it.
  std::thread::id thread;
  PowerNotificationHandle self = nullptr;  // withdrawn from inside the callback on notice 99

  // Returns a copy made under the lock, so a test can poll it while the notice thread still
  // appends.
  std::vector<std::uint32_t> Types() {
    std::lock_guard<std::mutex> lock(mutex);
    return types;
  }
  // Finds its Recipient through context, the pointer given in SubscribeParameters, since a plain
  // function pointer carries no object.
  static std::uint32_t Callback(void* context, std::uint32_t type, void* setting) {
    auto* recipient = static_cast<Recipient*>(context);
    {
      std::lock_guard<std::mutex> lock(recipient->mutex);
      recipient->types.push_back(type);
      recipient->settings.push_back(setting);
      recipient->thread = std::this_thread::get_id();
    }
    // Runs after the block above has freed the mutex. Withdrawing from inside the callback must
    // not wait for the call in progress, because that is this very call and it would never end.
    if (type == 99 && recipient->self) {
      EXPECT_TRUE(UnregisterSuspendResumeNotification(recipient->self));
    }
    return 0;
  }
};

// Each refusal gives a null handle and leaves nothing registered, which the last post shows by
// finding no listener.
TEST(PowerNotifications, RefusesWhatIsNoCallbackRegistration) {
  Recipient recipient;
  const SubscribeParameters parameters{Recipient::Callback, &recipient};
  const SubscribeParameters noCallback{nullptr, &recipient};
  EXPECT_EQ(RegisterSuspendResumeNotification(nullptr, kDeviceNotifyCallback), nullptr);
  EXPECT_EQ(RegisterSuspendResumeNotification(&noCallback, kDeviceNotifyCallback), nullptr);
  // The parameters are good here; 0 and 1 are refused because they are not kDeviceNotifyCallback.
  EXPECT_EQ(RegisterSuspendResumeNotification(&parameters, 0), nullptr);
  EXPECT_EQ(RegisterSuspendResumeNotification(&parameters, 1), nullptr);
  EXPECT_FALSE(UnregisterSuspendResumeNotification(nullptr));
  EXPECT_FALSE(PostPowerNotice(kPowerNoticeSuspend));  // nobody listens
}

TEST(PowerNotifications, EveryRecipientGetsEveryNoticeInOrderOnTheNoticeThread) {
  Recipient first;
  Recipient second;
  const SubscribeParameters firstParameters{Recipient::Callback, &first};
  const SubscribeParameters secondParameters{Recipient::Callback, &second};
  const auto firstHandle = RegisterSuspendResumeNotification(&firstParameters, kDeviceNotifyCallback);
  const auto secondHandle = RegisterSuspendResumeNotification(&secondParameters, kDeviceNotifyCallback);
  ASSERT_NE(firstHandle, nullptr);
  ASSERT_NE(secondHandle, nullptr);
  // The bare numbers 4 and 18 stand beside the named notices to show that a type is passed on
  // unchanged, whether or not it has a name here.
  const std::vector<std::uint32_t> posted = {kPowerNoticeSuspend, kPowerNoticeResumeSuspend,
                                             kPowerNoticeResumeAutomatic, kPowerNoticeStatusChange, 4, 18};
  for (const auto type : posted) EXPECT_TRUE(PostPowerNotice(type));
  // PostPowerNotice does not wait for delivery, so the test polls until both recipients have all
  // six notices.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return first.Types().size() == posted.size() &&
                                               second.Types().size() == posted.size(); }));
  // Comparing the whole vectors checks order as well as number.
  EXPECT_EQ(first.Types(), posted);
  EXPECT_EQ(second.Types(), posted);
  EXPECT_NE(first.thread, std::this_thread::get_id());
  EXPECT_EQ(first.settings, std::vector<void*>(posted.size(), nullptr));
  EXPECT_TRUE(UnregisterSuspendResumeNotification(firstHandle));
  // A handle works once: the second withdrawal finds nothing and returns false.
  EXPECT_FALSE(UnregisterSuspendResumeNotification(firstHandle));
  EXPECT_TRUE(UnregisterSuspendResumeNotification(secondHandle));
}

TEST(PowerNotifications, NoCallAfterWithdrawalAndACallInProgressIsWaitedFor) {
  // A callback that stops halfway until the test sets release, so that a withdrawal can start
  // while a call is surely in progress.
  struct Blocking {
    std::mutex mutex;
    std::condition_variable changed;
    // entered and release are used under the mutex and announced through changed. calls and
    // returned are atomic because other threads read them without it.
    bool entered = false;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    static std::uint32_t Callback(void* context, std::uint32_t, void*) {
      auto* self = static_cast<Blocking*>(context);
      std::unique_lock<std::mutex> lock(self->mutex);
      self->entered = true;
      self->changed.notify_all();
      // The wait frees the mutex while it sleeps, which lets the test look at entered and set
      // release.
      self->changed.wait(lock, [&] { return self->release; });
      ++self->calls;
      self->returned = true;
      return 0;
    }
  } blocking;
  const SubscribeParameters parameters{Blocking::Callback, &blocking};
  const auto handle = RegisterSuspendResumeNotification(&parameters, kDeviceNotifyCallback);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(PostPowerNotice(kPowerNoticeSuspend));
  {
    std::unique_lock<std::mutex> lock(blocking.mutex);
    // Waits until the callback is really inside. A withdrawal before that might find no call to
    // wait for, and the test would prove nothing.
    ASSERT_TRUE(blocking.changed.wait_for(lock, zorvtest::kWaitLimit, [&] { return blocking.entered; }));
  }
  std::atomic<bool> withdrawn{false};
  // The withdrawal blocks, so it gets its own thread; the test thread must stay free to set
  // release.
  std::thread withdrawing([&] {
    EXPECT_TRUE(UnregisterSuspendResumeNotification(handle));
    EXPECT_TRUE(blocking.returned.load());  // it waited for the call in progress
    withdrawn = true;
  });
  // A notice posted now finds the registration gone or is delivered after the withdrawal: never called.
  PostPowerNotice(kPowerNoticeResumeAutomatic);
  // Gives the withdrawal 50 ms in which to return too early. The callback is still held, so
  // withdrawn must still be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(withdrawn.load());
  {
    std::lock_guard<std::mutex> lock(blocking.mutex);
    blocking.release = true;
  }
  blocking.changed.notify_all();
  withdrawing.join();
  EXPECT_TRUE(withdrawn.load());
  // Anything still queued runs without reaching the withdrawn callback.
  Recipient marker;
  const SubscribeParameters markerParameters{Recipient::Callback, &marker};
  const auto markerHandle = RegisterSuspendResumeNotification(&markerParameters, kDeviceNotifyCallback);
  ASSERT_TRUE(PostPowerNotice(kPowerNoticeStatusChange));
  // Notices are handled in the order they were posted. Once marker has this one, the earlier
  // kPowerNoticeResumeAutomatic is done with, and calls staying at 1 shows that it never reached
  // the withdrawn callback.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return !marker.Types().empty(); }));
  EXPECT_EQ(blocking.calls.load(), 1);
  UnregisterSuspendResumeNotification(markerHandle);
}

TEST(PowerNotifications, ACallbackMayWithdrawItself) {
  Recipient recipient;
  // Stays registered to show when both notices have been handled; recipient stops after 99 and
  // could not tell.
  Recipient witness;
  const SubscribeParameters parameters{Recipient::Callback, &recipient};
  const SubscribeParameters witnessParameters{Recipient::Callback, &witness};
  // Set before the first post, because the callback reads self when notice 99 arrives.
  recipient.self = RegisterSuspendResumeNotification(&parameters, kDeviceNotifyCallback);
  const auto witnessHandle = RegisterSuspendResumeNotification(&witnessParameters, kDeviceNotifyCallback);
  ASSERT_NE(recipient.self, nullptr);
  ASSERT_TRUE(PostPowerNotice(99));
  ASSERT_TRUE(PostPowerNotice(kPowerNoticeSuspend));
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return witness.Types().size() == 2; }));
  EXPECT_EQ(witness.Types(), (std::vector<std::uint32_t>{99, kPowerNoticeSuspend}));
  // Only 99 is there: the notice posted after it no longer reaches the withdrawn callback.
  EXPECT_EQ(recipient.Types(), std::vector<std::uint32_t>{99});
  EXPECT_TRUE(UnregisterSuspendResumeNotification(witnessHandle));
}

}  // namespace
}  // namespace zorvcore::power
