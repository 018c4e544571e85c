// The "BetaFeature" script class: its definition as hosts introspect it, its members through the invoke-by-name
// calls, and a script run by the engine.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvscripting/ScriptContext.h>
#include <zorvscripting/ScriptEngine.h>
#include <zorvscripting/ScriptErrors.h>
#include <zorvscripting/ScriptObjectDefinition.h>

#include <string>
#include <vector>

#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/BetaFeatureScriptObject.h"
#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"
#include "BetaFeatureSettings.h"

namespace zorvappsupport::feature {
namespace {

using zorvscripting::ScriptError;
using zorvscripting::ScriptValue;
using zorvscripting::ValueKind;
using zorvscripting::definition::MemberDefinition;
using zorvscripting::definition::ScriptDefinitions;

// The visibility is made by a cast from 1, and the three features below share it, so visibility
// plays no part in the differences the tests see.
constexpr auto kVisible = static_cast<VisibilityInAllClientApps>(1);

// Off by default and effective at once, so writing an override of 1 visibly flips the answer from
// false to true. These objects have namespace scope, so they are constructed before SetUpTestSuite
// locks the registry.
const BetaFeature sPublic("script-public", kPublicBeta, "Public", "Public feature", "SCR-1", kVisible,
                          kTakesEffectImmediately, kDisabledByDefault);
// On by default but bound to a restart. An override of 0 contradicts the default, which makes an
// answer that stays true meaningful.
const BetaFeature sRestart("script-restart", kPublicBeta, "Restart", "Restart feature", "SCR-2", kVisible,
                           kRequiresRestart, kEnabledByDefault);
// Off by default, so a true answer for this id has to come from a cached remote record and not
// from the definition.
const BetaFeature sRemote("script-remote", kPublicBeta, "Remote", "Remote feature", "SCR-3", kVisible,
                          kTakesEffectImmediately, kDisabledByDefault);

// Gives a test a beta identity, two features without an override and a fresh script context.
// Registry lock and entitlement are process state set once for the suite, so a test that changes
// the entitlement has to put it back.
class BetaFeatureScripting : public ::testing::Test {
 protected:
  // Runs once, before the first test. The external entitlement set here is what the entitlement
  // test relies on when it first expects false.
  static void SetUpTestSuite() {
    zorvtest::UseBetaFeatureSettings();
    LockBetaFeatureRegistry();
    SetEntitlementForFeatures(kExternalUser);
  }

  BetaFeatureScripting() : identity(BetaIdentity()) {}
  // Removes the live remote key that the remote-flag test stores. Left behind, its "kOn" record
  // would keep answering for "script-remote" in later runs.
  ~BetaFeatureScripting() override { DeleteCacheKey(kSluvaneSource, 0); }

  // Takes a copy of the current identity and changes one field, so everything else the process
  // reports about itself stays as it was.
  static zorvcore::config::ClientIdentity BetaIdentity() {
    zorvcore::config::ClientIdentity beta = zorvcore::config::GetClientIdentity();
    beta.isBetaPrime = true;
    return beta;
  }

  // Goes through the context by class and member name, so a call passes the same argument checks
  // and conversions that a host's call would. A ScriptError thrown by a member reaches the caller.
  ScriptValue Call(std::string_view member, std::vector<ScriptValue> arguments) {
    return context.CallClassMember("BetaFeature", member, arguments);
  }
  // Produces UTF-16 text although the members declare their ids as UTF-8, so a call with Text also
  // exercises the string conversion.
  static ScriptValue Text(const char16_t* text) { return zorvcore::UTF16String(text); }
  // Reads the stored override text itself, independently of the script class. With no entry the
  // result is the empty string, which the argument-error test uses to show that nothing was
  // written.
  static std::string Override(const char* id) {
    return zorvcore::debug::DebugDatabase::Instance().GetEntry(GetDebugDatabaseOverrideKey(id));
  }

