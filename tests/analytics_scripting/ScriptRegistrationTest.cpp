// What the library registers for scripts, compared with the class definitions as published: names,
// descriptions, namespaces, every member in order with every value passed.
#include <gtest/gtest.h>
#include <zorvscripting/ScriptObjectDefinition.h>

namespace zorvscripting::definition {
namespace {

using Kind = MemberDefinition::Kind;

// Looks up the registered script definitions by name and compares them field by field with tables
// written out in the cases. Each table row is an ExpectedMember filled by position, so the order
// of its fields has to match the order of the values in the rows. ExpectDefinition first checks
// the data of the class as a whole and then walks the registered and the expected members side by
// side, which makes the order of registration part of what is tested.
struct ExpectedMember {
  Kind kind;
  std::string name;
  std::vector<ParameterDefinition> parameters;
  ValueKind result;
  std::uint32_t modifier;
  std::uint32_t threadOption;
  std::string help;
  std::uint32_t itemFlags;
  ScriptValue constant;
};

// Returns void because the ASSERT macros leave the function with a plain return. A failed ASSERT
// therefore ends only this helper, and the calling case carries on after it.
void ExpectDefinition(const std::string& name, const std::string& description,
                      const std::vector<NamespaceEntry>& namespaces, const std::vector<std::string>& path,
                      const std::vector<ExpectedMember>& expected) {
  const auto definition = ScriptDefinitions::Instance().Find(name);
  ASSERT_TRUE(definition) << name;
  EXPECT_EQ(definition->GetName(), name);
  EXPECT_EQ(definition->GetDescription(), description);
  EXPECT_EQ(definition->GetObjectFlags(), 0u);
  EXPECT_TRUE(definition->GetComponents().empty());
  EXPECT_EQ(definition->GetNamespaces(), namespaces);
  EXPECT_EQ(definition->GetScriptPath(), path);
  const auto& members = definition->GetMembers();
  // The loop below indexes `members` by the positions of `expected`, so differing sizes have to
  // stop the comparison here. A surplus or missing member is thus reported as a size difference,
  // without naming it.
  ASSERT_EQ(members.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& member = members[i];
    const auto& want = expected[i];
    // Adds the member to any failure message inside the loop, for example "SDMEvent.addValue",
    // since the comparisons themselves do not say which row they belong to.
    SCOPED_TRACE(name + "." + want.name);
    EXPECT_EQ(member.kind, want.kind);
    EXPECT_EQ(member.name, want.name);
    EXPECT_EQ(member.parameters, want.parameters);
    EXPECT_EQ(member.resultKind, want.result);
    EXPECT_EQ(member.modifier, want.modifier);
    EXPECT_EQ(member.threadOption, want.threadOption);
    EXPECT_EQ(member.help, want.help);
    EXPECT_EQ(member.itemFlags, want.itemFlags);
    // Only constants carry a value; the rows for constructors and methods expect Undefined{} here.
    EXPECT_EQ(member.constantValue, want.constant);
  }
}

TEST(ScriptRegistration, SDMEventIsRegisteredAsPublished) {
  const ParameterDefinition scope{"scope", ValueKind::kWideString, false};
  const ParameterDefinition key{"key", ValueKind::kWideString, false};
  // The one parameter whose last field is true, matching its optional value kind. It closes the
  // parameter lists of addValue and addSDMData; the two "None" methods do not take it.
  const ParameterDefinition privacy{"privacy_enhance", ValueKind::kOptionalWideString, true};
  const std::string noneHelp = "Add a magic value that no data is used here even if it's defined in the data dictionary";
  ExpectDefinition(
      "SDMEvent", "A SDMEvent represents an event to be sent to the Maruvo analytics system.",
      {{"sDMEvent", 0x10000}, {"SDMEvent", 0}}, {"SDMEvent"},
      {
          {Kind::kConstant, "NOT_OBFUSCATED", {}, ValueKind::kWideString, 1, 0, "Data is passed through unaltered", 0,
           zorvcore::UTF16String(u"NOT_OBFUSCATED")},
          {Kind::kConstant, "UGC_PII_OBFUSCATED", {}, ValueKind::kWideString, 1, 0,
           "Data is privacy enhanced and replaced with unique hash based on data + machine salt.", 0,
           zorvcore::UTF16String(u"UGC_PII_Obfuscated")},
          {Kind::kConstructor,
           "SDMEvent",
           {{"event_workflow", ValueKind::kWideString, false},
            {"event_subcategory", ValueKind::kWideString, false},
            {"event_type", ValueKind::kWideString, false},
            {"event_subtype", ValueKind::kWideString, false}},
           ValueKind::kBool, 0, 0, "", 0, Undefined{}},
          {Kind::kMethod, "addValue", {{"value", ValueKind::kWideString, false}, privacy}, ValueKind::kBool, 0, 0x80000,
           "Add the 'event.value' field to the event.", 0, Undefined{}},
          {Kind::kMethod, "addSDMData", {scope, key, {"value", ValueKind::kWideString, false}, privacy},
           ValueKind::kBool, 0, 0x80000, "Add data to 'scope.key' field in the event.", 0, Undefined{}},
          {Kind::kMethod, "addValueNone", {}, ValueKind::kBool, 0, 0x80000, noneHelp, 0, Undefined{}},
          {Kind::kMethod, "addSDMDataNone", {scope, key}, ValueKind::kBool, 0, 0x80000, noneHelp, 0, Undefined{}},
          {Kind::kMethod, "log", {}, ValueKind::kBool, 0, 0x80000,
           "check the event for data dictionary compliance and send to morvex", 0, Undefined{}},
      });
}

TEST(ScriptRegistration, AppLaunchMetricsIsRegisteredAsPublished) {
  ExpectDefinition("AppLaunchMetrics", "Provide telemetry around application launch metrics",
                   {{"AppLaunchMetrics", 0}}, {"AppLaunchMetrics"},
                   {{Kind::kMethod, "getProcessUpTime", {}, ValueKind::kDouble, 1, 0x80000,
                     "Return process up-time in milliseconds", 0, Undefined{}}});
  // Looked up again because the helper does not hand its definition back, and checked again
  // because a failure in the helper does not end this case.
  const auto definition = ScriptDefinitions::Instance().Find("AppLaunchMetrics");
  ASSERT_TRUE(definition);
  // The class offers no constructor to scripts, which fits the TypeError that the hostile script's
  // case expects for "new AppLaunchMetrics".
  EXPECT_EQ(definition->FindConstructor(), nullptr);
}

}  // namespace
}  // namespace zorvscripting::definition
