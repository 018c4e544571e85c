#pragma once
// The beta-feature registry's view of the signed-in user: whether the user counts as internal, so that
// internal-only features and data (the remote logger's e-mail address and name) may be used.
//
// Contract: every function is thread-safe. The entitlement is set by the host (or its headless start) with
// SetEntitlementForFeatures; until then the user counts as external and the question is reported.

#include "zorvappsupport/Export.h"

namespace zorvappsupport::feature {

enum FeatureEntitlement : int {
  kExternalUser = 0,
  kInternalUser = 1,
};

// Stores the class of the signed-in user; every later question sees it.
ZORVAPPSUPPORT_API void SetEntitlementForFeatures(FeatureEntitlement entitlement);
ZORVAPPSUPPORT_API bool HasEntitlementBeenSet();
// True when the stored entitlement is internal and "zorvappsupport.betafeature.SimulateExternalMorvexID" is
// off. Before any entitlement was set: reported, and false.
ZORVAPPSUPPORT_API bool IsEntitlementSetToInternalFeaturesAllowed();

}  // namespace zorvappsupport::feature
