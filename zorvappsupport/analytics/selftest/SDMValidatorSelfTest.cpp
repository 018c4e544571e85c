// Self-test cases of the data dictionaries and of event validation, run by the host ("test.run=all").
// They read the dictionaries that ship with the application and otherwise work on texts only.
#include <utest/utest.h>
#include <zorvcore/Assert.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMEventStatus.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;

// Parses small dictionary texts into rules and checks which event paths they make valid, which
// routing they give and how an event's keys compare with them. A rule is looked up by its full
// path, the four parts joined with "|", and most parsing cases build or withhold this one path.
// Parsed supplies a fresh validator each time, so rules do not carry over between cases.
// Assertions raised by the parser are counted through a capture that is opened before parsing.
const auto kTestPath = "TEST|Subcat|type|subtype"_u8;

// The validator is returned by value and owns its rules, so a case can keep it and query it after
// the call.
SDMValidator Parsed(const char* text) {
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(text);
  return validator;
}

UTEST("zorvappsupport.analytics.SDMValidator", AnEmptyTextAddsNoRules) {
  EXPECT_FALSE(Parsed("").ValidEventPath(kTestPath));
}

UTEST("zorvappsupport.analytics.SDMValidator", OneEntryMakesItsPathValid) {
  EXPECT_TRUE(Parsed(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
                                     "subtype": "subtype", "routing": "LOCAL"}]})")
                  .ValidEventPath(kTestPath));
}

// Fields given on a group complete the paths of its children. In the first text the workflow and
// routing come from the group and the rest from the child; the single rule shows that the group
// itself adds none.
UTEST("zorvappsupport.analytics.SDMValidator", ChildrenInheritFromTheirGroup) {
  const SDMValidator one = Parsed(R"({"Events": [{"workflow": "TEST", "routing": "LOCAL",
      "children": [{"subcategory": "Subcat", "type": "type", "subtype": "subtype"}]}]})");
  EXPECT_TRUE(one.ValidEventPath(kTestPath));
  EXPECT_EQ(one.GetRules().size(), 1u);
  const SDMValidator two = Parsed(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
      "routing": "LOCAL", "children": [{"subtype": "subtype"}, {"subtype": "subtype2"}]}]})");
  EXPECT_TRUE(two.ValidEventPath(kTestPath));
  EXPECT_TRUE(two.ValidEventPath("TEST|Subcat|type|subtype2"_u8));
}

// A field set on the leaf replaces the group's value, so "TEST_SHADED" appears in no path, while
// the routing the leaf leaves out is still inherited.
UTEST("zorvappsupport.analytics.SDMValidator", ALeafShadesItsGroup) {
  const SDMValidator validator = Parsed(R"({"Events": [{"workflow": "TEST_SHADED", "routing": "LOCAL",
      "children": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type", "subtype": "subtype"}]}]})");
  ASSERT_EQ(validator.GetRules().size(), 1u);
  EXPECT_EQ(validator.GetRules().at(kTestPath).mRouting, Routing::LOCAL);
}

// Inheritance begins at the entries of "Events", not at the root object. The root's workflow is
// therefore not used, and the missing part stays empty, which gives a path starting with "|".
UTEST("zorvappsupport.analytics.SDMValidator", TheRootPassesNothingOn) {
  const SDMValidator validator = Parsed(R"({"workflow": "TEST",
      "Data": [{"key": "zorv.test_data", "comments": "documented only"}],
      "Events": [{"subcategory": "Subcat", "type": "type", "subtype": "subtype", "routing": "LOCAL"}]})");
  EXPECT_TRUE(validator.ValidEventPath("|Subcat|type|subtype"_u8));
  EXPECT_FALSE(validator.ValidEventPath(kTestPath));
}

// Both texts yield NO_ROUTING, but only the absent routing raises an assertion. The misspelt
// "local" passes without one, since routing names are compared with regard to case.
UTEST("zorvappsupport.analytics.SDMValidator", RoutingIsReportedWhenAbsentAndMatchedExactly) {
  zorvcore::debug::ScAssertCapture asserts;
  const SDMValidator absent = Parsed(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat",
                                                     "type": "type", "subtype": "subtype"}]})");
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(absent.GetRules().at(kTestPath).mRouting, Routing::NO_ROUTING);
  const SDMValidator lower = Parsed(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat",
                                                    "type": "type", "subtype": "subtype", "routing": "local"}]})");
  // The capture spans both parses and its count adds up, so a count still at 1 means the second
  // parse raised nothing.
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(lower.GetRules().at(kTestPath).mRouting, Routing::NO_ROUTING);
}

