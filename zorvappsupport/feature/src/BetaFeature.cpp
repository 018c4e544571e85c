/*
 * Decides whether a registered feature is on, from its stage, its default, an override entry in
 * the debug database, the beta mode of the build and the class of the signed-in user. BetaFeature
 * objects add themselves to a map until the map is locked at initialization; RegisterUserID then
 * sets the user's class. IsFeatureEnabled puts a cache and trail markers around EvaluateFeature,
 * which holds the rule, while WouldFeatureBeEnabled asks the rule directly. Registration must be
 * over and the user known before features are asked for, because some answers are kept for the
 * whole process.
 */
#include "zorvappsupport/feature/BetaFeature.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Locale.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Trace.h>
#include <zorvcore/Trail.h>

#include <atomic>
#include <optional>
#include <charconv>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/sdm/src/BetaFeatureAnalytics.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::feature {
namespace {

// A function-local static is built on first use, so a BetaFeature constructed during static
// initialization finds the map ready whatever the order of the translation units. The map has no
// mutex: it is written only before sMapLocked is set, and concurrent readers depend on that.
BetaFeatureMap& FeatureMap() {
  static BetaFeatureMap sMap;
  return sMap;
}

// The JIRA ids already taken; the constructor fills this in step with the map, so it must be
// changed together with it.
std::set<std::string>& JIRAIDSet() {
  static std::set<std::string> sSet;
  return sSet;
}

// Goes from false to true once and is not reset here. From then on a constructed BetaFeature is no
// longer registered.
std::atomic<bool> sMapLocked{false};

// Starts as external, so internal features stay off until a user is registered.
std::atomic<FeatureEntitlement> sEntitlement{kExternalUser};
// Tells "no user registered yet" from "registered as external", which sEntitlement alone cannot.
std::atomic<bool> sEntitlementSet{false};

bool IsInternalAllowed() {
  // The simulation entry wins over the registered class. It is read on every call, so a change to
  // it takes effect without a new RegisterUserID.
  if (zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvappsupport.betafeature.SimulateExternalMorvexID",
                                                          "false") == "true") {
    return false;
  }
  return sEntitlement.load() != kExternalUser;
}

constexpr const char* kReleasedOnlySwitch = "zorvappsupport.betafeature.kReleasedOnly";
// Holds the domain without its "@", which GetFeatureEntitlementForUserID puts in front.
constexpr const char* kInternalEmailDomainSetting = "zorvappsupport.betafeature.InternalEmailDomain";
constexpr const char* kInternalTestAccountSetting = "zorvappsupport.betafeature.InternalTestAccount";
constexpr const char* kSimulatedInternalIDSetting = "zorvappsupport.betafeature.SimulatedInternalMorvexID";
constexpr const char* kSimulatedExternalIDSetting = "zorvappsupport.betafeature.SimulatedExternalMorvexID";

// Set at the end of every RegisterUserID: true from the second registration on.
std::atomic<bool> sUserIDRegistered{false};

// Just the exact text "true" counts as on; "1" or "True" leaves the switch off.
bool IsSwitchOn(const char* key) {
  return zorvcore::debug::DebugDatabase::Instance().GetEntry(key, "false") == "true";
}

// The released-only switch makes a beta build follow the rule of a release build; it cannot do the
// reverse.
bool IsBetaMode() { return !IsSwitchOn(kReleasedOnlySwitch) && zorvcore::config::IsBetaPrime(); }

// Set once the answer of a restart-requiring internal feature has depended on the user's class.
// RegisterUserID warns about a change of class only after that.
std::atomic<bool> sInternalFeatureEvaluated{false};