  // Declared first, so the beta identity is in place before the context is built and is released
  // after the context is gone.
  const zorvcore::config::ScClientIdentity identity;
  // The two scoped entries hold no value, so both features start a test at their defaults,
  // whatever an earlier test wrote.
  const zorvcore::debug::ScDebugEntry publicOverride{GetDebugDatabaseOverrideKey("script-public"), std::nullopt};
  const zorvcore::debug::ScDebugEntry restartOverride{GetDebugDatabaseOverrideKey("script-restart"), std::nullopt};
  zorvscripting::ScriptContext context;
};

// Members are compared by index, so adding, removing or moving one in the definition means
// changing the table at the same place.
TEST_F(BetaFeatureScripting, DefinitionRegistersTheMembersInOrder) {
  const auto definition = ScriptDefinitions::Instance().Find("BetaFeature");
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->GetDescription(), "BetaFeature class");
  EXPECT_EQ(definition->GetObjectFlags(), 0u);
  EXPECT_EQ(definition->GetScriptPath(), (std::vector<std::string>{"zorvappsupport", "BetaFeature"}));
  // One row of the table. The second parameter of setFeatureFlagOverride is registered without a
  // name, hence the empty string in its row.
  struct Expected {
    const char* name;
    MemberDefinition::Kind kind;
    std::vector<std::pair<std::string, ValueKind>> parameters;
    ValueKind result;
    std::uint32_t threadOption;
    const char* help;
  };
  using Kind = MemberDefinition::Kind;
  // The four methods share one thread option, while the three constants have 0 and no parameters.
  // The help texts are compared letter for letter.
  const std::vector<Expected> expected = {
      {"isFeatureEnabled", Kind::kMethod, {{"featureID", ValueKind::kUTF8String}}, ValueKind::kBool, 0x80000,
       "Returns true if a beta feature is enabled."},
      {"setFeatureFlagOverride", Kind::kMethod, {{"featureID", ValueKind::kUTF8String}, {"", ValueKind::kInt32}},
       ValueKind::kBool, 0x80000,
       "Set beta feature to enabled / disabled. Returns true if override was set successfully."},
      {"isEntitlementSetToInternalFeaturesAllowed", Kind::kMethod, {}, ValueKind::kBool, 0x80000,
       "Returns true if the entitlement is set to indicate an internal user."},
      {"isFeatureEnabledSluvane", Kind::kMethod, {{"featureID", ValueKind::kUTF8String}}, ValueKind::kBool, 0x80000,
       "Check to see if a feature is overridden by Sluvane. If it is, then use the value according to the set "
       "sluvane configuration of the feature. If the feature is not overridden, this will fall back on the "
       "underlying Beta Feature value"},
      {"FEATURE_FLAG_OVERRIDE_OFF", Kind::kConstant, {}, ValueKind::kInt32, 0, "Feature Flag turned off."},
      {"FEATURE_FLAG_OVERRIDE_ON", Kind::kConstant, {}, ValueKind::kInt32, 0, "Feature Flag turned on."},
      {"FEATURE_FLAG_OVERRIDE_DEFAULT", Kind::kConstant, {}, ValueKind::kInt32, 0, "Feature Flag follows default."},
  };
  const auto& members = definition->GetMembers();
  // Stops the test on a size mismatch, because the loop below uses the same index for both vectors
  // and would read past the end of the shorter one.
  ASSERT_EQ(members.size(), expected.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, expected[i].name);
    EXPECT_EQ(members[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(members[i].modifier, 1u) << expected[i].name;
    EXPECT_EQ(members[i].threadOption, expected[i].threadOption) << expected[i].name;
    EXPECT_EQ(members[i].itemFlags, 0u) << expected[i].name;
    EXPECT_EQ(members[i].help, expected[i].help);
    EXPECT_EQ(members[i].resultKind, expected[i].result) << expected[i].name;
    // Copied into plain pairs so that count, order, name and kind are checked by a single vector
    // comparison.
    std::vector<std::pair<std::string, ValueKind>> parameters;
    for (const auto& parameter : members[i].parameters) parameters.emplace_back(parameter.name, parameter.kind);
    EXPECT_EQ(parameters, expected[i].parameters) << expected[i].name;
  }
}

// Integers come back from the context as 64-bit values, although the definition declares the
// constants as 32-bit.
TEST_F(BetaFeatureScripting, ConstantsHoldTheOverrideValues) {
  EXPECT_EQ(context.GetClassProperty("BetaFeature", "FEATURE_FLAG_OVERRIDE_OFF"), ScriptValue(std::int64_t{0}));
  EXPECT_EQ(context.GetClassProperty("BetaFeature", "FEATURE_FLAG_OVERRIDE_ON"), ScriptValue(std::int64_t{1}));
  EXPECT_EQ(context.GetClassProperty("BetaFeature", "FEATURE_FLAG_OVERRIDE_DEFAULT"), ScriptValue(std::int64_t{-1}));
}

TEST_F(BetaFeatureScripting, OverridesAreWrittenAsDecimalTextAndDecideTheAnswer) {
  EXPECT_EQ(Call("isFeatureEnabled", {Text(u"script-public")}), ScriptValue(false));  // disabled by default
  struct Case {
    std::int64_t value;
    const char* text;
    bool enabled;
  };
  // The order makes each step tell something: 5 turns the default false into true, 0 turns it off,
  // 1 turns it on again, and -1 returns to the default, which is off. The -1 is stored as the text
  // "-1" and does not remove the entry.
  for (const Case& testCase : {Case{5, "5", true}, Case{0, "0", false}, Case{1, "1", true}, Case{-1, "-1", false}}) {
    EXPECT_EQ(Call("setFeatureFlagOverride", {Text(u"script-public"), testCase.value}), ScriptValue(true));
    EXPECT_EQ(Override("script-public"), testCase.text);
    EXPECT_EQ(Call("isFeatureEnabled", {Text(u"script-public")}), ScriptValue(testCase.enabled)) << testCase.text;
  }
  // An unknown id makes both calls return false and raise an assertion. The capture has to exist
  // before them, and the total of 2 shows that the loop's valid calls are not what is counted.
  const zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(Call("setFeatureFlagOverride", {Text(u"script-unknown"), std::int64_t{1}}), ScriptValue(false));
  EXPECT_EQ(Call("isFeatureEnabled", {Text(u"script-unknown")}), ScriptValue(false));
  EXPECT_EQ(asserts.Count(), 2u);
}

// The first query is essential: it settles the answer before the override exists. The override is
// still accepted and stored as "0", but the second query repeats the earlier true.
TEST_F(BetaFeatureScripting, RestartRequiringFeatureKeepsItsFirstAnswerAfterAnOverride) {
  EXPECT_EQ(Call("isFeatureEnabled", {Text(u"script-restart")}), ScriptValue(true));
  EXPECT_EQ(Call("setFeatureFlagOverride", {Text(u"script-restart"), std::int64_t{0}}), ScriptValue(true));
  EXPECT_EQ(Override("script-restart"), "0");
  EXPECT_EQ(Call("isFeatureEnabled", {Text(u"script-restart")}), ScriptValue(true));
}

TEST_F(BetaFeatureScripting, EntitlementAndRemoteFlagsAnswerThroughTheClass) {
  EXPECT_EQ(Call("isEntitlementSetToInternalFeaturesAllowed", {}), ScriptValue(false));
  SetEntitlementForFeatures(kInternalUser);
  EXPECT_EQ(Call("isEntitlementSetToInternalFeaturesAllowed", {}), ScriptValue(true));
  // Goes back to the external user before the flag checks, since the entitlement outlives this
  // test.
  zorvtest::SwitchToExternalUser();

  // With no cached record the remote query falls back to the feature's default, false.
  EXPECT_EQ(Call("isFeatureEnabledSluvane", {Text(u"script-remote")}), ScriptValue(false));
  FeatureCache live(kSluvaneSource, 0);
  live.AddFeature(zorvcore::Std8ToUTF8String("script-remote"), zorvcore::Std8ToUTF8String("kOn"), kOverride);
  live.StoreCachedValues();
  EXPECT_EQ(Call("isFeatureEnabledSluvane", {Text(u"script-remote")}), ScriptValue(true));
  // The stored record affects the remote query alone; the plain query still gives the default for
  // the same id.
  EXPECT_EQ(Call("isFeatureEnabled", {Text(u"script-remote")}), ScriptValue(false));
}

TEST_F(BetaFeatureScripting, MissingOrNonTextArgumentsAreParameterErrors) {
  // Covers a missing id, a number, null or a boolean in place of the id, and a missing or textual
  // override value.
  const std::vector<std::pair<const char*, std::vector<ScriptValue>>> calls = {
      {"isFeatureEnabled", {}},
      {"isFeatureEnabled", {std::int64_t{3}}},
      {"isFeatureEnabledSluvane", {ScriptValue(nullptr)}},
      {"setFeatureFlagOverride", {Text(u"script-public")}},
      {"setFeatureFlagOverride", {Text(u"script-public"), Text(u"on")}},
      {"setFeatureFlagOverride", {true, std::int64_t{1}}},
  };
  for (const auto& [member, arguments] : calls) {
    try {
      Call(member, arguments);
      // Recording a failure does not leave the try block by itself, so the loop goes on to the
      // remaining calls. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << member << " accepted " << arguments.size() << " arguments";
    } catch (const ScriptError& error) {
      EXPECT_EQ(error.GetKind(), ScriptError::Kind::kArgument) << member;
    }
  }
  // Two of the refused calls named a valid feature, so this shows that arguments are checked
  // before an override is written.
  EXPECT_EQ(Override("script-public"), "");
}

TEST_F(BetaFeatureScripting, ScriptRunByTheEngineUsesTheClass) {
  std::vector<std::string> lines;
  // The callback captures the vector by reference, so the vector is declared first and outlives
  // the engine.
  zorvscripting::ScriptEngine engine({.output = [&](std::string_view line) { lines.emplace_back(line); }});
  const auto run = engine.RunText(R"(var B = zorvappsupport.BetaFeature;
print(B.FEATURE_FLAG_OVERRIDE_OFF, B.FEATURE_FLAG_OVERRIDE_ON, B.FEATURE_FLAG_OVERRIDE_DEFAULT);
print(B.isFeatureEnabled("script-public"));
print(B.setFeatureFlagOverride("script-public", 5), B.isFeatureEnabled("script-public"));
print(B.isFeatureEnabled("script-restart"), B.setFeatureFlagOverride("script-restart", B.FEATURE_FLAG_OVERRIDE_OFF),
      B.isFeatureEnabled("script-restart"));
try { B.isFeatureEnabled(); } catch (e) { print(e.name); }
try { B.setFeatureFlagOverride(7, 1); } catch (e) { print(e.name); }
)");
  ASSERT_TRUE(run.success) << run.message;
  // One string per print call, with its arguments joined by spaces. In the fourth line the
  // arguments run from left to right: true from the default, true for the accepted override, then
  // true again because the feature waits for a restart. Argument errors reach the script as
  // TypeError.
  EXPECT_EQ(lines, (std::vector<std::string>{"0 1 -1", "false", "true true", "true true true", "TypeError",
                                             "TypeError"}));
  EXPECT_EQ(Override("script-public"), "5");
  EXPECT_EQ(Override("script-restart"), "0");
}

}  // namespace
}  // namespace zorvappsupport::feature
