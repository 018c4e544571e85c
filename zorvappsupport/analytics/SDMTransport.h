#pragma once
// SDMTransport: the road of every analytics event after it was built. It stamps a copy of each event with
// the transport's session sequence ("zorv.session_sequence") and the persistent project id
// ("zorv.project_id"), holds the copies back until start-up ends, merges priority-2 repeats in its event
// concentrator, and broadcasts each copy: enriched, validated against the data dictionaries and delivered to
// the debugging signal, the uploading signal and the optional analytics SDK instance.
//
// Contract:
// - LogEvent may be called from any thread at any time after construction and never changes the caller's
//   event. While start-up is pending, stamped copies are cached (at most "sdm.logging.max.cached.events",
//   10000 by default; past that the oldest is dropped and counted, GetDroppedEventCount) and priority-2
//   events only go to the concentrator.
// - One of FinishInitAndStartSendingEvents or FinishInitNoLoggingAllowed ends the waiting and broadcasts the
//   cache, oldest first, on the calling thread; each event cached before reaches the slots exactly once. An
//   exception while broadcasting one cached event is reported (LogException) and the replay goes on.
// - Both signals call their slots synchronously on the broadcasting thread, outside the transport's locks;
//   broadcasts of different events may run at the same time on different threads. The debugging signal gets
//   every broadcast event; the uploading signal and the SDK only GLOBAL_APPROVED events that are not
//   concentrated copies, while the transport logs.
// - FinishInitNoLoggingAllowed disconnects every uploading slot and waits for uploads in progress on other
//   threads: once it returns, no uploading slot and no SDK call starts. Do not call it while holding a lock
//   that an uploading slot or the SDK takes.
// - LogEvent and the broadcast raise what an SDMEvent operation, the validator or a slot raises (the caller
//   of LogEvent reports it); a std::exception of the SDK's SendEvent is logged and swallowed.
// - With configuration keys, the transport waits for the component initializer "zorvmaruvo-sdk-binding"
//   and then makes its SDK instance with the registered factory. The status callback runs once that
//   initializer has ended, whether an instance was made or not (no factory, or the initializer failed, which
//   is reported): at most once, on the thread that ends the initializer, never after the application reached
//   "will-terminate-state" (5) and never after the transport is gone. The transport must not be destroyed from
//   inside that callback.
// - Destruction: merged events not yet flushed are reported and then flushed through LogEvent (delivered
//   when started, counted as dropped while waiting); events still cached are counted as dropped and traced.
//
// Lock order: m_errorEventMutex before m_mutex. No lock of the transport is held while an SDMEvent operation,
// the validator, a slot, the SDK, the status callback or an assertion sink is called, except m_errorEventMutex
// while a validation-error event is delivered.

#include <zorvcore/CallGate.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Signal.h>
#include <zorvcore/Strings.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/EventConcentrator.h"
#include "zorvappsupport/analytics/LoadPerfData.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMEventStatus.h"
#include "zorvappsupport/analytics/SDMProverbialBit.h"
#include "zorvappsupport/analytics/SDMValidator.h"
#include "zorvappsupport/analytics/ValidationResults.h"
#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::analytics {

// How the broadcast treats an event that fails validation.
enum class DictionaryViolationPolicy : std::uint32_t {
  kIgnore = 0,                    // events are not validated
  kSendErrorEvent = 1,            // a validation-error event is sent
  kAssertAndSendErrorEvent = 2,   // an assertion with the violation's description, then the error event
};

// The state of the SDK binding.
enum AdvancedAPIStatus : std::uint32_t {
  kNotConfigured = 0,
  kConfigured = 1,           // configuration keys given; no instance (yet)
  kInitialized = 3,          // the factory made the instance
  kInitializationError = 4,  // the binding's initializer failed
};

// The console's text of a status; "command error. Default in switch statement." for other values.
ZORVAPPSUPPORT_API const char* GetAdvancedAPIStatusText(AdvancedAPIStatus status);

