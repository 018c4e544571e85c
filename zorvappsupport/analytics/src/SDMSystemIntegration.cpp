/*
 * Decides when the analytics transport starts, whether it may upload and when uploading ends.
 * Start creates the transport and sets off the preparations; opt-out decision, SDK status, locale
 * and dictionaries each set a flag under mMutex, and CheckRequirementsAndInit decides the start
 * once when all are there. Later checks pass on licence changes and stop uploads after an opt-out.
 * mStartMutex keeps these checks and EndUploads apart, while callbacks reach the object through a
 * weak pointer and the mQueuedCalls gate.
 */
#include "zorvappsupport/analytics/src/SDMSystemIntegration.h"

#include <zorvcore/AppState.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Guid.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Log.h>
#include <zorvcore/MainThread.h>

#include <chrono>
#include <exception>

#include "zorvappsupport/analytics/SDMSendToConsole.h"
#include "zorvappsupport/analytics/SDMSendToIngest.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/SDMValidator.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::threads::Lock;

constexpr std::uint32_t kLockTimeoutMs = 60000;
constexpr std::chrono::milliseconds kFlushInterval{1800000};
constexpr const char* kSetOptOutLabel = "zorvappsupport::analytics::SDMSystemIntegration::SetOptOut";
constexpr const char* kNoPersonID = "NOPERSONGUID@MorvexID";

bool Switch(const char* key) { return zorvcore::debug::DebugDatabase::Instance().GetSwitch(key); }

}  // namespace

const char* GetOptOutText(OptOut value) {
  switch (value) {
    case OptOut::kWaitingToBeSet:
      return "Opt out status waiting to be set.";
    case OptOut::kOptedOut:
      return "User opted out. Maruvo SDK will not be initialized.";
    case OptOut::kOptedIn:
      return "User opted in to collecting data.";
    case OptOut::kDeferredToSDK:
      return "User opt-out unknown, deferred to maruvo sdk.";
  }
  return "";
}

template <typename... Args>
auto SDMSystemIntegration::WeakCall(void (SDMSystemIntegration::*member)(Args...)) {
  // The callback does not keep the object alive while it waits; lock() holds it just for the call,
  // and a gate that lets nobody in turns the call into nothing. weak_from_this needs a shared_ptr
  // that already owns the object, so Start can use this but the constructor cannot.
  return [weak = weak_from_this(), member](Args... args) {
    const auto self = weak.lock();
    if (!self) return;
    zorvcore::messaging::detail::ScGateCall call(self->mQueuedCalls);
    if (call.Entered()) ((*self).*member)(args...);
  };
}

SDMSystemIntegration::SDMSystemIntegration(const Parameters& parameters)
    : mProverbialBit(parameters.mProverbialBit),
      mIngestAPIKey(parameters.mIngestAPIKey),
      mIngestProject(parameters.mIngestProject),
      mAdvancedAPIConfigurationKeys(parameters.mAdvancedAPIConfigurationKeys) {}

SDMSystemIntegration::~SDMSystemIntegration() {
  // The transport is null if Start never ran. Flushing comes before the reset, because events
  // still held in the concentrator would go with the transport.
  if (mTransport) mTransport->FlushEventConcentrator();
  mTransport.reset();
  mAppStateListener.reset();
  mConsoleConnection.Disconnect();
  mUserChangedConnection.Disconnect();
}

void SDMSystemIntegration::Start() {
  auto transport = std::make_shared<SDMTransport>(mProverbialBit, std::make_unique<SDMValidator>(),
                                                  mAdvancedAPIConfigurationKeys,
                                                  WeakCall(&SDMSystemIntegration::OnAdvancedAPIStatus));
  transport->SetDictionaryViolationPolicy(DictionaryViolationPolicy::kAssertAndSendErrorEvent);
  {
    Lock lock(mMutex, "zorvappsupport::analytics::SDMSystemIntegration::Start", kLockTimeoutMs);
    mTransport = std::move(transport);
  }
  // The transport has to be stored before this point: the dictionary loading and the flushing set
  // up below use mTransport without a test for null.
  mUserChangedConnection = LicenseInfo::RegisterCurrentUserChangedNotification(
      WeakCall(&SDMSystemIntegration::SetLicensingReady), true);
  zorvcore::threads::CallAsync(zorvcore::threads::CreatePreTerminationExecutor(),
                               WeakCall(&SDMSystemIntegration::AsyncInitBundledDictionaries));
  zorvcore::config::ExecuteOnInitializationCompleted("zorvcore::locale",
                                                     WeakCall(&SDMSystemIntegration::SetLocaleReady));
  ConfigureEventConcentratorFlushing();
  // A status callback run inside the transport's constructor found no transport to start yet.
  CheckRequirementsAndInit();
}

