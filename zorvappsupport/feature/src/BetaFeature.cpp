#include "zorvappsupport/feature/BetaFeature.h"

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Localizer.h>

#include <atomic>
#include <set>

#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::feature {
namespace {

BetaFeatureMap& FeatureMap() {
  static BetaFeatureMap sMap;
  return sMap;
}

std::set<std::string>& JIRAIDSet() {
  static std::set<std::string> sSet;
  return sSet;
}

std::atomic<bool> sMapLocked{false};

std::atomic<FeatureEntitlement> sEntitlement{kExternalUser};
std::atomic<bool> sEntitlementSet{false};

bool IsInternalAllowed() {
  if (zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvappsupport.betafeature.SimulateExternalMorvexID",
                                                          "false") == "true") {
    return false;
  }
  return sEntitlement.load() != kExternalUser;
}

}  // namespace

void LockBetaFeatureRegistry() { sMapLocked.store(true); }
bool IsBetaFeatureRegistryLocked() { return sMapLocked.load(); }

BetaFeature::BetaFeature(const char* id, FeatureStage stage, const char* displayName, const char* description,
                         const char* jiraId, VisibilityInAllClientApps visibility,
                         EnablementChanges enablementChanges, DefaultEnablement defaultEnablement) {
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
  if (map.count(mID) != 0 || jiraIDs.count(mJIRAID) != 0) {
    ZORV_ASSERT_MSG(false, "You tried to register the BetaFeature " << mID
                                                                    << " that is already registered, or with a "
                                                                       "duplicate JIRA ID "
                                                                    << (jiraId ? jiraId : "")
                                                                    << " that has already been registered.");
    return;
  }
  map.emplace(mID, *this);
  jiraIDs.insert(mJIRAID);
}

BetaFeature BetaFeature::MakeBetaFeatureTestFixture(const char* id, FeatureStage stage, const char* displayName,
                                                    const char* description, const char* jiraId,
                                                    VisibilityInAllClientApps visibility,
                                                    EnablementChanges enablementChanges,
                                                    DefaultEnablement defaultEnablement) {
  BetaFeature feature;
  feature.SetProperties(id, stage, displayName, description, jiraId, visibility, enablementChanges,
                        defaultEnablement);
  return feature;
}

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
  return zorvcore::config::Localizer::Get().Localize(std::string_view(mDisplayName));
}

zorvcore::UTF16String BetaFeature::GetDisplayDescription() const {
  return zorvcore::config::Localizer::Get().Localize(std::string_view(mDescription));
}

zorvcore::UTF16String BetaFeature::GetAsString() const {
  return zorvcore::Std8ToUTF16String(mJIRAID) + u"   " + GetDisplayName() + u":    " + GetDisplayDescription();
}

const BetaFeatureMap& GetConstBetaFeatureMap() {
  ZORV_ASSERT_MSG(sMapLocked, "You should not scan BetaFeatures until they have all been initialized.");
  return FeatureMap();
}

void SetEntitlementForFeatures(FeatureEntitlement entitlement) {
  sEntitlement.store(entitlement);
  sEntitlementSet.store(true);
}

bool HasEntitlementBeenSet() { return sEntitlementSet.load(); }

bool IsEntitlementSetToInternalFeaturesAllowed() {
  if (!HasEntitlementBeenSet()) {
    ZORV_ASSERT_MSG(HasEntitlementBeenSet(),
                    "UserID has not been registered with BetaFeature yet. Cannot determine if the BetaFeature system "
                    "should be using internal ID.");
    return false;
  }
  return IsInternalAllowed();
}

}  // namespace zorvappsupport::feature
