#include "zorvappsupport/analytics/SDMTransport.h"

#include <zorvcore/AppState.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>

#include <charconv>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "SDMAssert.h"
#include "zorvappsupport/analytics/SDMDictionaryLoadError.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "SDMLineEnd.h"
#include "TrailErrorEventDelivery.h"
#include "TrailErrorEventLogger.h"

namespace zorvappsupport::analytics {
namespace {

// The host asks for it to choose the NPS dialog's SDK; the library itself never does.
const feature::BetaFeature sUseMaruvoForNPS("use-maruvo-for-nps", feature::kReleased,
                                            "Use Maruvo SDK instead of Lantrel for NPS Dialog",
                                            "Use Maruvo SDK instead of Lantrel for NPS Dialog", "ZORVDS-3841",
                                            static_cast<feature::VisibilityInAllClientApps>(1),
                                            feature::kRequiresRestart, feature::kEnabledByDefault);

using zorvcore::threads::Lock;
using zorvcore::messaging::detail::ScGateCall;

constexpr std::uint32_t kLockTimeoutMs = 60000;
constexpr const char* kBindingInitializer = "zorvmaruvo-sdk-binding";
// Holds an "@" itself, so it passes the same test that UserIDOf applies to real IDs.
constexpr const char* kNoPersonGUID = "NOPERSONGUID@MorvexID";
constexpr const char* kSessionIDNotSet = "LANTREL_SESSION_ID_NOT_SET";
constexpr const char* kTraceChannel = "zorvappsupport";
constexpr int kTraceLevel = 5;

constexpr const char* kCacheFullText = "analytics events dropped unsent; the start-up cache was full";
constexpr const char* kMaxCachedEventsSetting = "sdm.logging.max.cached.events";
constexpr std::size_t kDefaultMaxCachedEvents = 10000;
constexpr const char* kDocumentationURLSetting = "sdm.dictionary.documentation.url";
constexpr const char* kDefaultDocumentationURL = "https://analytics.example.invalid/data-dictionaries";

// The whole text must be a positive decimal number: "500" gives 500, while an empty text, "0",
// "-1", "500x" or a number too large for size_t falls back to 10000. A limit of 0 would make
// LogEvent drop each event as soon as it is cached.
std::size_t MaxCachedEvents() {
  const std::string text = zorvcore::debug::DebugDatabase::Instance().GetEntry(kMaxCachedEventsSetting);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : kDefaultMaxCachedEvents;
}

zorvcore::UTF8String ToUTF8(std::string_view text) { return zorvcore::Std8ToUTF8String(text); }

// Starts at 1 because a fresh ThreadCopy holds transport 0 and must match no transport. A serial
// is compared rather than an address, since a new transport can be allocated where a destroyed one
// stood and would then be served its stale state.
std::atomic<std::uint64_t> sNextTransportSerial{1};
// Set when this thread's copy of an event state (CurrentEventState) is destroyed; trivially destructible.
thread_local bool tEventStateCopyGone = false;

// The user id the transport adds to events: the record's Morvex ID, or the placeholder when it is empty or
// holds no "@" (which every broadcast would otherwise refuse).
std::string UserIDOf(const LicenseInfo::LicenseInfoData& record) {
  std::string userID = zorvcore::UTF8ToStd8String(record.mUserGUID);
  // An empty ID is replaced silently; only a non-empty one without "@" is reported.
  if (userID.empty()) return kNoPersonGUID;
  if (userID.find('@') == std::string::npos) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::UserIDOf", "userID.find(\"@\") != std::string::npos",
                    "The user record's Morvex ID holds no \"@\"; analytics uses NOPERSONGUID@MorvexID instead.");
    return kNoPersonGUID;
  }
  return userID;
}

zorvcore::UTF8String JSONListOf(const std::vector<std::string>& keys) {
  std::any array = zorvcore::serialization::MakeJSONArray();
  for (const auto& key : keys) zorvcore::serialization::AppendToArray(array, key);
  return zorvcore::serialization::GetJSONUTF8String(array, false);
}

void ReportDictionaryAssert(const SDMEvent& event, const ValidationResults& inDataDictionaryResults) {
  SDM_ASSERT_FROM("zorvappsupport::analytics::`anonymous-namespace'::ReportDictionaryAssert",
                  "inDataDictionaryResults.IsValid()",
                  SDMTransport::GetDictionaryViolationDescription(event, inDataDictionaryResults));
}

}  // namespace