void SDMSystemIntegration::SetOptOut(OptOut value) {
  {
    Lock lock(mMutex, kSetOptOutLabel, kLockTimeoutMs);
    // A decision of the SDK's is no decision of the host's, and an opt-out after start-up is honoured.
    if (mHostDecided && (!mStartDecided || value != OptOut::kOptedOut)) {
      SDM_ASSERT_FROM(kSetOptOutLabel, "mOptOutReady == false && mOptOut == OptOut::kWaitingToBeSet", "");
    }
    mHostDecided = true;
    mOptOutReady = true;
    mOptOut = value;
  }
  CheckRequirementsAndInit();
}

OptOut SDMSystemIntegration::GetOptOut() const {
  Lock lock(mMutex, "zorvappsupport::analytics::SDMSystemIntegration::GetOptOut", kLockTimeoutMs);
  return mOptOut;
}

bool SDMSystemIntegration::UserOptedIn() const {
  OptOut decision = OptOut::kWaitingToBeSet;
  {
    Lock lock(mMutex, "zorvappsupport::analytics::SDMSystemIntegration::UserOptedIn", kLockTimeoutMs);
    if (mOptOut == OptOut::kWaitingToBeSet || !mOptOutReady) {
      SDM_ASSERT_FROM("zorvappsupport::analytics::SDMSystemIntegration::UserOptedIn",
                      "mOptOut != OptOut::kWaitingToBeSet && mOptOutReady", "");
    }
    decision = mOptOut;
  }
  // A decision deferred to the SDK counts as consent. In the other cases the debug switch decides,
  // so setting it gives true even after an opt-out.
  if (decision == OptOut::kOptedIn || decision == OptOut::kDeferredToSDK) return true;
  return Switch("sdm.logging.always.send2");
}

void SDMSystemIntegration::SetLocaleReady() {
  {
    Lock lock(mMutex, "zorvappsupport::analytics::SDMSystemIntegration::SetLocaleReady", kLockTimeoutMs);
    mLocaleReady = true;
  }
  CheckRequirementsAndInit();
}

// Licensing is not one of the gates. The notification just triggers a new check, which reads the
// current record itself, so the argument is not needed.
void SDMSystemIntegration::SetLicensingReady(const LicenseInfo::LicenseInfoData&) { CheckRequirementsAndInit(); }

// The status value is ignored: a failed SDK opens the gate too, and CheckRequirementsAndInit asks
// the transport for the actual status before it allows logging.
void SDMSystemIntegration::OnAdvancedAPIStatus(AdvancedAPIStatus) {
  if (!mAdvancedAPIConfigurationKeys) return;
  {
    // The SDK's readiness supplies a decision only while the host has given none.
    Lock lock(mMutex, kSetOptOutLabel, kLockTimeoutMs);
    if (!mOptOutReady) {
      mOptOutReady = true;
      mOptOut = OptOut::kDeferredToSDK;
    }
    mAdvancedAPIReady = true;
  }
  CheckRequirementsAndInit();
}