UTEST("zorvappsupport.analytics.SDMValidator", TheShippedDictionariesLoad) {
  SDMValidator validator;
  const LoadPerfData perfData = validator.LoadBundledDictionaries();
  // Lower bounds only, so dictionaries can be added or grow without touching this case.
  EXPECT_GE(perfData.mNumberOfFilesLoaded, 1u);
  EXPECT_GE(perfData.mTotalSizeInKb, 1u);
}

// The carried names lack the "zorv." prefix, which is added when the event is built; the expected
// names are full keys. The unexpected keys are compared in the order reported.
struct ValidationCase {
  std::vector<std::string> carried;
  std::vector<std::string> missing;  // sorted
  std::vector<std::string> unexpected;
};

// One rule with two required keys is tried against five sets of carried keys. With none carried
// both are missing; with both plus extra_key nothing is missing and zorv.extra_key is unexpected.
UTEST("zorvappsupport.analytics.SDMValidator", ValidatesKeysAgainstTheRule) {
  const SDMValidator validator = Parsed(R"({"Events": [{"workflow": "DATA LIVES", "subcategory": "Subcat",
      "type": "type", "subtype": "subtype", "routing": "LOCAL", "data": ["zorv.test_data", "zorv.second_data"]}]})");
  const ValidationCase cases[] = {
      {{"test_data", "second_data"}, {}, {}},
      {{}, {"zorv.second_data", "zorv.test_data"}, {}},
      {{"second_data"}, {"zorv.test_data"}, {}},
      {{"test_data", "second_data", "extra_key"}, {}, {"zorv.extra_key"}},
      {{"test_data", "second_data", "extra_key", "extra_key_2"}, {}, {"zorv.extra_key", "zorv.extra_key_2"}},
  };
  for (const auto& testCase : cases) {
    SDMEvent event("DATA LIVES", "Subcat", "type", "subtype");
    for (const auto& key : testCase.carried) event.AddSDMData("zorv", key.c_str(), "any"_u8);
    const ValidationResults results = validator.Validate(event);
    // Sorted on a copy, so the case does not depend on the order in which missing keys are
    // reported.
    auto missing = results.mMissingRequiredKeys;
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing, testCase.missing);
    EXPECT_EQ(results.mUnexpectedExtraKeys, testCase.unexpected);
    // The routing comes from the matched rule and is reported even when the keys do not fit it.
    EXPECT_EQ(results.mRouting, Routing::LOCAL);
    EXPECT_EQ(results.IsValid(), testCase.missing.empty() && testCase.unexpected.empty());
  }
}

// A validator without rules rejects an ordinary event and reports its path. The two validation
// error events are accepted and approved even so, with an undeclared key; otherwise reporting an
// error would itself count as an error.
UTEST("zorvappsupport.analytics.SDMValidator", EventsWithoutARuleAndExemptEvents) {
  const SDMValidator empty;
  SDMEvent noRule("I AM", "Really", "missing", "rule");
  noRule.AddSDMData("zorv", "test_data", "any"_u8);
  const ValidationResults results = empty.Validate(noRule);
  EXPECT_EQ(results.mEventPath, "I AM|Really|missing|rule"_u8);
  EXPECT_EQ(results.mRouting, Routing::NO_ROUTING);
  EXPECT_FALSE(results.IsValid());
  for (const char* subtype : {"missing-event-rule", "data-key-mismatch"}) {
    SDMEvent exempt("DATA QUALITY", "Data Validation", "info", subtype);
    exempt.AddSDMData("fred", "extra_key", "any"_u8);
    const SDMEventStatus status(empty.Validate(exempt));
    EXPECT_EQ(status.mValidationResults.mRouting, Routing::GLOBAL_APPROVED);
    EXPECT_TRUE(status.mValidationResults.IsValid());
  }
}

}  // namespace
}  // namespace zorvappsupport::analytics