const char* GetAdvancedAPIStatusText(AdvancedAPIStatus status) {
  switch (status) {
    case kNotConfigured:
      return "Not configured.";
    case kConfigured:
      return "Configured, no instance allocated. is the zorvmaruvo library included in your project?";
    case kInitialized:
      return "Instance allocated and initialized.";
    case kInitializationError:
      return "Error during initialization.";
  }
  // Reached only by a value outside the enumerators above, such as a cast integer. With no default
  // label, compilers can warn when a new status is left out of the switch.
  return "command error. Default in switch statement.";
}

SDMTransport::SDMTransport(SDMProverbialBit bit, std::unique_ptr<SDMValidator> validator,
                           std::shared_ptr<AdvancedAPIConfigurationKeys> keys, StatusCallback statusCallback)
    : m_proverbialBit(bit),
      m_eventState([&validator] {
        // Looks at the constructor parameter before m_Validator takes it over, so m_eventState has
        // to be declared ahead of m_Validator in the class: members are initialised in declaration
        // order, and a moved-from unique_ptr is null, which would turn the policy into kIgnore.
        auto state = std::make_shared<EventState>();
        state->dictionaryViolationPolicy =
            validator ? DictionaryViolationPolicy::kAssertAndSendErrorEvent : DictionaryViolationPolicy::kIgnore;
        return state;
      }()),
      m_serial(sNextTransportSerial.fetch_add(1)),
      m_Validator(std::move(validator)),
      m_advancedAPIConfigurationKeys(std::move(keys)),
      m_advancedAPIStatusCallback(std::move(statusCallback)),
      m_lifeGate(std::make_shared<zorvcore::messaging::detail::CallGate>()),
      m_maxCachedEvents(MaxCachedEvents()),
      m_eventConcentrator([this](const SDMEvent& merged) { LogEvent(merged); }) {
  // Left to the constructor body because the callbacks registered there use `this`, and by now the
  // members they touch are constructed.
  ConfigureMaruvoSDK();
}

SDMTransport::~SDMTransport() {
  // Comes first so that a binding callback arriving during destruction finds the gate closed and
  // leaves the members alone.
  m_lifeGate->Close(true);
  m_appStateListener.reset();
  if (m_eventConcentrator.HasEvents()) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::~SDMTransport",
                    "m_eventConcentrator.HasEvents() == false",
                    "Events were not flushed before SDMTransport was destroyed.");
    // The merged events come back through LogEvent. If start-up never ended they land in
    // m_cachedEvents, which is why the cache is counted and cleared only after this flush.
    FlushEventConcentrator();
  }
  bool discarded = false;
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::~SDMTransport", kLockTimeoutMs);
    discarded = !m_cachedEvents.empty();
    // Adds to the events already lost to a full cache, and the trace below gives the total: 3
    // dropped earlier and 5 still cached are traced as 8.
    m_droppedEventCount += m_cachedEvents.size();
    m_cachedEvents.clear();
  }
  if (discarded) {
    TraceDroppedEvents(GetDroppedEventCount(), "analytics events dropped unsent; the transport went away before start-up ended");
  }
}

// The caller owns the returned object. Having no validator, it starts with the policy kIgnore, and
// BroadcastEvent treats its events as GLOBAL_APPROVED without checking them.
SDMTransport* CreateSDMTransport(SDMProverbialBit bit, std::shared_ptr<AdvancedAPIConfigurationKeys> keys) {
  return new SDMTransport(bit, nullptr, std::move(keys), nullptr);
}

void SDMTransport::ConfigureMaruvoSDK() {
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::ConfigureMaruvoSDK", kLockTimeoutMs);
    // The status doubles as a once-only guard: the first call with keys moves it to kConfigured
    // under the lock, so another call cannot register the callbacks twice. Without keys it stays
    // kNotConfigured.
    if (!m_advancedAPIConfigurationKeys || m_advancedAPIStatus != kNotConfigured) return;
    m_advancedAPIStatus = kConfigured;
  }
  m_appStateListener = std::make_unique<zorvcore::messaging::SafeMessageListener>(
      zorvcore::appstatemanager::GetStationID(),
      [this](zorvcore::appstatemanager::AppState state) { OnAppState(state); });
  // Both callbacks share ownership of the gate but hold the transport as a plain pointer. The gate
  // therefore outlives the transport, and `this` is used only after it has been entered.
  zorvcore::config::ExecuteOnInitializationCompleted(
      kBindingInitializer,
      [gate = m_lifeGate, this] {
        ScGateCall call(*gate);
        if (call.Entered()) OnBindingReady();
      },
      [gate = m_lifeGate, this](std::exception_ptr error) {
        ScGateCall call(*gate);
        if (call.Entered()) OnBindingFailed(error);
      });
}