void SDMSystemIntegration::AsyncInitBundledDictionaries() {
  if (Switch("sdm.logging.disable.dictionary.asserts")) {
    mTransport->SetDictionaryViolationPolicy(DictionaryViolationPolicy::kSendErrorEvent);
  }
  if (mTransport->GetDictionaryViolationPolicy() != DictionaryViolationPolicy::kIgnore) {
    try {
      mTransport->LoadBundledDictionariesSync();
      mTransport->LogDictionaryLoadTiming();
    } catch (...) {
      // A failed load must not leave this function, because mDictionariesReady has to be set
      // below; otherwise the gate would stay shut and the transport would never start.
      const std::string description = zorvcore::logging::LogException(
          "zorvappsupport.analytics.LoadBundledDictionariesSync", {}, std::current_exception());
      SDM_ASSERT_FROM("zorvappsupport::analytics::SDMSystemIntegration::AsyncInitBundledDictionaries", "false",
                      "Exception reading bundled data dictionaries from disk: " + description);
    }
  }
  {
    Lock lock(mMutex, "zorvappsupport::analytics::SDMSystemIntegration::AsyncInitBundledDictionaries",
              kLockTimeoutMs);
    mDictionariesReady = true;
  }
  zorvcore::threads::AsyncCallFromMainThread(WeakCall(&SDMSystemIntegration::CheckRequirementsAndInit));
}

void SDMSystemIntegration::CheckRequirementsAndInit() {
  // Lets one start, update or stop finish before the next begins. The mutex is recursive, so a
  // callback that comes back here on the same thread gets through instead of blocking itself.
  std::lock_guard<std::recursive_mutex> starting(mStartMutex);
  if (mEnded) return;
  constexpr const char* kLabel = "zorvappsupport::analytics::SDMSystemIntegration::CheckRequirementsAndInit";
  std::shared_ptr<SDMTransport> transport;
  {
    Lock lock(mMutex, kLabel, kLockTimeoutMs);
    transport = mTransport;
  }
  // Asked before mMutex is taken again: the transport's lock is never taken under it here.
  const bool sdkInitialized = transport && transport->GetAdvancedAPIStatus() == kInitialized;
  StartPlan plan;
  bool firstStart = false;
  {
    Lock lock(mMutex, kLabel, kLockTimeoutMs);
    // The gates may open in any order, since each one calls this method again; without
    // configuration keys the SDK gate counts as open.
    const bool gatesOpen = mOptOutReady && (mAdvancedAPIReady || !mAdvancedAPIConfigurationKeys) && mLocaleReady &&
                           mDictionariesReady;
    if (!gatesOpen || !transport) return;
    if (!mStartDecided) {
      // Set before StartTransport runs, so a nested or later call takes the update path and cannot
      // start a second time.
      mStartDecided = true;
      firstStart = true;
      // Configuration keys with an SDK that did not initialize mean no logging, and so no ingest
      // either, as StartTransport connects it only when logging.
      const bool sdkBlocksLogging = mAdvancedAPIConfigurationKeys && !(mAdvancedAPIReady && sdkInitialized);
      // With configuration keys the switch is needed as well; while it is off, events do not take
      // the ingest route beside the SDK.
      plan.connectIngest = !mIngestAPIKey.empty() && !mIngestProject.empty() &&
                           (!mAdvancedAPIConfigurationKeys || Switch("maruvo.send.events.via.both.transports"));
      plan.connectConsole = Switch("maruvo.print.to.console.requires.relaunch");
      // UserOptedIn locks mMutex again on this thread, so the mutex has to admit the thread that
      // already holds it.
      plan.logging = !sdkBlocksLogging && UserOptedIn();
    }
  }
  LicenseInfo::LicenseInfoData record;
  LicenseInfo::GetLicenseInfo(record);
  if (firstStart) {
    StartTransport(plan, record);
    return;
  }
  transport->UpdateLicensingInfo(record);
  // Logging goes only from on to off here: an opt-out stops the uploads, and a later opt-in does
  // not bring them back.
  if (mLogging && !UserOptedIn()) StopLogging();
}

void SDMSystemIntegration::StartTransport(const StartPlan& plan, const LicenseInfo::LicenseInfoData& record) {
  // Ingest and console are connected before the transport starts, so the events it then sends find
  // their receivers in place. The console is connected even without logging.
  if (plan.logging && plan.connectIngest) EnableSendToIngest(*mTransport, mIngestAPIKey, mIngestProject, false);
  if (plan.connectConsole) {
    mConsoleConnection = mTransport->GetDebuggingSignal().Connect(
        [](const SDMEvent& event, const SDMEventStatus& status) { SendToConsole(event, status, kUserDataOnly); });
  }
  if (!plan.logging) {
    mTransport->FinishInitNoLoggingAllowed();
    if (GetOptOut() != OptOut::kDeferredToSDK) ResetSplunkLoggerMetadata();
    return;
  }
  const std::string sessionID = zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String());
  // Set before the transport starts, so that a nested check during the start already sees logging
  // as on and can stop it.
  mLogging = true;
  mTransport->FinishInitAndStartSendingEvents(record, sessionID);
  if (!mIngestProject.empty()) StartRemoteLogger(record, sessionID);
  LogSDMAppLicensingComplete();
}

