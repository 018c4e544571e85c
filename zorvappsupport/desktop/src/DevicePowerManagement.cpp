// The registrar "zorvappsupport::analytics::devicepowermanagement": turns the system's suspend and automatic-resume
// notices into the app states "will-sleep-state" (12) and "did-wake-up-state" (13), set on the main thread, so
// that every component following the app state learns of them. A second suspend before the resume, a resume
// without a suspend and every other notice change nothing.
#include <atomic>

#include <zorvcore/AppState.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/PowerNotifications.h>

namespace zorvappsupport::desktop {
namespace {

namespace appstatemanager = zorvcore::appstatemanager;
namespace power = zorvcore::power;

// Whether a suspend was passed on without its resume. Only the notice thread touches it.
std::atomic<bool> sAsleep{false};

void SetStateOnMainThread(appstatemanager::AppState state) {
  zorvcore::threads::CallFromMainThread([state] { appstatemanager::SetState(state); },
                                        std::chrono::milliseconds(0), true);
}

std::uint32_t OnPowerBroadcast(void*, std::uint32_t type, void*) {
  if (type == power::kPowerNoticeSuspend) {
    if (!sAsleep.exchange(true)) SetStateOnMainThread(appstatemanager::kWillSleep);
  } else if (type == power::kPowerNoticeResumeAutomatic) {
    if (sAsleep.exchange(false)) SetStateOnMainThread(appstatemanager::kDidWakeUp);
  }
  return 0;
}

class DevicePowerManagementInitializerRegistrar : public zorvcore::config::InitializerRegistrar {
 public:
  DevicePowerManagementInitializerRegistrar()
      : InitializerRegistrar(
            "zorvappsupport::analytics::devicepowermanagement", 2, [this] { return Register(); },
            [this] { Unregister(); }, {}) {}

 private:
  // A registration the system refuses is not reported: no notice will come.
  bool Register() {
    mSubscription.callback = OnPowerBroadcast;
    mSubscription.context = this;
    mRegistration = power::RegisterSuspendResumeNotification(&mSubscription, power::kDeviceNotifyCallback);
    return true;
  }
  void Unregister() {
    power::UnregisterSuspendResumeNotification(mRegistration);
    mRegistration = nullptr;
  }

  power::PowerNotificationHandle mRegistration = nullptr;
  power::SubscribeParameters mSubscription;
};

const DevicePowerManagementInitializerRegistrar sDevicePowerManagementRegistrar;

}  // namespace
}  // namespace zorvappsupport::desktop