class SDMTransport {
 public:
  using EventSignal = zorvcore::messaging::Signal<void(const SDMEvent&, const SDMEventStatus&)>;
  using StatusCallback = std::function<void(AdvancedAPIStatus)>;

  // Takes the validator over (null: events are not validated, policy kIgnore; else kAssertAndSendErrorEvent).
  // Null keys: no SDK is configured.
  ZORVAPPSUPPORT_API SDMTransport(SDMProverbialBit bit, std::unique_ptr<SDMValidator> validator,
                                  std::shared_ptr<AdvancedAPIConfigurationKeys> keys, StatusCallback statusCallback);
  ZORVAPPSUPPORT_API ~SDMTransport();
  SDMTransport(const SDMTransport&) = delete;
  SDMTransport& operator=(const SDMTransport&) = delete;

  ZORVAPPSUPPORT_API void LogEvent(const SDMEvent& event);

  // Ends the waiting with permission to log: the user id ("NOPERSONGUID@MorvexID" for an empty or malformed
  // Morvex ID), the session id and the service level are stored, then the cache is broadcast. A later call
  // only replaces the ids.
  ZORVAPPSUPPORT_API void FinishInitAndStartSendingEvents(const LicenseInfo::LicenseInfoData& record,
                                                          const std::string& sessionID);
  // Ends the waiting (or the logging) for good: from now on events reach the debugging signal only.
  ZORVAPPSUPPORT_API void FinishInitNoLoggingAllowed();
  bool FinishInitComplete() const;
  ZORVAPPSUPPORT_API void UpdateLicensingInfo(const LicenseInfo::LicenseInfoData& record);
  // True while waiting or logging; afterwards, whether a debugging slot is connected.
  ZORVAPPSUPPORT_API bool IsLogging() const;

  ZORVAPPSUPPORT_API EventSignal& GetDebuggingSignal() { return m_debuggingSignal; }
  ZORVAPPSUPPORT_API EventSignal& GetUploadingSignal() { return m_uploadingSignal; }

  // Stores the policy; a checking policy without a validator is reported (and stored, and has no effect).
  ZORVAPPSUPPORT_API void SetDictionaryViolationPolicy(DictionaryViolationPolicy inPolicy);
  ZORVAPPSUPPORT_API DictionaryViolationPolicy GetDictionaryViolationPolicy() const;
  // Stamped on every event logged from now on; an empty id switches the key off.
  ZORVAPPSUPPORT_API void SetPersistentProjectID(const zorvcore::UTF8String& id, SDMDataPrivacy privacy);
  ZORVAPPSUPPORT_API void ClearPersistentProjectID();

  // Loads the shipped dictionaries into the validator (reported without one). Call before start-up ends:
  // no validation may overlap the load. The loader's exception goes to the caller.
  ZORVAPPSUPPORT_API void LoadBundledDictionariesSync();
  // How many dictionary files the last load merged (those that failed left out, 0 when the folder could not be
  // listed); none before a load has ended. Safe from any thread.
  ZORVAPPSUPPORT_API std::optional<std::uint64_t> GetLoadedDictionaryCount() const;
  // Logs "PERFORMANCE|Lifecycle|complete|init-data-dictionaries" from the last load's statistics.
  void LogDictionaryLoadTiming();
  // Sends the concentrator's merged events through LogEvent.
  void FlushEventConcentrator();
  // The process is ending: the merged events and the events still cached are dropped unsent, counted
  // (GetDroppedEventCount) and traced.
  void DropUnsentEventsAtExit();

  ZORVAPPSUPPORT_API AdvancedAPIStatus GetAdvancedAPIStatus() const;
  // The SDK instance, or null; the caller's reference keeps it alive.
  std::shared_ptr<SDMAdvancedAnalyticsLibraryAPI> GetAdvancedAPIInstance() const;
  // Events dropped unsent: past the cache bound, cached when a transport that never started went away, or
  // merged or cached when the process ended.
  ZORVAPPSUPPORT_API std::uint64_t GetDroppedEventCount() const;

  // The text that explains a violation, line by line, each line ended by "\r\n".
  ZORVAPPSUPPORT_API static zorvcore::UTF8String GetDictionaryViolationDescription(const SDMEvent& event,
                                                                                   const ValidationResults& results);

