/*
 * Makes the beta-feature functions callable from scripts as a class named "BetaFeature". A
 * registrar built during static initialization gives the scripting factory an initiator for the
 * type, and DefineScriptObject then declares the namespace, the methods and the constants. A
 * script call lands in one of the small methods at the end, which turns the id into a C string
 * where there is one and forwards to the function of the same name in the feature namespace. No
 * feature state is held here.
 */
#include "zorvappsupport/feature/BetaFeatureScriptObject.h"

#include <string>

#include <zorvscripting/ScriptObjectDefinition.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/Sluvane.h"

namespace zorvappsupport::feature::scripting {
namespace {

using zorvcore::UTF8String;

constexpr zorvscripting::ItemThreadOption kThreadOption = 0x80000;

// Its constructor does the work as a side effect of static initialization. Nothing refers to
// sRegistrar by name, so removing it as unused would take the script class away.
zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<BetaFeatureScriptObject>>(
        "BetaFeature", "BetaFeature class"));

// The id as the C string the feature functions take; the script's bytes as they are.
std::string Bytes(const UTF8String& text) { return std::string(zorvcore::AsStringView(text)); }

}  // namespace

// The names given here are what scripts call, so renaming one breaks existing scripts. The listed
// parameter and result types mirror the C++ signatures of the methods below; change both together.
void BetaFeatureScriptObject::DefineScriptObject() {
  using namespace zorvscripting;
  using namespace zorvscripting::definition;
  SetNamespace("zorvappsupport", 0);
  RegisterMethod("isFeatureEnabled", Parameters(ParameterType<UTF8String>("featureID")), PropertyType<bool>(),
                 &BetaFeatureScriptObject::IsFeatureEnabled, kClassMember, kThreadOption,
                 "Returns true if a beta feature is enabled.", 0);
  RegisterMethod("setFeatureFlagOverride",
                 Parameters(ParameterType<UTF8String>("featureID"), ParameterType<std::int32_t>("")),
                 PropertyType<bool>(), &BetaFeatureScriptObject::SetFeatureFlagOverride, kClassMember, kThreadOption,
                 "Set beta feature to enabled / disabled. Returns true if override was set successfully.", 0);
  RegisterMethod("isEntitlementSetToInternalFeaturesAllowed", Parameters(), PropertyType<bool>(),
                 &BetaFeatureScriptObject::IsEntitlementSetToInternalFeaturesAllowed, kClassMember, kThreadOption,
                 "Returns true if the entitlement is set to indicate an internal user.", 0);
  RegisterMethod("isFeatureEnabledSluvane", Parameters(ParameterType<UTF8String>("featureID")), PropertyType<bool>(),
                 &BetaFeatureScriptObject::IsFeatureEnabledSluvane, kClassMember, kThreadOption,
                 "Check to see if a feature is overridden by Sluvane. If it is, then use the value according to the "
                 "set sluvane configuration of the feature. If the feature is not overridden, this will fall back "
                 "on the underlying Beta Feature value",
                 0);
  // The three constants hand scripts the enumerators as plain 32-bit numbers, and
  // SetFeatureFlagOverride casts such a number back to the enumeration.
  RegisterPropertyConst("FEATURE_FLAG_OVERRIDE_OFF", PropertyType<std::int32_t>(), std::int32_t{kOverrideOff},
                        kClassMember, "Feature Flag turned off.", 0);
  RegisterPropertyConst("FEATURE_FLAG_OVERRIDE_ON", PropertyType<std::int32_t>(), std::int32_t{kOverrideOn},
                        kClassMember, "Feature Flag turned on.", 0);
  RegisterPropertyConst("FEATURE_FLAG_OVERRIDE_DEFAULT", PropertyType<std::int32_t>(), std::int32_t{kOverrideDefault},
                        kClassMember, "Feature Flag follows default.", 0);
}

bool BetaFeatureScriptObject::IsFeatureEnabled(const UTF8String& featureID) {
  // The "feature::" qualifier is needed: the bare name would find this member instead of the free
  // function. The temporary string lives until the end of the statement, so its pointer is good
  // for this call only.
  return feature::IsFeatureEnabled(Bytes(featureID).c_str());
}

bool BetaFeatureScriptObject::SetFeatureFlagOverride(const UTF8String& featureID, std::int32_t value) {
  return feature::SetFeatureFlagOverride(zorvcore::UTF8ToStd8String(featureID).c_str(),
                                         static_cast<FeatureFlagOverride>(value));
}

bool BetaFeatureScriptObject::IsEntitlementSetToInternalFeaturesAllowed() {
  return feature::IsEntitlementSetToInternalFeaturesAllowed();
}

bool BetaFeatureScriptObject::IsFeatureEnabledSluvane(const UTF8String& featureID) {
  return feature::IsFeatureEnabledSluvane(Bytes(featureID).c_str());
}

}  // namespace zorvappsupport::feature::scripting
