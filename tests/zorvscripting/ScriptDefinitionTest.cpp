// Definitions: the namespace rule, registration order and values, registration outside a definition, and a
// registrar that withdraws its class.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvscripting/ScriptContext.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include "TestClasses.h"

namespace zorvscripting::definition {
namespace {

// An entry flagged 0x10000 leaves no level in the path, an entry with flag 0 adds one, and the
// class name is appended unless the last level already names it. So "zorvappsupport" with flag 0
// puts BetaFeature at zorvappsupport.BetaFeature, while Spellcheck, which lists itself as its
// second entry, is not doubled. With no entries at all the path is just the class name.
TEST(ScriptDefinition, NamespaceEntriesGiveTheScriptPath) {
  struct Case {
    const char* className;
    std::vector<NamespaceEntry> entries;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {"SDMEvent", {{"sDMEvent", 0x10000}, {"SDMEvent", 0}}, {"SDMEvent"}},
      {"AppLaunchMetrics", {{"AppLaunchMetrics", 0}}, {"AppLaunchMetrics"}},
      {"BetaFeature", {{"zorvappsupport", 0}}, {"zorvappsupport", "BetaFeature"}},
      {"Spellcheck", {{"zorvappsupport", 0}, {"Spellcheck", 0}}, {"zorvappsupport", "Spellcheck"}},
      {"ProgressItemAddedEvent", {{"zorvappsupport", 0x10000}, {"ProgressItemAddedEvent", 0}}, {"ProgressItemAddedEvent"}},
      {"Plain", {}, {"Plain"}},
  };
  for (const auto& c : cases) {
    ScriptObjectDefinitionBase definition(c.className, "", 0);
    for (const auto& entry : c.entries) definition.AddOrModifyNamespace(entry.name, entry.flags);
    EXPECT_EQ(definition.GetScriptPath(), c.path) << c.className;
  }
}

// Adding a name that is already present replaces its flags and keeps its slot, so "outer" stays
// first and is not listed twice. The path shrinks from outer, inner, Thing to inner, Thing.
TEST(ScriptDefinition, ModifyingANamespaceChangesItsFlagsInPlace) {
  ScriptObjectDefinitionBase definition("Thing", "", 0);
  definition.AddOrModifyNamespace("outer", 0);
  definition.AddOrModifyNamespace("inner", 0);
  definition.AddOrModifyNamespace("outer", kNamespaceAddsNoLevel);
  EXPECT_EQ(definition.GetNamespaces(), (std::vector<NamespaceEntry>{{"outer", kNamespaceAddsNoLevel}, {"inner", 0}}));
  EXPECT_EQ(definition.GetScriptPath(), (std::vector<std::string>{"inner", "Thing"}));
}

TEST(ScriptDefinition, RegistrationOutsideADefinitionAssertsAndDoesNothing) {
  // The capture is made before the stray calls so that it counts the assert of each: one for the
  // namespace and one for the method, each carrying the name that was passed.
  zorvcore::debug::ScAssertCapture asserts;
  SetNamespace("nowhere", 0);
  RegisterMethod("stray", Parameters(), PropertyType<double>(), &zorvtest::Clock::Now, 1, 0, "", 0);
  EXPECT_EQ(asserts.Count(), 2u);
  EXPECT_TRUE(asserts.Contains("nowhere"));
  EXPECT_TRUE(asserts.Contains("stray"));
  EXPECT_EQ(GetCurrentDefinition(), nullptr);
}

// Pins what the definition of Counter holds after its registration calls: the order of the names
// first, then the stored values of single members.
TEST(ScriptDefinition, MembersAreKeptInRegistrationOrderWithEveryValue) {
  const auto counter = ScriptDefinitions::Instance().Find("Counter");
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->GetDescription(), "A test counter");
  std::vector<std::string> names;
  for (const auto& member : counter->GetMembers()) names.push_back(member.name);
  // Constants, the entry named after the class and the methods share one sequence, so adding or
  // moving a registration in Counter's definition changes this list.
  EXPECT_EQ(names, (std::vector<std::string>{"VERSION", "LIMIT", "Counter", "add", "name", "echo", "echoUTF8",
                                             "describe", "wide", "scale", "big", "fail", "value", "freshContext"}));
  const MemberDefinition* describe = counter->FindMember("describe", kInstanceMember);
  ASSERT_NE(describe, nullptr);
  EXPECT_EQ(describe->parameters, (std::vector<ParameterDefinition>{{"note", ValueKind::kOptionalWideString, true}}));
  EXPECT_EQ(describe->resultKind, ValueKind::kBool);
  EXPECT_EQ(describe->threadOption, 0x400000u);
  EXPECT_EQ(describe->itemFlags, 2u);
  // The one parameter of describe is optional, so the required count is 0 although the parameter
  // list has one entry.
  EXPECT_EQ(describe->RequiredArgumentCount(), 0u);
  const MemberDefinition* fresh = counter->FindMember("freshContext", kClassMember);
  ASSERT_NE(fresh, nullptr);
  // Being a class member and needing an object are separate facts: freshContext and now are both
  // found as class members, but needsObject is set for the first and clear for the second.
  EXPECT_TRUE(fresh->needsObject);
  const MemberDefinition* now = ScriptDefinitions::Instance().Find("Clock")->FindMember("now", kClassMember);
  ASSERT_NE(now, nullptr);
  EXPECT_FALSE(now->needsObject);
}

// Unlike Counter and Clock, this class is known to the registry just while a test below holds a
// registrar for it. Its one method is static, so it can be called without making an object.
class Temporary : public ScriptObject {
 public:
  Temporary() : ScriptObject("Temporary") {}
  static void DefineScriptObject() {
    // Registration outside an open definition asserts and does nothing, so this call has an effect
    // just when the initiator runs DefineScriptObject.
    RegisterMethod("one", Parameters(), PropertyType<double>(), &Temporary::One, 1, 0, "", 0);
  }
  static double One() { return 1; }
};

TEST(ScriptDefinition, ARegistrarAddsAndWithdrawsItsClass) {
  auto& definitions = ScriptDefinitions::Instance();
  // Read before the registrar exists, so that the later comparison shows that adding the class
  // raised the count.
  const auto before = definitions.GetChangeCount();
  {
    // The registrar's lifetime is the lifetime of the registration: the class can be called inside
    // this block and is gone from the registry once the block ends.
    factory::ScriptObjectDefinitionRegistrar registrar(
        std::make_unique<factory::ScriptObjectDefinitionInitiator<Temporary>>("Temporary", "for a while"));
    ScriptContext context;
    EXPECT_EQ(context.CallClassMember("Temporary", "one"), ScriptValue(1.0));
    EXPECT_GT(definitions.GetChangeCount(), before);
  }
  EXPECT_EQ(definitions.Find("Temporary"), nullptr);
  // The first context went away with the block, so this one starts out when the class is already
  // withdrawn. The same call that gave 1.0 now throws.
  ScriptContext context;
  EXPECT_THROW(context.CallClassMember("Temporary", "one"), ScriptError);
}

TEST(ScriptDefinition, InitiatorAddsTheComponentGroupsOfItsType) {
  auto& definitions = ScriptDefinitions::Instance();
  auto component = std::make_shared<const ScriptObjectDefinitionBase>("Mixin", "shared members", 0);
  // The group is filed under the C++ type name of Temporary, not under its script name, because
  // the type is what links the initiator to its components.
  definitions.AddScriptComponentGroupDefinition(zorvcore::UTF8ToStd8String(zorvcore::debug::GetTypeName<Temporary>()),
                                                component);
  factory::ScriptObjectDefinitionRegistrar registrar(
      std::make_unique<factory::ScriptObjectDefinitionInitiator<Temporary>>("Temporary", "again", 512));
  const auto temporary = ScriptDefinitions::Instance().Find("Temporary");
  ASSERT_TRUE(temporary);
  ASSERT_EQ(temporary->GetComponents().size(), 1u);
  // Compares the pointers, so the definition must share the very component that was added, not
  // hold an equal copy.
  EXPECT_EQ(temporary->GetComponents()[0], component);
  EXPECT_EQ(temporary->GetObjectFlags(), 512u);
}

}  // namespace
}  // namespace zorvscripting::definition