// Looked up by the caller's text, so that a cached answer costs no allocation.
struct TextHash {
  using is_transparent = void;
  // Stored strings and searched text both arrive here as a string_view, so equal characters hash
  // alike, which the lookup without a temporary string depends on.
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Holds answers of restart-requiring features. Nothing removes one, so the first answer lasts
// until the process ends; the mutex guards the map.
struct EnablementCache {
  std::mutex mutex;
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> answers;
};

EnablementCache& Cache() {
  static EnablementCache sCache;
  return sCache;
}

// The ids whose "enabled" marker has been written, so that repeated questions add one marker per
// feature.
struct MarkerSet {
  std::mutex mutex;
  std::set<std::string> ids;
};

MarkerSet& Markers() {
  static MarkerSet sMarkers;
  return sMarkers;
}

// The override entry's number: an optional "-" and the longest run of digits, the rest ignored. Empty when
// there is no digit or the value leaves the 32-bit range.
std::optional<int> ParseOverride(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::int64_t value = 0;
  // Parsing into 64 bits lets the range check see values just past the int limits: "3000000000"
  // parses and is then rejected, and a number too long for 64 bits fails in from_chars. "-1x"
  // gives -1, while "+1" and " 1" give nothing, because from_chars accepts neither a plus sign nor
  // leading blanks.
  const auto error = std::from_chars(begin, end, value).ec;
  if (error != std::errc() ||
      value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// The rule. `cacheable`: the answer may be kept for the process; `releasedInBeta`: the released rule of beta
// mode answered.
bool EvaluateFeature(const std::string& id, bool& cacheable, bool& releasedInBeta) {
  cacheable = false;
  releasedInBeta = false;
  const BetaFeatureMap& map = FeatureMap();
  const auto found = map.find(id);
  // Leaves cacheable false, so an unknown id is not remembered and asserts again on the next
  // question.
  if (found == map.end()) {
    ZORV_ASSERT_MSG(false, "You have asked for the state of a feature that was never registered: " << id);
    return false;
  }
  const BetaFeature& feature = found->second;
  // Set before the override is looked at, so an answer that comes from an override is kept too:
  // changing the entry of a restart-requiring feature shows after the next launch.
  cacheable = feature.GetEnablementChanges() == kRequiresRestart;
  const bool betaMode = IsBetaMode();
  const std::string entry = zorvcore::debug::DebugDatabase::Instance().GetEntry(GetDebugDatabaseOverrideKey(id));
  // The entry "0" or "abc" switches the feature off in either mode. "1" switches it on in beta
  // mode and otherwise leaves the decision to the stage. "-1" falls through to the normal rule.
  if (!entry.empty()) {
    const std::optional<int> value = ParseOverride(entry);
    if (!value || *value == 0) return false;
    if (*value > 0 && betaMode) return true;
  }
  // Outside beta mode the stage alone decides, and neither the user's class nor the default
  // enablement is consulted.
  if (!betaMode) return feature.GetStage() == kReleased;
  // Evaluation goes on after the assertion. An internal feature then comes out as off, and if it
  // requires a restart that answer stays cached even when an internal user registers later.
  ZORV_ASSERT_MSG(HasEntitlementBeenSet(),
                  id << " BetaFeature disabled. UserID has not been registered with BetaFeature yet. Cannot "
                        "determine if the BetaFeature should be enabled based on internal ID.");
  switch (feature.GetStage()) {
    case kOff:
      return false;
    case kInternal:
      // Features that do not require a restart are evaluated anew each time, so a later change of
      // class cannot leave them with an outdated answer.
      if (cacheable) sInternalFeatureEvaluated.store(true);
      return IsInternalAllowed() && feature.GetDefaultEnablement() == kEnabledByDefault;
    case kPublicBeta:
      return feature.GetDefaultEnablement() == kEnabledByDefault;
    case kReleased:
      releasedInBeta = true;
      return true;
  }
  ZORV_ASSERT_MSG(false, "unknown FeatureStage in IsFeatureEnabled()");
  return false;
}

// Both null and empty ids assert, but only null is turned away; an empty id goes on to the map
// lookup and gets the answer for an unregistered feature.
bool HasFeatureID(const char* inFeatureID) {
  ZORV_ASSERT_MSG(inFeatureID && inFeatureID[0] != 0, "You must provide a non-NULL BetaFeature ID");
  return inFeatureID != nullptr;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // An empty suffix would end every text, so it is refused. The length test also keeps the
  // subtraction below from wrapping around.
  if (suffix.empty() || suffix.size() > text.size()) return false;
  const std::locale& locale = zorvcore::Locale::Default();
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(tail[i], locale) != std::tolower(suffix[i], locale)) return false;
  }
  return true;
}

constexpr const char* kRestartWarning =
    "*** Quit and re-launch to properly enable/disable BetaFeatures. The Morvex ID changed between internal "
    "and external while the application runs, as signing in through another application or answering the "
    "keychain password prompts of macOS can do.";

// The entitlement changed class after a restart-requiring internal feature was evaluated: cached answers
// no longer match it.
void ReportRestartWarning(bool wasInternal) {
  auto dictionary =
      zorvcore::debug::CreateDebugDictionary(ZORV_SOURCE_UNIT, __LINE__, "zorvappsupport::feature::RegisterUserID");
  dictionary.Set(zorvcore::debug::kDebugExpression, "!stateChangedB");
  dictionary.Set(kRestartWarning, "wasInternal");
  dictionary.Set("stateBeforeB", wasInternal);
  const auto callstack = zorvcore::debug::GenerateCallstack(zorvcore::debug::GetDefaultCallstackDepth(), 1);
  // The trap needs both the request from the dialog and an attached debugger; without a debugger
  // it would end the process.
  if (zorvcore::debug::BreakAfterAssertDialog(dictionary, callstack) && zorvcore::debug::IsDebuggerAttached()) {
    __builtin_trap();
  }
}

// The ids whose use has already been reported, so that each feature sends one event per process.
struct UsedFeatureSet {
  std::mutex mutex;
  std::unordered_set<std::string> ids;
};

UsedFeatureSet& UsedFeatures() {
  static UsedFeatureSet sUsed;
  return sUsed;
}

constexpr const char* kTraceChannel = "BetaFeature";
constexpr int kTraceLevel = 6;

const char* StageText(FeatureStage stage) {
  switch (stage) {
    case kOff:
      return "kOff";
    case kInternal:
      return "kInternal";
    case kPublicBeta:
      return "kPublicBeta";
    case kReleased:
      return "kReleased";
  }
  ZORV_ASSERT_MSG(false, "unknown FeatureStage");
  return "UNKNOWN";
}

bool InitHook() {
  // The map is closed before anything here scans it, because GetConstBetaFeatureMap asserts that
  // it is locked.
  sMapLocked.store(true);
  zorvcore::config::WaitUntilDone({"Registration"});
  const bool internal = IsInternalAllowed();
  ZORV_TRACE(kTraceLevel, kTraceChannel,
             "BetaFeature system considers the Morvex ID to be " << (internal ? "INTERNAL" : "EXTERNAL") << "\r\n");
  // External users get neither the override entries nor the usage event, and the hook still
  // reports success.
  if (!internal) return true;
  InitializeDebugDatabaseOverrides();
  analytics::SDMUsageLogger::LogEvent(analytics::sdm::MakeBetaFeatureEvent(GetConstBetaFeatureMap()));
  return true;
}

void RegistrationHook() {
  // Registering the external class also marks the entitlement as set, so feature questions in a
  // headless application do not run into the assertion about a missing user.
  if (zorvcore::config::GetAppIsHeadless()) SetEntitlementForFeatures(kExternalUser);
}

// The logger is named as a dependency because InitHook sends an event through it.
const zorvcore::config::InitializerRegistrar sRegistrar(
    "zorvappsupport::feature", 4, [] { return InitHook(); }, [] {}, [] { RegistrationHook(); },
    {"zorvappsupport::SDMUsageLogger"});

}  // namespace