// From termination on the owner is no longer told about the binding. A binding that completes
// later still stores its instance and status in the transport.
void SDMTransport::OnAppState(zorvcore::appstatemanager::AppState state) {
  if (state == zorvcore::appstatemanager::kWillTerminate) m_statusCallbackGate.Close(true);
}

// Tells the owner the outcome even if no instance was made, so that it need not wait for the SDK.
// A missing factory, a std::exception from it or a null result leaves the status at kConfigured;
// only a real instance raises it to kInitialized.
void SDMTransport::OnBindingReady() {
  std::shared_ptr<SDMAdvancedAnalyticsLibraryAPI> instance;
  if (const auto factory = SDMAdvancedAnalyticsLibraryAPI::GetFactory(); !factory) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::OnBindingReady",
                    "SDMAdvancedAnalyticsLibraryAPI::GetFactory() != nullptr",
                    "Missing zorvmaruvo library. No events will be sent to maruvo-ingest.");
  } else {
    try {
      SDMAdvancedAnalyticsLibraryAPI::MetadataMap metadata;
      SDMEvent::AddCommonMetadata(metadata, m_proverbialBit, nullptr);
      instance.reset(factory(*m_advancedAPIConfigurationKeys, metadata, false));
    } catch (const std::exception&) {
      zorvcore::logging::LogException("zorvappsupport::analytics::SDMTransport::OnBindingReady");
    }
    if (!instance) {
      SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::OnBindingReady", "instance != nullptr",
                      "The SDK factory made no instance. No events will be sent to maruvo-ingest.");
    }
  }
  std::shared_ptr<SDMAdvancedAnalyticsLibraryAPI> previous;  // released after the lock and the callback
  AdvancedAPIStatus status;
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::ConfigureMaruvoSDK::onReady", kLockTimeoutMs);
    if (instance) {
      previous = std::exchange(m_advancedAPIInstance, std::move(instance));
      m_advancedAPIStatus = kInitialized;
    }
    status = m_advancedAPIStatus;
  }
  // Called without m_mutex, so the owner's callback may use the transport's locking methods or
  // start it from here.
  ScGateCall call(m_statusCallbackGate);
  if (call.Entered() && m_advancedAPIStatusCallback) m_advancedAPIStatusCallback(status);
}

void SDMTransport::OnBindingFailed(std::exception_ptr error) {
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::ConfigureMaruvoSDK::onFailed", kLockTimeoutMs);
    m_advancedAPIStatus = kInitializationError;
  }
  // Rethrown inside the lambda so that ExecuteTopLevelFunction meets it as a live exception. A
  // null pointer is skipped, because std::rethrow_exception requires a non-null one.
  zorvcore::config::ExecuteTopLevelFunction([error] {
    if (error) std::rethrow_exception(error);
  });
  // As without a factory: the owner's wait for the binding ends here, and it goes on without the SDK.
  ScGateCall call(m_statusCallbackGate);
  if (call.Entered() && m_advancedAPIStatusCallback) m_advancedAPIStatusCallback(kInitializationError);
}

namespace {

// The copy of `event` that the transport caches or broadcasts: its session sequence number and, when set, the
// persistent project id added.
SDMEvent Stamped(const SDMEvent& event, std::uint64_t sequence, const zorvcore::UTF8String& projectID,
                 SDMDataPrivacy projectIDPrivacy) {
  SDMEvent stamped(event);
  stamped.AddSDMData("zorv", "session_sequence", ToUTF8(std::to_string(sequence)), kNotObfuscated);
  if (!projectID.empty()) stamped.AddSDMData("zorv", "project_id", projectID, projectIDPrivacy);
  return stamped;
}

// Makes a single occurrence look like a merged event with a count of 1. BroadcastEvent shows this
// copy to debugging slots only; the upload is left to the merged event.
SDMEvent ConcentratedCopy(const SDMEvent& event) {
  SDMEvent copy(event);
  copy.AddSDMData("event", "count", ToUTF8("1"), kNotObfuscated);
  return copy;
}

// Expects category and name joined by a dot, as in "event.count", and looks in both the plain and
// the privacy data, since a key the event already carries may be in either.
bool HasKey(const SDMEvent& event, const char* key) {
  return event.GetData().contains(key) || event.GetPrivacyData().contains(key);
}

}  // namespace

