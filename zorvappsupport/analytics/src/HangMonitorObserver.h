#pragma once
// The hang observer: while the core's hang monitor reports hangs on the trail and the event loop runs, it
// keeps one empty task queued on the main thread; when a hang of the main thread begins and the debug switch
// "CreateSpinDumpOnHang" reads exactly "true", it writes a spin dump and traces its path at level 5 on
// "zorvappsupport". Only for internal users: it subscribes to the trail at app state 3 when the user counts as
// internal (a later state 3 tries again) and unsubscribes at state 5. It logs no analytics event.
//
// Contract:
// - One process-wide registrar, "zorvappsupport::analytics::hangmonitorobserver" (flags 4, no prerequisites):
//   its init hook makes the app-state listener and the ping, its shut-down hook drops the listener.
// - HangTrailHandler runs on the receiver's serial executor, one batch at a time. Unsubscribing (state 5, or
//   the registrar's end at unload) waits for a batch being handled; a batch that arrives later is dropped, so
//   nothing calls into the registrar once it is gone.

#include <zorvcore/AppState.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/QueueOnlyOnce.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Trail.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace zorvappsupport::analytics::HangMonitor {

inline constexpr const char* kCreateSpinDumpOnHang = "CreateSpinDumpOnHang";

class HangMonitorObserverInitializerRegistrar : public zorvcore::config::InitializerRegistrar {
 public:
  HangMonitorObserverInitializerRegistrar();
  ~HangMonitorObserverInitializerRegistrar() override;

  // The main thread's empty task.
  void Ping() {}
  // Whether the trail receiver is connected.
  bool IsSubscribed() const;
  // Hang entries handled so far (read after the batch being handled, if any, has finished).
  std::uint64_t HangEntryCount() const;
  // Whether a ping waits for the main thread.
  bool IsPingPending() const;

 private:
  friend bool StartHangObserver();
  friend void OnHangObserverAppState(zorvcore::appstatemanager::AppState state);
  friend void HangTrailHandler(HangMonitorObserverInitializerRegistrar& registrar,
                               const zorvcore::debug::trovel::TrailBatch& trail);

  void Subscribe();
  void Unsubscribe();

  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> mMainThreadPing;
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> mAppStateListener;
  std::shared_ptr<zorvcore::debug::trovel::TrailReceiver> mTrailReceiver;

  // Held while a batch is handled and while the receiver is connected or dropped.
  mutable std::mutex mTrailMutex;
  zorvcore::debug::trovel::TrailChannel::ConnectionID mTrailConnection = 0;  // guarded by mTrailMutex
  std::uint64_t mHangEntryCount = 0;                                          // guarded by mTrailMutex
};

HangMonitorObserverInitializerRegistrar& GetHangMonitorObserver();

bool StartHangObserver();
void OnHangObserverAppState(zorvcore::appstatemanager::AppState state);
void HangTrailHandler(HangMonitorObserverInitializerRegistrar& registrar,
                      const zorvcore::debug::trovel::TrailBatch& trail);

}  // namespace zorvappsupport::analytics::HangMonitor