// For internal users: makes each override entry known to the debug database and traces each feature's state.
void InitializeDebugDatabaseOverrides() {
  zorvcore::debug::DebugDatabase& database = zorvcore::debug::DebugDatabase::Instance();
  for (const auto& [id, feature] : FeatureMap()) {
    database.GetEntry(GetDebugDatabaseOverrideKey(id), std::to_string(static_cast<int>(kOverrideDefault)));
    // WouldFeatureBeEnabled is used so that tracing fills neither the answer cache nor the marker
    // set, though it can still set sInternalFeatureEvaluated.
    ZORV_TRACE(kTraceLevel, kTraceChannel,
               "BetaFeature feature ID '" << id << "' at stage " << StageText(feature.GetStage()) << " is "
                                          << (WouldFeatureBeEnabled(id.c_str()) ? "ENABLED" : "disabled")
                                          << "\r\n");
  }
}

void RegisterUserID(const zorvcore::UTF8String& userId) {
  // Must be read before the exchange below, as it is the old class that the restart check compares
  // with.
  const bool wasInternal = IsInternalAllowed();
  const FeatureEntitlement entitlement = GetFeatureEntitlementForUserID(userId);
  sEntitlement.exchange(entitlement);
  // Assertion display survives only for an internal user in a beta build with a user interface.
  // Nothing here turns it back on, so a later internal registration does not undo this.
  if (entitlement != kInternalUser || !zorvcore::config::IsBetaPrime() || zorvcore::config::GetAppIsHeadless()) {
    zorvcore::debug::DisableAssertDisplay();
  }
  // Set after sEntitlement, so a thread that sees the flag also sees the class that belongs to it.
  sEntitlementSet.exchange(true);
  zorvcore::debug::trovel::TrailMarker("internalUser", entitlement == kInternalUser ? "true" : "false");
  // The first registration is exempt, since the change from the initial external state to the real
  // user is expected. An empty user id does not warn either.
  if (!userId.empty() && sUserIDRegistered.load() && sInternalFeatureEvaluated.load() &&
      IsInternalAllowed() != wasInternal) {
    ReportRestartWarning(wasInternal);
  }
  sUserIDRegistered.store(true);
}