void SDMTransport::LogEvent(const SDMEvent& event) {
  if (event.GetEventPriority() == kConcentrate) {
    m_eventConcentrator.Add(event);
    // During start-up the single occurrence is shown to nobody and is not cached; it survives only
    // in the concentrator's merged event.
    if (m_waitingForAsyncInit.load(std::memory_order_acquire)) return;
    // The copy is made again when the event as handed over is needed, unless making it reports a key.
    if (HasKey(event, "event.count")) {
      const SDMEvent copy = ConcentratedCopy(event);
      BroadcastEvent(SDMEvent(copy), true, *CurrentEventState(), [&copy] { return copy; });
    } else {
      BroadcastEvent(ConcentratedCopy(event), true, *CurrentEventState(),
                     [&event] { return ConcentratedCopy(event); });
    }
    return;
  }

  // Taken at the moment of logging, before any caching, so events delivered late keep their place
  // in the order. A number is used up even if its event is dropped from the cache, which leaves a
  // gap. Events given to the concentrator have returned above without taking one.
  const std::uint64_t sequence = m_sessionSequence.fetch_add(1);
  // Once start-up has ended it never waits again: only a transport that may still wait takes the lock. The
  // event state is read after the flag, which start-up clears only once the state is in place.
  if (!m_waitingForAsyncInit.load(std::memory_order_acquire)) {
    const auto state = CurrentEventState();
    const auto stamp = [&] {
      return Stamped(event, sequence, state->persistentProjectID, state->persistentProjectIDPrivacy);
    };
    // The stamped copy is broadcast itself, and made again when the event as handed over is needed, unless
    // stamping reported a key the event carried already.
    const bool restampable = !HasKey(event, "zorv.session_sequence") &&
                             (state->persistentProjectID.empty() || !HasKey(event, "zorv.project_id"));
    if (restampable) {
      BroadcastEvent(stamp(), false, *state, stamp);
    } else {
      // Stamped once and kept, because BroadcastEvent may ask for the handed-over event twice, for
      // the dictionary assertion and for the SDK, and stamping anew would report the duplicate key
      // each time.
      const SDMEvent stamped = stamp();
      BroadcastEvent(SDMEvent(stamped), false, *state, [&stamped] { return stamped; });
    }
    return;
  }
  const auto logged = CurrentEventState();  // the project id of the moment of logging
  SDMEvent stamped = Stamped(event, sequence, logged->persistentProjectID, logged->persistentProjectIDPrivacy);
  bool cached = false;
  bool firstDrop = false;
  std::optional<SDMEvent> dropped;  // freed after the lock
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::LogEvent", kLockTimeoutMs);
    // Read again under the lock that start-up holds while clearing the flag. Either the event
    // enters the cache before the flag falls and the drain picks it up, or the flag is seen
    // cleared and the event goes straight out below. Without this second look an event could be
    // cached after the drain and stay there.
    if (m_waitingForAsyncInit.load()) {
      cached = true;
      m_cachedEvents.push_back(std::move(stamped));
      // The newest events win: with a limit of 3 and events 1, 2, 3 cached, adding 4 removes 1 and
      // leaves 2, 3, 4. Only the drop that finds the counter at 0 is asserted; later ones are just
      // counted.
      if (m_cachedEvents.size() > m_maxCachedEvents) {
        dropped.emplace(std::move(m_cachedEvents.front()));
        m_cachedEvents.pop_front();
        firstDrop = m_droppedEventCount++ == 0;
      }
    }
  }
  if (firstDrop) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::LogEvent", "m_cachedEvents.size() <= m_maxCachedEvents",
                    ToUTF8("More than " + std::to_string(m_maxCachedEvents) +
                           " events were logged before analytics start-up ended; the oldest are dropped."));
  }
  // Start-up ended between the two looks at the flag. The event keeps the project id stamped above
  // but takes the user and session from the state now in force.
  if (!cached) BroadcastEvent(SDMEvent(stamped), false, *CurrentEventState(), [&stamped] { return stamped; });
}

void SDMTransport::TraceDroppedEvents(std::uint64_t count, const char* what) const {
  if (!zorvcore::debug::TraceEnabled(kTraceChannel, kTraceLevel)) return;
  std::ostringstream text;
  text << "SDMTransport: " << count << " " << what << sdmendl;
  zorvcore::debug::Trace(kTraceLevel, kTraceChannel, text.str());
}

void SDMTransport::DropUnsentEventsAtExit() {
  // Discards instead of flushing, since a flush would push the merged events through LogEvent and
  // send them.
  const std::uint64_t merged = m_eventConcentrator.Discard();
  std::deque<SDMEvent> cached;  // freed after the lock
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::DropUnsentEventsAtExit", kLockTimeoutMs);
    cached.swap(m_cachedEvents);
    // The counter takes both kinds together while the traces keep them apart: 4 merged and 6
    // cached events raise it by 10 and are traced as 4 and 6.
    m_droppedEventCount += merged + cached.size();
  }
  if (merged > 0) {
    TraceDroppedEvents(merged, "merged analytics events were not sent: the process is ending");
  }
  if (!cached.empty()) {
    TraceDroppedEvents(cached.size(), "cached analytics events were not sent: the process is ending before start-up did");
  }
}

