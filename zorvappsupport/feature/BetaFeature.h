#pragma once
// Beta features: named switches that components declare once, while the library loads, by defining a
// namespace-scope BetaFeature. The registering constructor puts a copy of the record into a process-wide
// map keyed by its id. The initialization hook of "zorvappsupport::feature" locks the registry: from then on
// a declaration is refused and only from then on may the map be read (GetConstBetaFeatureMap).
//
// Contract:
// - Declarations run during static initialization on the loading thread; the map is not locked against
//   concurrent writers. After the lock nothing writes it, so readers on any thread need no lock.
// - Every violation (empty id, name or description, a duplicate id or JIRA id, a declaration after the lock,
//   a read before it) is an assertion through the core library; execution goes on. Nothing here throws.
// - The entitlement of the signed-in user (internal or external) is set by the host or the headless start
//   with SetEntitlementForFeatures; until then the user counts as external and the question is reported.
// - Every function here is thread-safe: the enablement cache, the trail-marker set and the used-feature set
//   each have their own mutex, none held while the rule runs, a marker is left or an event is logged.

#include <map>
#include <string>

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::feature {

enum FeatureStage : int {
  kOff = 0,
  kInternal = 1,
  kPublicBeta = 2,
  kReleased = 3,
};

// Stored and returned only; no rule of the library reads it.
enum VisibilityInAllClientApps : int {};

enum EnablementChanges : int {
  kTakesEffectImmediately = 0,
  kRequiresRestart = 1,
};

enum DefaultEnablement : int {
  kEnabledByDefault = 0,
  kDisabledByDefault = 1,
};

enum FeatureEntitlement : int {
  kExternalUser = 0,
  kInternalUser = 1,
};

enum FeatureFlagOverride : int {
  kOverrideDefault = -1,
  kOverrideOff = 0,
  kOverrideOn = 1,
};

// One declared feature: a value type, copyable and movable. Only the eight-argument constructor registers.
class ZORVAPPSUPPORT_API BetaFeature {
 public:
  BetaFeature() = default;
  // Stores the properties, then registers a copy under `id` (refused, with an assertion, after the lock, for
  // an empty id and for an id or JIRA id registered before; the object keeps its properties either way).
  BetaFeature(const char* id, FeatureStage stage, const char* displayName, const char* description,
              const char* jiraId, VisibilityInAllClientApps visibility, EnablementChanges enablementChanges,
              DefaultEnablement defaultEnablement);
  BetaFeature(const BetaFeature&) = default;
  BetaFeature& operator=(const BetaFeature&) = default;
  // A moved-from record keeps its numbers and is left with empty strings.
  BetaFeature(BetaFeature&&) noexcept = default;
  BetaFeature& operator=(BetaFeature&&) noexcept = default;
  ~BetaFeature() = default;

  // Builds a record without registering it and without looking at the lock.
  static BetaFeature MakeBetaFeatureTestFixture(const char* id, FeatureStage stage, const char* displayName,
                                                const char* description, const char* jiraId,
                                                VisibilityInAllClientApps visibility,
                                                EnablementChanges enablementChanges,
                                                DefaultEnablement defaultEnablement);

  std::string GetID() const { return mID; }
  std::string GetJIRAID() const { return mJIRAID; }
  FeatureStage GetStage() const { return mStage; }
  VisibilityInAllClientApps GetVisibility() const { return mVisibility; }
  EnablementChanges GetEnablementChanges() const { return mEnablementChanges; }
  DefaultEnablement GetDefaultEnablement() const { return mDefaultEnablement; }
  // The stored texts through the core library's localizer; a text that is no localization key comes back
  // unchanged.
  zorvcore::UTF16String GetDisplayName() const;
  zorvcore::UTF16String GetDisplayDescription() const;
  // JIRA id, three blanks, display name, a colon and four blanks, description; no line end.
  zorvcore::UTF16String GetAsString() const;

 private:
  void SetProperties(const char* id, FeatureStage stage, const char* displayName, const char* description,
                     const char* jiraId, VisibilityInAllClientApps visibility, EnablementChanges enablementChanges,
                     DefaultEnablement defaultEnablement);

  std::string mID;
  FeatureStage mStage = kOff;
  std::string mDisplayName;
  std::string mDescription;
  std::string mJIRAID;
  VisibilityInAllClientApps mVisibility{};
  EnablementChanges mEnablementChanges = kRequiresRestart;
  DefaultEnablement mDefaultEnablement = kEnabledByDefault;
};

using BetaFeatureMap = std::map<std::string, BetaFeature>;

// The registered features in byte-wise order of their ids. Asserts when read before the registry is locked,
// and returns the map in either case.
ZORVAPPSUPPORT_API const BetaFeatureMap& GetConstBetaFeatureMap();

// Whether a feature is on (beta mode, stage, default enablement, the user's class and the override entry
// "zorvappsupport.feature." + id). Restart-requiring features keep their first answer for the rest of the
// process; the first enabled answer leaves the trail marker "B_" + id. An unregistered id asserts: false.
ZORVAPPSUPPORT_API bool IsFeatureEnabled(const char* id);
// The same rule, evaluated afresh: no cache, no marker.
ZORVAPPSUPPORT_API bool WouldFeatureBeEnabled(const char* id);
// Writes the override entry as decimal text; false (with an assertion) for an unregistered id.
ZORVAPPSUPPORT_API bool SetFeatureFlagOverride(const char* id, FeatureFlagOverride value);
ZORVAPPSUPPORT_API std::string GetDebugDatabaseOverrideKey(const std::string& id);
ZORVAPPSUPPORT_API bool RequiresRestartWhenChanged(const char* id);
// Whether the host may offer the feature as a user switch (disabled by default, internal or public beta).
ZORVAPPSUPPORT_API bool IsAvailableForUserEnablement(const char* id);
// One GetAsString line (with "\n") per enabled feature that is not released, in id order.
ZORVAPPSUPPORT_API zorvcore::UTF16String GetEnabledFeatureString();
// Internal for an id ending with "@" + the internal e-mail domain, or equal to the internal test account
// (case-insensitive); the settings have no built-in values, and an empty one matches nobody. Once an
// entitlement is set, an empty id keeps the current class.
ZORVAPPSUPPORT_API FeatureEntitlement GetFeatureEntitlementForUserID(const zorvcore::UTF8String& userId);

// Registers the simulated user id of the class (the debug-database entries
// "zorvappsupport.betafeature.SimulatedInternalMorvexID" and "...SimulatedExternalMorvexID", no built-in
// values); every later question sees its class. An internal user cannot be switched back to external unless
// "zorvappsupport.betafeature.SimulateExternalMorvexID" is on: reported, nothing changes. A change of class
// after a restart-requiring internal feature was evaluated in beta mode is reported once per change.
ZORVAPPSUPPORT_API void SetEntitlementForFeatures(FeatureEntitlement entitlement);
ZORVAPPSUPPORT_API bool HasEntitlementBeenSet();
// True when the stored entitlement is internal and "zorvappsupport.betafeature.SimulateExternalMorvexID" is
// off. Before any entitlement was set: reported, and false.
ZORVAPPSUPPORT_API bool IsEntitlementSetToInternalFeaturesAllowed();

// Logs "OPERATIONAL|Beta Feature|info|beta-feature-engagement" with the id as "event.value" the first time
// an enabled feature is used in this process; a disabled or unregistered feature logs nothing and is not
// recorded, so its first use once enabled still logs.
ZORVAPPSUPPORT_API void MarkFeatureUsed(const char* id);

}  // namespace zorvappsupport::feature
