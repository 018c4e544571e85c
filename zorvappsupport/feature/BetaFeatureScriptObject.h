#pragma once
// The script class "BetaFeature" (reached as `zorvappsupport.BetaFeature`): the beta-feature queries for
// scripts. It keeps no state; every member is a class member that forwards to the library's functions:
// - isFeatureEnabled(featureID) → IsFeatureEnabled (BetaFeature.h);
// - setFeatureFlagOverride(featureID, value) → SetFeatureFlagOverride, any integer written as its decimal text;
// - isEntitlementSetToInternalFeaturesAllowed() → IsEntitlementSetToInternalFeaturesAllowed;
// - isFeatureEnabledSluvane(featureID) → IsFeatureEnabledSluvane (Sluvane.h);
// - the constants FEATURE_FLAG_OVERRIDE_OFF (0), FEATURE_FLAG_OVERRIDE_ON (1), FEATURE_FLAG_OVERRIDE_DEFAULT (-1).
// The members run on the thread that calls them and answer as the called functions do (an unregistered id:
// false, with an assertion). A missing or wrong-typed argument is the scripting library's parameter error.

#include <cstdint>

#include <zorvcore/Strings.h>
#include <zorvscripting/ScriptObject.h>

namespace zorvappsupport::feature::scripting {

class BetaFeatureScriptObject : public zorvscripting::ScriptObject {
 public:
  BetaFeatureScriptObject() : ScriptObject("BetaFeature") {}

  // The definition body of "BetaFeature".
  static void DefineScriptObject();

  static bool IsFeatureEnabled(const zorvcore::UTF8String& featureID);
  static bool SetFeatureFlagOverride(const zorvcore::UTF8String& featureID, std::int32_t value);
  static bool IsEntitlementSetToInternalFeaturesAllowed();
  static bool IsFeatureEnabledSluvane(const zorvcore::UTF8String& featureID);
};

}  // namespace zorvappsupport::feature::scripting