void SDMTransport::BroadcastCachedEvents() {
  std::deque<SDMEvent> taken;
  bool waiting;
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::BroadcastCachedEvents", kLockTimeoutMs);
    waiting = m_waitingForAsyncInit.load();
    // The whole cache is taken in one step and broadcast without m_mutex, so slots may log or
    // query the transport meanwhile. A call made too early is reported below, but the events taken
    // are still broadcast.
    taken.swap(m_cachedEvents);
  }
  if (waiting) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::BroadcastCachedEvents",
                    "m_waitingForAsyncInit == false", "");
  }
  // Each event is removed only after its broadcast, because the lambda refers to the front
  // element. BroadcastEvent alters the copy it is given, so the cached original stays as it was
  // logged.
  for (; !taken.empty(); taken.pop_front()) {
    try {
      BroadcastEvent(SDMEvent(taken.front()), false, *CurrentEventState(),
                     [&taken] { return taken.front(); });
    } catch (...) {
      // Caught per event, so one that throws does not take the rest of the cache with it.
      zorvcore::logging::LogException("zorvappsupport::analytics::SDMTransport::BroadcastCachedEvents");
    }
  }
}

void SDMTransport::FinishInitAndStartSendingEvents(const LicenseInfo::LicenseInfoData& record,
                                                   const std::string& sessionID) {
  // Worked out before the lock is taken, because it may raise an assertion.
  std::string userID = UserIDOf(record);
  bool wasWaiting;
  bool dropped;
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::FinishInitAndStartSendingEvents", kLockTimeoutMs);
    ChangeEventState([&](EventState& state) {
      state.userID = std::move(userID);
      state.sessionID = sessionID;
      state.serviceLevel = record.mServiceLevel;
    });
    wasWaiting = m_waitingForAsyncInit.exchange(false);  // after the state: see LogEvent
    dropped = m_droppedEventCount > 0;
  }
  // Only the call that actually ended the waiting reports the overflow, so calling again does not
  // trace it twice.
  if (wasWaiting && dropped) TraceDroppedEvents(GetDroppedEventCount(), kCacheFullText);
  BroadcastCachedEvents();
}

void SDMTransport::FinishInitNoLoggingAllowed() {
  bool wasWaiting;
  bool dropped;
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::FinishInitNoLoggingAllowed", kLockTimeoutMs);
    m_isLogging.store(false);
    ChangeEventState([](EventState& state) {
      state.userID = kNoPersonGUID;
      state.sessionID = kSessionIDNotSet;
    });
    wasWaiting = m_waitingForAsyncInit.exchange(false);  // after the state: see LogEvent
    dropped = m_droppedEventCount > 0;
  }
  // Done after m_mutex is released: an upload inside the gate may need that mutex in
  // GetAdvancedAPIInstance, so waiting for it with the lock held could block both threads.
  m_uploadGate.Close(true);
  m_uploadingSignal.DisconnectAll();
  if (wasWaiting && dropped) TraceDroppedEvents(GetDroppedEventCount(), kCacheFullText);
  // The cached events are still validated and shown to debugging slots, but m_isLogging is off and
  // the gate closed, so none is uploaded.
  BroadcastCachedEvents();
}

bool SDMTransport::FinishInitComplete() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::FinishInitComplete", kLockTimeoutMs);
  return !m_waitingForAsyncInit.load();
}

// Replaces user and service level in one new state, so an event cannot carry one from the old user
// and the other from the new. The session ID stays, and events still cached get the new user when
// they are broadcast.
void SDMTransport::UpdateLicensingInfo(const LicenseInfo::LicenseInfoData& record) {
  std::string userID = UserIDOf(record);
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::UpdateLicensingInfo", kLockTimeoutMs);
  ChangeEventState([&](EventState& state) {
    state.userID = std::move(userID);
    state.serviceLevel = record.mServiceLevel;
  });
}

bool SDMTransport::IsLogging() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::IsLogging", kLockTimeoutMs);
  // Also true while start-up is undecided, since events logged now may yet be uploaded, and while
  // a debugging slot listens. False therefore means that start-up is over, uploads are off and no
  // debugging slot is connected.
  return m_isLogging.load() || m_waitingForAsyncInit.load() || !m_debuggingSignal.Empty();
}

