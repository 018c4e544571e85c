#include "zorvappsupport/feature/BetaFeature.h"

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>

#include <atomic>

namespace zorvappsupport::feature {
namespace {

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

void SetEntitlementForFeatures(FeatureEntitlement entitlement) {
  sEntitlement.store(entitlement);
  sEntitlementSet.store(true);
}

bool HasEntitlementBeenSet() { return sEntitlementSet.load(); }

bool IsEntitlementSetToInternalFeaturesAllowed() {
  if (!HasEntitlementBeenSet()) {
    ZORV_ASSERT_MSG(false,
                    "UserID has not been registered with BetaFeature yet. Cannot determine if the BetaFeature system "
                    "should be using internal ID.");
    return false;
  }
  return IsInternalAllowed();
}

}  // namespace zorvappsupport::feature