void LockBetaFeatureRegistry() { sMapLocked.store(true); }
bool IsBetaFeatureRegistryLocked() { return sMapLocked.load(); }

BetaFeature::BetaFeature(const char* id, FeatureStage stage, const char* displayName, const char* description,
                         const char* jiraId, VisibilityInAllClientApps visibility,
                         EnablementChanges enablementChanges, DefaultEnablement defaultEnablement) {
  // Runs before the checks so that mID and mJIRAID can be compared, and so that an object refused
  // below still carries its properties.
  SetProperties(id, stage, displayName, description, jiraId, visibility, enablementChanges, defaultEnablement);
  const bool hasID = id && id[0] != 0;
  {
    const char* inFeatureID = hasID ? id : "";
    ZORV_ASSERT_MSG(inFeatureID[0] != 0, "You cannot have a NULL string for a feature ID");
  }
  if (sMapLocked.load()) {
    ZORV_ASSERT_MSG(!sMapLocked, "You should not create a BetaFeature after static init.");
    return;
  }
  if (!hasID) return;
  BetaFeatureMap& map = FeatureMap();
  std::set<std::string>& jiraIDs = JIRAIDSet();
  // Both ids are tested before either is stored, so a refused feature leaves the map and the JIRA
  // set as they were and the first registration stands.
  if (map.count(mID) != 0 || jiraIDs.count(mJIRAID) != 0) {
    ZORV_ASSERT_MSG(false, "You tried to register the BetaFeature " << mID
                                                                    << " that is already registered, or with a "
                                                                       "duplicate JIRA ID "
                                                                    << (jiraId ? jiraId : "")
                                                                    << " that has already been registered.");
    return;
  }
  // The map keeps its own copy, so the lifetime of the constructed object does not matter to later
  // lookups.
  map.emplace(mID, *this);
  jiraIDs.insert(mJIRAID);
}

BetaFeature BetaFeature::MakeBetaFeatureTestFixture(const char* id, FeatureStage stage, const char* displayName,
                                                    const char* description, const char* jiraId,
                                                    VisibilityInAllClientApps visibility,
                                                    EnablementChanges enablementChanges,
                                                    DefaultEnablement defaultEnablement) {
  // Default construction bypasses the registering constructor: the fixture enters neither the map
  // nor the JIRA set and can be made after the lock.
  BetaFeature feature;
  feature.SetProperties(id, stage, displayName, description, jiraId, visibility, enablementChanges,
                        defaultEnablement);
  return feature;
}

// A null or empty name or description asserts and leaves the member as it was; a missing JIRA id
// is accepted without an assertion. The feature id is checked by the constructor, not here.
void BetaFeature::SetProperties(const char* id, FeatureStage stage, const char* displayName,
                                const char* description, const char* jiraId, VisibilityInAllClientApps visibility,
                                EnablementChanges enablementChanges, DefaultEnablement defaultEnablement) {
  mStage = stage;
  mID = id ? id : "";
  {
    const char* inDisplayNameZstr = displayName;
    ZORV_ASSERT(inDisplayNameZstr && inDisplayNameZstr[0] != 0);
    if (inDisplayNameZstr && inDisplayNameZstr[0] != 0) mDisplayName = inDisplayNameZstr;
  }
  {
    const char* inDisplayDescriptionZstr = description;
    ZORV_ASSERT(inDisplayDescriptionZstr && inDisplayDescriptionZstr[0] != 0);
    if (inDisplayDescriptionZstr && inDisplayDescriptionZstr[0] != 0) mDescription = inDisplayDescriptionZstr;
  }
  if (jiraId && jiraId[0] != 0) mJIRAID = jiraId;
  mVisibility = visibility;
  mEnablementChanges = enablementChanges;
  mDefaultEnablement = defaultEnablement;
}

zorvcore::UTF16String BetaFeature::GetDisplayName() const {
  // The stored text is handed to the localizer on each call, so the result follows the localizer's
  // current state.
  return zorvcore::config::Localizer::Get().Localize(std::string_view(mDisplayName));
}