void SDMTransport::SetDictionaryViolationPolicy(DictionaryViolationPolicy inPolicy) {
  bool unchecked;
  {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::SetDictionaryViolationPolicy", kLockTimeoutMs);
    // Any policy but kIgnore needs a validator. Without one the policy is stored and reported, yet
    // BroadcastEvent goes on approving events unchecked.
    unchecked = !m_Validator && inPolicy != DictionaryViolationPolicy::kIgnore;
    ChangeEventState([inPolicy](EventState& state) { state.dictionaryViolationPolicy = inPolicy; });
  }
  if (unchecked) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::SetDictionaryViolationPolicy",
                    "m_Validator || (m_Validator == nullptr && inPolicy == DictionaryViolationPolicy::kIgnore)", "");
  }
}

DictionaryViolationPolicy SDMTransport::GetDictionaryViolationPolicy() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::GetDictionaryViolationPolicy", kLockTimeoutMs);
  return m_eventState->dictionaryViolationPolicy;
}

// Applies to events logged from now on; those already cached were stamped when logged and keep
// their project id. An empty id adds no key, as after ClearPersistentProjectID.
void SDMTransport::SetPersistentProjectID(const zorvcore::UTF8String& id, SDMDataPrivacy privacy) {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::SetPersistentProjectID", kLockTimeoutMs);
  ChangeEventState([&](EventState& state) {
    state.persistentProjectID = id;
    state.persistentProjectIDPrivacy = privacy;
  });
}

void SDMTransport::ClearPersistentProjectID() {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::ClearPersistentProjectID", kLockTimeoutMs);
  ChangeEventState([](EventState& state) {
    state.persistentProjectID.clear();
    state.persistentProjectIDPrivacy = kUGCPIIObfuscated;
  });
}

void SDMTransport::LoadBundledDictionariesSync() {
  if (!m_Validator) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMTransport::LoadBundledDictionariesSync", "m_Validator", "");
    return;
  }
  const auto noteLoaded = [this](std::uint64_t count) {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::LoadBundledDictionariesSync", kLockTimeoutMs);
    m_loadedDictionaryCount = count;
  };
  try {
    m_dictionaryLoadStatistics = std::make_unique<LoadPerfData>(m_Validator->LoadBundledDictionaries());
  } catch (const SDMDictionaryLoadError& error) {
    // Failed files are taken off the number in the error's statistics: 10 files with 2 failures
    // are noted as 8. The exception then goes on to the caller, and m_dictionaryLoadStatistics
    // stays as it was, because the throw comes before the assignment.
    noteLoaded(error.GetPerfData().mNumberOfFilesLoaded - error.GetFailedFiles().size());
    throw;
  } catch (...) {
    noteLoaded(0);  // the folder could not be listed
    throw;
  }
  noteLoaded(m_dictionaryLoadStatistics->mNumberOfFilesLoaded);
}

std::optional<std::uint64_t> SDMTransport::GetLoadedDictionaryCount() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::GetLoadedDictionaryCount", kLockTimeoutMs);
  return m_loadedDictionaryCount;
}

void SDMTransport::LogDictionaryLoadTiming() {
  // The statistics are written by the load and read here without m_mutex, so call this only once
  // the load has ended. If no load has succeeded they are null and no timing event is logged.
  if (!m_dictionaryLoadStatistics) return;
  SDMEvent timing("PERFORMANCE", "Lifecycle", "complete", "init-data-dictionaries", kThrowException);
  const auto decimal = [](std::uint64_t value) { return ToUTF8(std::to_string(value)); };
  timing.AddSDMData("zorv", "event_duration_ms", decimal(m_dictionaryLoadStatistics->mLoadTimeInMs), kNotObfuscated);
  timing.AddSDMData("content", "count", decimal(m_dictionaryLoadStatistics->mNumberOfFilesLoaded), kNotObfuscated);
  timing.AddSDMData("content", "size_kb", decimal(m_dictionaryLoadStatistics->mTotalSizeInKb), kNotObfuscated);
  LogEvent(timing);
}

void SDMTransport::FlushEventConcentrator() { m_eventConcentrator.Flush(); }

AdvancedAPIStatus SDMTransport::GetAdvancedAPIStatus() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::GetAdvancedAPIStatus", kLockTimeoutMs);
  return m_advancedAPIStatus;
}

std::shared_ptr<SDMAdvancedAnalyticsLibraryAPI> SDMTransport::GetAdvancedAPIInstance() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::GetAdvancedAPIInstance", kLockTimeoutMs);
  // Returns a shared reference, so an instance that OnBindingReady replaces meanwhile lives on
  // until the caller has finished with it.
  return m_advancedAPIInstance;
}

std::uint64_t SDMTransport::GetDroppedEventCount() const {
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::GetDroppedEventCount", kLockTimeoutMs);
  return m_droppedEventCount;
}

