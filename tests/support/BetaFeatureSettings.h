#pragma once
// The beta-feature settings of a test process: the internal e-mail domain, the internal test account and the
// two user ids that SetEntitlementForFeatures registers (the library has no built-in values for them).
// Header-only: include it from a folder that links zorvappsupport_objects.

#include <zorvcore/DebugDatabase.h>

#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvtest {

inline constexpr const char* kInternalDomain = "internal.zorv.test";
inline constexpr const char* kInternalTestAccount = "qa-account@elsewhere.test";

// Stores the four settings for the rest of the process.
inline void UseBetaFeatureSettings() {
  auto& database = zorvcore::debug::DebugDatabase::Instance();
  database.SetEntry("zorvappsupport.betafeature.InternalEmailDomain", kInternalDomain);
  database.SetEntry("zorvappsupport.betafeature.InternalTestAccount", kInternalTestAccount);
  database.SetEntry("zorvappsupport.betafeature.SimulatedInternalMorvexID", "simulated@internal.zorv.test");
  database.SetEntry("zorvappsupport.betafeature.SimulatedExternalMorvexID", "simulated@outside.zorv.test");
}

// Makes the user external, also after an internal one: the switch back is allowed only while the user is
// simulated as external.
inline void SwitchToExternalUser() {
  zorvcore::debug::ScDebugEntry simulateExternal("zorvappsupport.betafeature.SimulateExternalMorvexID", "true");
  zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kExternalUser);
}

}  // namespace zorvtest