zorvcore::UTF16String BetaFeature::GetDisplayDescription() const {
  return zorvcore::config::Localizer::Get().Localize(std::string_view(mDescription));
}

zorvcore::UTF16String BetaFeature::GetAsString() const {
  // JIRA id "AB-1", name "Name" and description "Text" give "AB-1   Name:    Text".
  return zorvcore::Std8ToUTF16String(mJIRAID) + u"   " + GetDisplayName() + u":    " + GetDisplayDescription();
}

const BetaFeatureMap& GetConstBetaFeatureMap() {
  ZORV_ASSERT_MSG(sMapLocked, "You should not scan BetaFeatures until they have all been initialized.");
  return FeatureMap();
}

// The cache mutex is not held during evaluation, which reads the debug database and may assert.
// Two threads may therefore evaluate the same feature at once; emplace keeps the first answer and
// both return it.
bool IsFeatureEnabled(const char* id) {
  if (!HasFeatureID(id)) return false;
  EnablementCache& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    const auto found = cache.answers.find(std::string_view(id));
    if (found != cache.answers.end()) return found->second;
  }
  const std::string key = id;
  bool cacheable = false;
  bool releasedInBeta = false;
  bool enabled = EvaluateFeature(key, cacheable, releasedInBeta);
  if (cacheable) {
    std::lock_guard lock(cache.mutex);
    enabled = cache.answers.emplace(key, enabled).first->second;  // the first stored answer wins
  }
  // A released feature in beta mode gets no marker, but outside beta mode it does, because
  // releasedInBeta is set only by the beta rule. A cached answer has returned before this point.
  if (enabled && !releasedInBeta) {
    MarkerSet& markers = Markers();
    bool first = false;
    {
      std::lock_guard lock(markers.mutex);
      first = markers.ids.insert(key).second;
    }
    // Written after the marker mutex is released; the insert has already settled which thread
    // writes it.
    if (first) zorvcore::debug::trovel::TrailMarker("B_" + key, "true");
  }
  return enabled;
}

// Skips the cache in both directions, so the result can differ from IsFeatureEnabled when an
// override or the user changed after the first answer was kept.
bool WouldFeatureBeEnabled(const char* id) {
  if (!HasFeatureID(id)) return false;
  bool cacheable = false;
  bool releasedInBeta = false;
  return EvaluateFeature(id, cacheable, releasedInBeta);
}

bool SetFeatureFlagOverride(const char* id, FeatureFlagOverride value) {
  const BetaFeatureMap& map = GetConstBetaFeatureMap();
  // Null is looked up as an empty id, which the constructor does not register, so it ends in the
  // "never registered" branch.
  const auto iter = map.find(id ? id : "");
  if (iter == map.end()) {
    ZORV_ASSERT_MSG(iter != map.end(), "You have asked to override a feature that was never registered: "
                                           << (id ? id : ""));
    return false;
  }
  // Changes the debug database alone. An answer already cached for this feature stays in force for
  // the rest of the process.
  zorvcore::debug::DebugDatabase::Instance().SetEntry(GetDebugDatabaseOverrideKey(iter->first),
                                                      std::to_string(static_cast<int>(value)));
  return true;
}

// For the id "X" the key is "zorvappsupport.feature.X". Writing and evaluating an override both
// build the key here, so they always meet the same entry.
std::string GetDebugDatabaseOverrideKey(const std::string& id) { return "zorvappsupport.feature." + id; }

bool RequiresRestartWhenChanged(const char* id) {
  const BetaFeatureMap& map = GetConstBetaFeatureMap();
  const auto found = map.find(id ? id : "");
  // An unknown id answers false without an assertion of its own.
  return found != map.end() && found->second.GetEnablementChanges() == kRequiresRestart;
}

bool IsAvailableForUserEnablement(const char* id) {
  {
    const char* inFeatureID = id ? id : "";
    ZORV_ASSERT_MSG(inFeatureID[0] != 0, "You must provide a non-empty BetaFeature ID");
  }
  if (!id) return false;
  const BetaFeatureMap& map = FeatureMap();
  const auto found = map.find(id);
  if (found == map.end()) {
    ZORV_ASSERT_MSG(false, "You have asked for the state of a feature (" << id << ") that was never registered.");
    return false;
  }
  // A feature that is on by default offers the user nothing to switch on. Of the rest, public
  // betas are offered to everyone, internal ones to internal users, and released or switched-off
  // ones to nobody.
  if (found->second.GetDefaultEnablement() != kDisabledByDefault) return false;
  switch (found->second.GetStage()) {
    case kOff:
      return false;
    case kInternal:
      return IsInternalAllowed();
    case kPublicBeta:
      return true;
    case kReleased:
      return false;
  }
  ZORV_ASSERT_MSG(false, "unknown FeatureStage for " << id << " in MakeAvailableForUserEnablement()");
  return false;
}