// `broadcast` is changed step by step on its way to the slots, while `handedOver` yields the event
// as it was before those steps, for the assertion text and the SDK. `state` is one snapshot for
// the whole delivery, so a user change in between cannot mix two users in one event.
template <typename HandedOver>
void SDMTransport::BroadcastEvent(SDMEvent&& broadcast, bool concentrated, const EventState& state,
                                  const HandedOver& handedOver) {
  constexpr const char* kFunction = "zorvappsupport::analytics::SDMTransport::BroadcastEvent";
  // What this delivery reports must not come back as the next error event.
  const TrailErrorEventDelivery errorEventDelivery(IsTrailErrorEvent(broadcast));
  broadcast.ObfuscatePrivacyData(nullptr);

  // Without configuration keys no instance is ever made.
  std::shared_ptr<SDMAdvancedAnalyticsLibraryAPI> instance;
  if (m_advancedAPIConfigurationKeys) instance = GetAdvancedAPIInstance();
  // User, service level and session go in only while no SDK instance exists. The copy made for the
  // SDK further down never receives them here.
  if (!instance) {
    broadcast.AddMorvexID(state.userID);
    if (!state.serviceLevel.empty()) broadcast.AddServiceLevel(state.serviceLevel);
    broadcast.AddSessionID(state.sessionID);
  }
  broadcast.AddCommonMetadata(m_proverbialBit);

  ValidationResults results;
  if (!m_Validator || state.dictionaryViolationPolicy == DictionaryViolationPolicy::kIgnore) {
    results.mRouting = Routing::GLOBAL_APPROVED;
  } else {
    results = m_Validator->Validate(broadcast);
    if (!results.IsValid()) {
      if (state.dictionaryViolationPolicy == DictionaryViolationPolicy::kAssertAndSendErrorEvent) {
        ReportDictionaryAssert(handedOver(), results);
      }
      // Runs before this event is delivered, so once start-up is over slots see the error event
      // ahead of the event that caused it.
      SendValidationErrorEvent(results);
    }
  }
  const SDMEventStatus status(results);
  if (!results.mMissingRequiredKeys.empty() || !results.mUnexpectedExtraKeys.empty()) {
    // Keys the dictionary does not know are removed before any slot sees the event.
    broadcast.RemoveData(results.mUnexpectedExtraKeys);
  }

  m_debuggingSignal.Fire(broadcast, status);
  // Upload hangs on the routing alone: an approved event with mismatched keys still goes on, minus
  // its extra ones. Concentrated copies stop here because their merged event is uploaded later,
  // and sending both would count them twice.
  if (results.mRouting != Routing::GLOBAL_APPROVED || concentrated) return;

  // Held to the end of the function, so it covers both the upload signal and the SDK call. The
  // logging flag is read after entering, so a stop that came just before is noticed.
  ScGateCall upload(m_uploadGate);
  if (!upload.Entered() || !m_isLogging.load()) return;
  m_uploadingSignal.Fire(broadcast, status);

  if (!m_advancedAPIConfigurationKeys) return;
  instance = GetAdvancedAPIInstance();  // the SDK may have arrived meanwhile; this reference keeps it alive
  if (!instance) {
    SDM_ASSERT_FROM(kFunction, "m_advancedAPIInstance", "Maruvo SDK intended but not initialized. Losing events.");
    return;
  }
  try {
    SDMEvent sdkCopy = handedOver();
    sdkCopy.ObfuscatePrivacyData(nullptr);
    sdkCopy.AddCommonMetadata(m_proverbialBit);
    if (zorvcore::debug::DebugDatabase::Instance().GetSwitch("maruvo-force-immediate-send")) {
      sdkCopy.SetEventPriority(kImmediate);
    }
    instance->SendEvent(sdkCopy, status);
  } catch (const std::exception&) {
    zorvcore::logging::LogException(kFunction);
  }
}

std::shared_ptr<const SDMTransport::EventState> SDMTransport::CurrentEventState() const {
  // This thread's copy of the latest state of the transport it asked last: the lock is taken only when the
  // state changed or another transport was asked in between (or when the thread is ending).
  struct ThreadCopy {
    ~ThreadCopy() { tEventStateCopyGone = true; }
    std::uint64_t transport = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const EventState> state;
  };
  // Code running late in a thread's exit can still log after tCopy was destroyed, and touching it
  // then would be undefined. The flag, having no destructor, can still be read, and the state
  // comes from under the lock.
  if (tEventStateCopyGone) {
    Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::CurrentEventState", kLockTimeoutMs);
    return m_eventState;
  }
  thread_local ThreadCopy tCopy;
  // Both numbers must match. A copy of transport 1 at version 4 is reused until a change makes it
  // version 5; the next call then locks and fetches state and version together. A thread
  // alternating between two transports locks on each switch.
  if (tCopy.transport == m_serial && tCopy.version == m_eventStateVersion.load(std::memory_order_acquire)) {
    return tCopy.state;
  }
  Lock lock(m_mutex, "zorvappsupport::analytics::SDMTransport::CurrentEventState", kLockTimeoutMs);
  // Relaxed order is enough here because the version changes only under m_mutex, which is held.
  tCopy = {m_serial, m_eventStateVersion.load(std::memory_order_relaxed), m_eventState};
  return tCopy.state;
}

