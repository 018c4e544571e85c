// What the progress classes register: names, descriptions, flags, and every member in order with its kind,
// modifier and thread option, as hosts that introspect the definitions see them.
#include <gtest/gtest.h>
#include <zorvscripting/ScriptObjectDefinition.h>

#include <string>
#include <vector>

namespace zorvtest::progress_scripting {
namespace {

using zorvscripting::definition::MemberDefinition;
using zorvscripting::definition::ScriptDefinitions;
using Kind = MemberDefinition::Kind;

// Both constants fill threadOption, which the first test compares for equality, so a member
// registered with a further bit set fails as surely as one with the wrong option.
constexpr std::uint32_t kQuery = 0x80000;
constexpr std::uint32_t kAction = 0x400000;

// One row of the expected member table, in the order the braces below fill it. modifier and
// threadOption have the same type, so swapping them in an initialiser still compiles and shows up
// only as a failing comparison.
struct ExpectedMember {
  const char* name;
  Kind kind;
  std::uint32_t modifier;
  std::uint32_t threadOption;
};

// Everything checked for one class. path is compared as a whole, element by element: the progress
// classes sit under "zorvappsupport", while the event classes have a single-element path holding
// just their own name.
struct ExpectedClass {
  const char* name;
  const char* description;
  std::uint32_t flags;
  std::vector<std::string> path;
  std::vector<ExpectedMember> members;
};

// Turns property names into rows in the order given: Events({"progressItem", "title"}) yields two
// read-only properties with modifier 0 and kQuery. The rows keep the pointers and not copies of
// the text, so pass string literals or other text that outlives the table.
std::vector<ExpectedMember> Events(std::vector<const char*> properties) {
  std::vector<ExpectedMember> members;
  for (const char* property : properties) members.push_back({property, Kind::kReadonlyProperty, 0, kQuery});
  return members;
}

// Constants differ from event properties in both numbers: modifier 1 and thread option 0. The same
// rule about the lifetime of the names applies.
std::vector<ExpectedMember> Constants(std::vector<const char*> names) {
  std::vector<ExpectedMember> members;
  for (const char* name : names) members.push_back({name, Kind::kConstant, 1, 0});
  return members;
}

// Concatenates the parts in argument order. The test compares by index, so the order of the parts
// is itself an expectation: for ProgressItem the 24 methods and properties take indexes 0 to 23,
// the 9 constants 24 to 32, and subscribeToEvent 33.
std::vector<ExpectedMember> Join(std::vector<std::vector<ExpectedMember>> parts) {
  std::vector<ExpectedMember> joined;
  for (auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Looks each class up by name, so the order of the table's classes is free, but the order of
// members within a class is not. A class missing from the table is not checked at all.
TEST(ProgressScriptRegistration, ClassesRegisterTheirMembersInOrder) {
  // Builds a row with defaults for the commonest case, so m("getValue") is a method with kQuery
  // and modifier 0. The parameters run option, kind, modifier, unlike the fields of
  // ExpectedMember; getContainer must therefore spell out the first two to reach its modifier of
  // 1.
  const auto m = [](const char* name, std::uint32_t option = kQuery, Kind kind = Kind::kMethod,
                    std::uint32_t modifier = 0) {
    return ExpectedMember{name, kind, modifier, option};
  };
  // Shared by ProgressItem and ProgressCategoryContainer, where it stands last, after the
  // constants.
  const ExpectedMember subscribe = m("subscribeToEvent");
  // Take the thread option from the registration and not from how a name sounds: in
  // ProgressCategory only cancelProgress carries kAction, while removeDoneJobs and
  // removeProgressItem keep the default kQuery. getContainer is the one method with modifier 1;
  // the script tests call it on the class itself, where they also read the constants.
  const ExpectedClass classes[] = {
      {"ProgressItem",
       "Collection of Progress Item properties and methods to pause, resume and cancel progress items.",
       1024,
       {"zorvappsupport", "ProgressItem"},
       Join({{m("referenceId", kQuery, Kind::kReadonlyProperty),
              m("getValue"),
              m("getMaxValue"),
              m("getStatusMessage"),
              m("getTitle"),
              m("getProgressState"),
              m("creationTime", kQuery, Kind::kReadonlyProperty),
              m("isComplete"),
              m("isInProgress"),
              m("isIndeterminateProgress"),
              m("isPending"),
              m("supportsCancellation"),
              m("supportsPauseAndResume"),
              m("cancelProgress", kAction),
              m("pauseOrResumeProgress", kAction),
              m("setProgressStatus", kAction),
              m("setProgressStatusAndToolTip", kAction),
              m("setUnknownProgress", kAction),
              m("setToolTip", kAction),
              m("setType", kAction),
              m("setStatusMessage", kAction),
              m("setTitle", kAction),
              m("setProgressState", kAction),
              m("setCancelToolTip", kAction)},
             Constants({"PROGRESS_STATE_NORMAL", "PROGRESS_STATE_PAUSED", "PROGRESS_STATE_RESUMED",
                        "PROGRESS_STATE_WAITING", "PROGRESS_STATE_FAILED", "PROGRESS_STATE_CANCELLED",
                        "EVENT_PROGRESS_ITEM_VALUE_CHANGED", "EVENT_PROGRESS_ITEM_CANCELLED",
                        "EVENT_PROGRESS_ITEM_TITLE_CHANGED"}),
             {subscribe}})},
      {"ProgressCategory",
       "ProgressCategory class",
       0,
       {"zorvappsupport", "ProgressCategory"},
       {m("hasPendingJobs"),
        m("createProgressItem"),
        m("createProgressItemWithReferenceId"),
        m("getTotalJobs"),
        m("hasDoneJobs"),
        m("removeDoneJobs"),
        m("removeCancelledJobs"),
        m("removeProgressItem"),
        m("getValue"),
        m("getTitle"),
        m("supportsCancellation"),
        m("cancelProgress", kAction),
        m("id", kQuery, Kind::kReadonlyProperty),
        m("getProgressItems"),
        m("getOverallProgressItem"),
        m("getProgressItemFromReferenceID"),
        m("showOnlyStatusColumn"),
        m("showInHeaderBar"),
        m("isIndeterminateProgress"),
        m("getIcon")}},
      {"ProgressCategoryContainer",
       "ProgressCategoryContainer class",
       1024,
       {"zorvappsupport", "ProgressCategoryContainer"},
       Join({{m("hasDoneJobs"), m("removeDoneJobs"), m("pauseAllProgressItems", kAction),
              m("resumeAllProgressItems", kAction), m("getAllProgressCategories"), m("removeProgressCategory"),
              m("getContainer", kQuery, Kind::kMethod, 1), m("getOrCreateProgressCategory"),
              m("getProgressItemFromReferenceID")},
             Constants({"EVENT_PROGRESS_CATEGORY_ADDED", "EVENT_PROGRESS_CATEGORY_REMOVED", "EVENT_PROGRESS_ITEM_ADDED",
                        "EVENT_PROGRESS_ITEM_REMOVED"}),
             {subscribe}})},
      {"ProgressItemValueChangedEvent",
       "Event object for progress item value changed.",
       512,
       {"ProgressItemValueChangedEvent"},
       Events({"progressItem", "status", "value"})},
      {"ProgressItemCancelledEvent",
       "Event object for progress item cancelled.",
       512,
       {"ProgressItemCancelledEvent"},
       Events({"progressItem"})},
      {"ProgressItemTitleChangedEvent",
       "Event object for progress item title changed.",
       512,
       {"ProgressItemTitleChangedEvent"},
       Events({"progressItem", "title"})},
      {"ProgressCategoryAddedEvent",
       "Event object for when a new progress category is added.",
       512,
       {"ProgressCategoryAddedEvent"},
       Events({"progressCategory"})},
      {"ProgressCategoryRemovedEvent",
       "Event object for when a progress category is removed.",
       512,
       {"ProgressCategoryRemovedEvent"},
       Events({"progressCategory"})},
      {"ProgressItemAddedEvent",
       "Event object for when a new progress item is added.",
       512,
       {"ProgressItemAddedEvent"},
       Events({"progressCategory", "progressItem"})},
      {"ProgressItemRemovedEvent",
       "Event object for when a progress item is removed from the category.",
       512,
       {"ProgressItemRemovedEvent"},
       Events({"progressCategory", "progressItem"})},
  };
  for (const auto& expected : classes) {
    const auto definition = ScriptDefinitions::Instance().Find(expected.name);
    // Has to be fatal, because the following lines dereference the definition. It ends the whole
    // test, so the classes further down the table go unchecked until this one is found.
    ASSERT_TRUE(definition) << expected.name;
    EXPECT_EQ(definition->GetDescription(), expected.description) << expected.name;
    EXPECT_EQ(definition->GetObjectFlags(), expected.flags) << expected.name;
    EXPECT_EQ(definition->GetScriptPath(), expected.path) << expected.name;
    const auto& members = definition->GetMembers();
    // Also fatal: the loop indexes expected.members by the registered count, and a longer
    // registration would read past its end.
    ASSERT_EQ(members.size(), expected.members.size()) << expected.name;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& want = expected.members[i];
      // This message gives the expected class and the index, since on a mismatch the registered
      // name is the value in doubt. A member inserted early, with another dropped later, reports a
      // mismatch at each shifted position.
      EXPECT_EQ(members[i].name, want.name) << expected.name << " member " << i;
      EXPECT_EQ(members[i].kind, want.kind) << members[i].QualifiedName();
      EXPECT_EQ(members[i].modifier, want.modifier) << members[i].QualifiedName();
      EXPECT_EQ(members[i].threadOption, want.threadOption) << members[i].QualifiedName();
    }
  }
}

TEST(ProgressScriptRegistration, ParametersCarryTheirNames) {
  // Flattens a member's parameters into one list of names, in declaration order, marking an
  // optional one with a trailing "?". The marker lets a single comparison cover the name, the
  // order and whether the parameter is optional.
  const auto parameterNames = [](const char* className, const char* member) {
    std::vector<std::string> names;
    const auto* found = ScriptDefinitions::Instance().Find(className)->FindMember(member, 0);
    // An unknown member leaves the list empty, which fails against the non-empty lists expected
    // below instead of dereferencing null.
    if (found != nullptr) {
      for (const auto& parameter : found->parameters) names.push_back(parameter.name + (parameter.optional ? "?" : ""));
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(parameterNames("ProgressItem", "pauseOrResumeProgress"), Names{"inProgresState"});
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. Lists with one name have no comma and do without them.
  EXPECT_EQ(parameterNames("ProgressItem", "setProgressStatusAndToolTip"),
            (Names{"value", "maxValue", "statusMessage", "toolTip"}));
  EXPECT_EQ(parameterNames("ProgressItem", "setType"), Names{"type"});
  EXPECT_EQ(parameterNames("ProgressCategory", "createProgressItemWithReferenceId"), (Names{"title", "referenceId"}));
  EXPECT_EQ(parameterNames("ProgressCategory", "removeProgressItem"), Names{"inProgressItem"});
  // The title is optional, hence "inTitle?"; the listener test in ScriptFilesTest.cpp relies on
  // this by passing the id alone.
  EXPECT_EQ(parameterNames("ProgressCategoryContainer", "getOrCreateProgressCategory"),
            (Names{"inCategoryID", "inTitle?"}));
  EXPECT_EQ(parameterNames("ProgressCategoryContainer", "subscribeToEvent"), Names{"eventKey"});
  EXPECT_EQ(parameterNames("ProgressCategoryContainer", "getProgressItemFromReferenceID"), Names{"referenceGuid"});
}

}  // namespace
}  // namespace zorvtest::progress_scripting