zorvcore::UTF16String GetEnabledFeatureString() {
  zorvcore::UTF16String text;
  for (const auto& [id, feature] : FeatureMap()) {
    // Released features are left out because the text is about those still in testing. Each
    // feature ends with a newline, the last one included, and the text is empty when none
    // qualifies.
    if (feature.GetStage() != kReleased && WouldFeatureBeEnabled(id.c_str())) text += feature.GetAsString() + u"\n";
  }
  return text;
}

FeatureEntitlement GetFeatureEntitlementForUserID(const zorvcore::UTF8String& userId) {
  const std::string_view id(reinterpret_cast<const char*>(userId.data()), userId.size());
  // Once a class is set, an empty id keeps the one in force. Before that it matches neither
  // setting below and comes out as external.
  if (id.empty() && HasEntitlementBeenSet()) return IsInternalAllowed() ? kInternalUser : kExternalUser;
  const zorvcore::debug::DebugDatabase& settings = zorvcore::debug::DebugDatabase::Instance();
  const std::string domain = settings.GetEntry(kInternalEmailDomainSetting);
  const std::string account = settings.GetEntry(kInternalTestAccountSetting);
  // The test account is one address: matched as a whole, so "prefix" + account stays external.
  const bool isTestAccount = !account.empty() && account.size() == id.size() && EndsWithIgnoringCase(id, account);
  // The "@" pins the match to the whole domain: a longer domain that merely ends in the same
  // letters does not count, nor does a subdomain. An empty setting matches nobody.
  return (!domain.empty() && EndsWithIgnoringCase(id, "@" + domain)) || isTestAccount ? kInternalUser
                                                                                      : kExternalUser;
}

void SetEntitlementForFeatures(FeatureEntitlement entitlement) {
  const zorvcore::debug::DebugDatabase& settings = zorvcore::debug::DebugDatabase::Instance();
  switch (entitlement) {
    case kExternalUser:
      // Going from internal back to external is refused; the current registration stays untouched.
      if (IsInternalAllowed()) {
        ZORV_ASSERT_MSG(false, "It is not allowed to switch back to external Morvex id");
        return;
      }
      RegisterUserID(zorvcore::Std8ToUTF8String(settings.GetEntry(kSimulatedExternalIDSetting)));
      return;
    case kInternalUser:
      // The class is not set directly: the simulated id is classified like a real one, so it
      // becomes internal only if it matches the configured domain or test account.
      RegisterUserID(zorvcore::Std8ToUTF8String(settings.GetEntry(kSimulatedInternalIDSetting)));
      return;
  }
  ZORV_ASSERT_MSG(false, "Unknown feature entitlement");
}

bool HasEntitlementBeenSet() { return sEntitlementSet.load(); }

bool IsEntitlementSetToInternalFeaturesAllowed() {
  // False can mean an external user or no user yet; the assertion marks the second case.
  if (!HasEntitlementBeenSet()) {
    ZORV_ASSERT_MSG(HasEntitlementBeenSet(),
                    "UserID has not been registered with BetaFeature yet. Cannot determine if the BetaFeature system "
                    "should be using internal ID.");
    return false;
  }
  return IsInternalAllowed();
}

void MarkFeatureUsed(const char* id) {
  // Also turns away a null id, which must not reach the string set below.
  if (!IsFeatureEnabled(id)) return;
  UsedFeatureSet& used = UsedFeatures();
  {
    std::lock_guard lock(used.mutex);
    // The insert both tests and records under one lock, so of several threads exactly one goes on
    // to send the event, and it does so after unlocking.
    if (!used.ids.insert(id).second) return;
  }
  analytics::SDMEvent event("OPERATIONAL", "Beta Feature", "info", "beta-feature-engagement",
                            analytics::kThrowException);
  zorvcore::oUTF8StringStream value;
  value << id;
  event.AddSDMData("event", "value", value.str(), analytics::kNotObfuscated);
  analytics::SDMUsageLogger::LogEvent(event);
}

}  // namespace zorvappsupport::feature