void SDMSystemIntegration::StartRemoteLogger(const LicenseInfo::LicenseInfoData& record,
                                             const std::string& sessionID) {
  const zorvcore::UTF8String userID =
      record.mUserGUID.empty() ? zorvcore::Std8ToUTF8String(kNoPersonID) : record.mUserGUID;
  zorvcore::UTF8String email;
  zorvcore::UTF8String name;
  // Without this entitlement email and name stay empty, and the user GUID, or kNoPersonID when
  // there is none, is all that identifies the user to the remote logger.
  if (feature::IsEntitlementSetToInternalFeaturesAllowed()) {
    email = record.mUserEmail;
    name = record.mUserName;
  }
  if (GetOptOut() == OptOut::kDeferredToSDK) return;
  const std::string projectID = GetSplunkLoggerProjectID();
  if (projectID.empty()) {
    ResetSplunkLoggerMetadata();
    return;
  }
  StartSplunkLogger(userID, zorvcore::Std8ToUTF8String(sessionID), {}, zorvcore::Std8ToUTF8String(projectID), email,
                    name);
}

// After start-up: no upload starts once this returns; the debugging signal and the console go on.
void SDMSystemIntegration::StopLogging() {
  mLogging = false;
  mTransport->FinishInitNoLoggingAllowed();
  ResetSplunkLoggerMetadata();
}

void SDMSystemIntegration::ConfigureEventConcentratorFlushing() {
  // The executor scales the interval by the time scale. The repetition ends with this object.
  zorvcore::threads::CallConditionalRepeatDelayFunctionAsynchronously(
      zorvcore::threads::CreatePreTerminationExecutor(),
      [weak = weak_from_this()] {
        // Written out instead of using WeakCall because the result matters: false ends the
        // repetition, once the object is gone or the gate refuses entry.
        const auto self = weak.lock();
        if (!self) return false;
        zorvcore::messaging::detail::ScGateCall call(self->mQueuedCalls);
        if (call.Entered()) self->mTransport->FlushEventConcentrator();
        return call.Entered();
      },
      kFlushInterval);
  mAppStateListener = std::make_unique<zorvcore::messaging::SafeMessageListener>(
      zorvcore::appstatemanager::GetStationID(), WeakCall(&SDMSystemIntegration::FlushAtQuit));
}

void SDMSystemIntegration::FlushAtQuit(zorvcore::appstatemanager::AppState state) {
  // Flushing at both states also catches events that were concentrated between the two.
  if (state == zorvcore::appstatemanager::kPrepareToQuit || state == zorvcore::appstatemanager::kWillTerminate) {
    mTransport->FlushEventConcentrator();
  }
}

void SDMSystemIntegration::EndUploads() {
  std::lock_guard<std::recursive_mutex> starting(mStartMutex);
  // Set before mLogging is looked at, so it also holds when nothing has started yet: later checks
  // return at once. Waiting for mStartMutex first lets a start in progress finish, and its uploads
  // are then ended below.
  mEnded = true;
  if (!mLogging) return;
  mLogging = false;
  mTransport->FinishInitNoLoggingAllowed();
}

void SDMSystemIntegration::EndAtProcessExit(std::chrono::milliseconds limit) {
  // Unlike EndUploads, this locks neither mStartMutex nor mMutex itself, so a thread holding one
  // of them does not delay it here. The gate is closed before the unsent events are dropped.
  mEnded = true;
  mQueuedCalls.CloseWithin(limit);
  mTransport->DropUnsentEventsAtExit();
}

}  // namespace zorvappsupport::analytics