// The caller must hold m_mutex. The change is made on a copy, so threads still holding the old
// state see it unaltered, and nothing is published if `change` throws. The version is raised after
// the pointer is replaced, which tells threads to fetch the new state.
template <typename Change>
void SDMTransport::ChangeEventState(const Change& change) {
  auto changed = std::make_shared<EventState>(*m_eventState);
  change(*changed);
  m_eventState = std::move(changed);
  m_eventStateVersion.fetch_add(1, std::memory_order_release);
}

void SDMTransport::SendValidationErrorEvent(const ValidationResults& results) {
  constexpr const char* kFunction = "zorvappsupport::analytics::SDMTransport::SendValidationErrorEvent";
  Lock lock(m_errorEventMutex, kFunction, kLockTimeoutMs);
  // The mutex stays held during LogEvent below, so finding the flag set means this same thread has
  // come back: the error event itself failed validation. It is reported and not sent, which ends
  // the recursion.
  if (m_sendingErrorEvent) {
    SDM_ASSERT_FROM(kFunction, "!m_sendingErrorEvent", "");
    return;
  }
  m_sendingErrorEvent = true;
  // Resets the flag on any exit, including an exception from building or logging the event.
  // Declared after the lock, it is destroyed before it, so the flag is still written under the
  // mutex.
  struct ScResetSending {
    bool& flag;
    ~ScResetSending() { flag = false; }
  } resetSending{m_sendingErrorEvent};

  const bool missingRule = results.mRouting == Routing::NO_ROUTING;
  SDMEvent errorEvent("DATA QUALITY", "Data Validation", "info",
                      missingRule ? "missing-event-rule" : "data-key-mismatch", kThrowException);
  errorEvent.AddValue(results.mEventPath, kNotObfuscated);
  // Without a rule there is nothing to compare keys with, so only the event path is sent.
  // Otherwise both lists are added, even if one is empty.
  if (!missingRule) {
    errorEvent.AddSDMData("zorv", "unexpected_data_keys", JSONListOf(results.mUnexpectedExtraKeys), kNotObfuscated);
    errorEvent.AddSDMData("zorv", "missing_data_keys", JSONListOf(results.mMissingRequiredKeys), kNotObfuscated);
  }
  LogEvent(errorEvent);
}

zorvcore::UTF8String SDMTransport::GetDictionaryViolationDescription(const SDMEvent& event,
                                                                     const ValidationResults& results) {
  // Allocated once and never freed, so the set stays usable for events logged while static objects
  // are being destroyed.
  static const auto& kLeftOut = *new std::set<std::string>{"event.dts_start", "event.guid",    "event.subcategory",
                                                             "event.subtype",   "event.type",    "event.workflow"};
  const std::string link = zorvcore::debug::DebugDatabase::Instance().GetEntry(kDocumentationURLSetting,
                                                                                kDefaultDocumentationURL);
  std::ostringstream text;
  if (results.mRouting != Routing::NO_ROUTING) {
    text << "Mismatch in data elements between Data Dictionary and C++" << sdmendl;
    text << "See " << link << sdmendl;
    text << "eventPath: " << zorvcore::UTF8ToStd8String(results.mEventPath) << sdmendl;
    text << "Missing Required Data:" << sdmendl;
    for (const auto& key : results.mMissingRequiredKeys) text << "\t" << key << sdmendl;
    text << "Unexpected Extra Data:" << sdmendl;
    for (const auto& key : results.mUnexpectedExtraKeys) text << "\t" << key << sdmendl;
  } else {
    text << "Missing dictionary rule or routing == NOT_IMPLEMENTED" << sdmendl;
    text << "See " << link << sdmendl;
    text << "eventPath: " << zorvcore::UTF8ToStd8String(results.mEventPath) << sdmendl;
    text << "Custom Metadata:" << sdmendl;
    // Lists plain data only; keys in the event's privacy data do not appear in the text.
    for (const auto& [key, value] : event.GetData()) {
      if (!kLeftOut.count(key)) text << "\t" << key << " : " << zorvcore::UTF8ToStd8String(value) << sdmendl;
    }
  }
  return zorvcore::Std8ToUTF8String(text.str());
}

}  // namespace zorvappsupport::analytics
