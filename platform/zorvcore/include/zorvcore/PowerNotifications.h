#pragma once
// Suspend and resume notices of the machine. A component registers a callback with its context; every notice
// posted from then on reaches it on the platform's power-notice thread (one thread, so notices arrive one at a
// time and in the order posted), until the registration is withdrawn.
//
// Where notices come from: this platform has no source of its own here (the session manager's announcements of
// sleep are not read); the host posts notices (zorvhost turns SIGUSR1 into kPowerNoticeSuspend and SIGUSR2 into
// kPowerNoticeResumeAutomatic) and tests post them with PostPowerNotice.
//
// Contract:
// - Any function may be called from any thread. The parameters passed to RegisterSuspendResumeNotification
//   must stay valid until the registration is withdrawn; the callback's answer is not used.
// - After UnregisterSuspendResumeNotification returns, the callback is not called again; a call in progress on
//   the notice thread is waited for, unless the callback itself withdraws its registration.
// - A callback that throws is reported as an assertion; the other callbacks still get the notice.

#include <cstdint>

namespace zorvcore::power {

// Notice types.
constexpr std::uint32_t kPowerNoticeStatusChange = 10;      // the power status changed (battery, mains)
constexpr std::uint32_t kPowerNoticeSuspend = 4;            // the machine is about to suspend
constexpr std::uint32_t kPowerNoticeResumeSuspend = 7;      // resumed after user input
constexpr std::uint32_t kPowerNoticeResumeAutomatic = 18;   // resumed (always sent on a resume)

// The recipient kind of RegisterSuspendResumeNotification: a callback with its context. Other kinds are
// refused.
constexpr std::uint32_t kDeviceNotifyCallback = 2;

// (context, notice type, setting): setting is always null here.
using PowerNotificationCallback = std::uint32_t (*)(void* context, std::uint32_t type, void* setting);

struct SubscribeParameters {
  PowerNotificationCallback callback = nullptr;
  void* context = nullptr;
};

struct PowerNotificationRegistration;
using PowerNotificationHandle = PowerNotificationRegistration*;

// Null for null parameters, a missing callback or flags other than kDeviceNotifyCallback.
PowerNotificationHandle RegisterSuspendResumeNotification(const SubscribeParameters* parameters, std::uint32_t flags);
// False for a null or unknown handle (also one withdrawn before).
bool UnregisterSuspendResumeNotification(PowerNotificationHandle handle);

// Queues a notice for every registration made so far. Returns false when no registration exists (the notice
// is dropped).
bool PostPowerNotice(std::uint32_t type);

}  // namespace zorvcore::power
