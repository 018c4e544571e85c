#pragma once
// SDMSystemIntegration: brings the application's analytics transport to life. It owns the transport, waits
// for four start-up gates in any order (the host's opt-out decision, the core library's "zorvcore::locale",
// the loading of the shipped data dictionaries and, only with SDK configuration keys, the SDK binding), then
// starts the transport exactly once, with logging (direct ingest, remote logger, the licensing event) or
// without. Afterwards it passes every user change to the transport, and an opt-out stops the uploads for
// good. The concentrator is flushed every 30 minutes (time scale applies), at app states 4 and 5 and at
// destruction.
//
// Contract:
// - Made with std::make_shared and started with Start() at once; only the usage-logger facade does both.
//   Every call it queues or hands out (dictionary load, main-thread check, locale, user-changed and status
//   callbacks, flush timer, app-state listener) holds it weakly: once released, or once the process ends
//   (EndAtProcessExit), none of them touches it.
// - All members are thread-safe. mMutex (recursive, labelled, 60 s) guards the gates and the decision and is
//   never held while the transport starts or stops, so a slot delivered on another thread may ask
//   UserOptedIn at any time. mStartMutex serialises the start and the later updates of the transport; no
//   slot, SDK call or assertion sink may call back into this object's gate setters while it is held.
// - The first check with every gate open decides, under mMutex, once; the transport calls follow after it.

#include <zorvcore/CallGate.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"
#include "zorvappsupport/analytics/SDMOptOut.h"
#include "zorvappsupport/analytics/SDMProverbialBit.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::analytics {

class SDMSystemIntegration : public std::enable_shared_from_this<SDMSystemIntegration> {
 public:
  struct Parameters {
    std::string mIngestAPIKey;
    std::string mIngestProject;  // non-empty: the remote logger is set up too
    SDMProverbialBit mProverbialBit = kUseAutomaticLabelling;
    std::shared_ptr<AdvancedAPIConfigurationKeys> mAdvancedAPIConfigurationKeys;  // null: no SDK
  };

  explicit SDMSystemIntegration(const Parameters& parameters);
  // Flushes the concentrator once more, then lets the transport go.
  ~SDMSystemIntegration();
  SDMSystemIntegration(const SDMSystemIntegration&) = delete;
  SDMSystemIntegration& operator=(const SDMSystemIntegration&) = delete;

  // Makes the transport and hands out the queued calls; call once, right after make_shared.
  void Start();

  // Replaces the decision. A second one of the host's is reported, unless it is an opt-out after start-up,
  // which stops the uploads for good.
  void SetOptOut(OptOut value);
  OptOut GetOptOut() const;
  // Opted in or deferred to the SDK, or "sdm.logging.always.send2" on. Reported before a decision.
  bool UserOptedIn() const;
  void SetLocaleReady();
  void SetLicensingReady(const LicenseInfo::LicenseInfoData& record);

  // Non-null from Start() on.
  SDMTransport* GetTransport() const { return mTransport.get(); }
  bool HasAdvancedAPIConfigurationKeys() const { return mAdvancedAPIConfigurationKeys != nullptr; }

  // Before the release: from now on no upload (slot or SDK) starts, and the transport is not started any
  // more. Waits for uploads in progress on other threads.
  void EndUploads();
  // The process is ending without a release: the queued calls stop (those running are waited for, at most
  // `limit`), and the events still merged or cached are dropped unsent, counted and traced by the transport.
  void EndAtProcessExit(std::chrono::milliseconds limit);

 private:
  // What the first check with every gate open decided.
  struct StartPlan {
    bool logging = false;
    bool connectIngest = false;
    bool connectConsole = false;
  };

  void CheckRequirementsAndInit();
  void StartTransport(const StartPlan& plan, const LicenseInfo::LicenseInfoData& record);
  void StartRemoteLogger(const LicenseInfo::LicenseInfoData& record, const std::string& sessionID);
  void StopLogging();
  void AsyncInitBundledDictionaries();
  void ConfigureEventConcentratorFlushing();
  void FlushAtQuit(zorvcore::appstatemanager::AppState state);
  void OnAdvancedAPIStatus(AdvancedAPIStatus status);
  // A call of `member` that does nothing once this object is gone or the process ends.
  template <typename... Args>
  auto WeakCall(void (SDMSystemIntegration::*member)(Args...));

  const SDMProverbialBit mProverbialBit;
  const std::string mIngestAPIKey;
  const std::string mIngestProject;
  std::shared_ptr<SDMTransport> mTransport;  // set by Start(), read without lock afterwards
  const std::shared_ptr<AdvancedAPIConfigurationKeys> mAdvancedAPIConfigurationKeys;
  mutable zorvcore::threads::RecursiveMutex mMutex;
  bool mLocaleReady = false;
  bool mDictionariesReady = false;
  bool mOptOutReady = false;
  bool mAdvancedAPIReady = false;
  OptOut mOptOut = OptOut::kWaitingToBeSet;
  bool mHostDecided = false;  // SetOptOut was called
  bool mStartDecided = false;  // the first start-up has been decided (and is made or being made)
  bool mLogging = false;       // started with logging and not stopped since; guarded by mStartMutex
  std::atomic<bool> mEnded{false};  // EndUploads or the end of the process: nothing starts any more
  std::recursive_mutex mStartMutex;
  // Entered by every queued call; closed when the process ends.
  zorvcore::messaging::detail::CallGate mQueuedCalls;
  zorvcore::messaging::ScopedConnection mUserChangedConnection;
  zorvcore::messaging::ScopedConnection mConsoleConnection;
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> mAppStateListener;
};

}  // namespace zorvappsupport::analytics