 private:
  void ConfigureMaruvoSDK();
  void OnBindingReady();
  void OnBindingFailed(std::exception_ptr error);
  void OnAppState(zorvcore::appstatemanager::AppState state);
  // What every event reads of the transport: the ids, the persistent project id and the policy. Replaced whole
  // under m_mutex on every change, and read without it (CurrentEventState).
  struct EventState {
    std::string sessionID;
    std::string userID;
    std::string serviceLevel;
    zorvcore::UTF8String persistentProjectID;
    SDMDataPrivacy persistentProjectIDPrivacy = kUGCPIIObfuscated;
    DictionaryViolationPolicy dictionaryViolationPolicy = DictionaryViolationPolicy::kIgnore;
  };

  void BroadcastCachedEvents();
  // Enriches, validates and delivers `broadcast`; `handedOver` makes the event as it was handed over, for the
  // violation's description and the SDK's copy.
  template <typename HandedOver>
  void BroadcastEvent(SDMEvent&& broadcast, bool concentrated, const EventState& state,
                      const HandedOver& handedOver);
  void SendValidationErrorEvent(const ValidationResults& results);
  void TraceDroppedEvents(std::uint64_t count, const char* what) const;
  std::shared_ptr<const EventState> CurrentEventState() const;
  // Replaces the event state by a copy that `change` edited; call with m_mutex held.
  template <typename Change>
  void ChangeEventState(const Change& change);

  mutable zorvcore::threads::RecursiveMutex m_mutex;
  const SDMProverbialBit m_proverbialBit;
  EventSignal m_debuggingSignal;
  EventSignal m_uploadingSignal;
  std::deque<SDMEvent> m_cachedEvents;
  std::shared_ptr<const EventState> m_eventState;     // guarded by m_mutex
  std::atomic<std::uint64_t> m_eventStateVersion{1};  // moves, under m_mutex, after every replacement
  const std::uint64_t m_serial;                       // unique among the transports of the process
  std::atomic<bool> m_isLogging{true};                // written under m_mutex, read without it
  std::atomic<bool> m_waitingForAsyncInit{true};      // written under m_mutex, read without it
  const std::unique_ptr<SDMValidator> m_Validator;
  std::unique_ptr<LoadPerfData> m_dictionaryLoadStatistics;
  std::optional<std::uint64_t> m_loadedDictionaryCount;  // guarded by m_mutex
  zorvcore::threads::RecursiveMutex m_errorEventMutex;
  bool m_sendingErrorEvent = false;
  std::atomic<std::uint64_t> m_sessionSequence{1};
  const std::shared_ptr<AdvancedAPIConfigurationKeys> m_advancedAPIConfigurationKeys;
  std::shared_ptr<SDMAdvancedAnalyticsLibraryAPI> m_advancedAPIInstance;
  AdvancedAPIStatus m_advancedAPIStatus = kNotConfigured;
  const StatusCallback m_advancedAPIStatusCallback;
  // Closed at "will-terminate-state": the status callback is called only through it.
  zorvcore::messaging::detail::CallGate m_statusCallbackGate;
  // Closed by FinishInitNoLoggingAllowed: uploads (slots and SDK) run only through it.
  zorvcore::messaging::detail::CallGate m_uploadGate;
  // Closed first by the destructor: the binding's callbacks reach the transport only through it.
  const std::shared_ptr<zorvcore::messaging::detail::CallGate> m_lifeGate;
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> m_appStateListener;
  const std::size_t m_maxCachedEvents;
  std::uint64_t m_droppedEventCount = 0;  // guarded by m_mutex
  EventConcentrator m_eventConcentrator;
};

// A transport without validator and status callback; the caller owns (and deletes) it.
ZORVAPPSUPPORT_API SDMTransport* CreateSDMTransport(SDMProverbialBit bit,
                                                    std::shared_ptr<AdvancedAPIConfigurationKeys> keys);

}  // namespace zorvappsupport::analytics
