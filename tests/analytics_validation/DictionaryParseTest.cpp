// Dictionary texts: inheritance and shading, data keys, routing texts, duplicates and malformed documents.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Json.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "DictionaryFolder.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::UTF8String;

// Parses inline dictionary texts and checks the rules they leave in an SDMValidator.
// ParseTaxonomyInPlace adds to the existing table, so tests of a single text use a new validator
// and tests of later texts reuse one. Routings, Keys and RuleAt turn the table into plain values
// that compare directly with literals. Two kinds of trouble are kept apart: a missing routing or a
// repeated path raises an assert and parsing goes on, while a malformed text throws and leaves the
// table as it was. The last test covers the path format that serves as the table's key.
const char* const kMissingRouting = "Missing required attribute (or invalid route): routing";
// The report ends with the path itself, so tests append it to this text and compare the whole
// message.
const char* const kDuplicate =
    "Multiple defined rules exist in sdm dictionaries for the following path (is this an incremental build?): ";

std::string Path(const UTF8String& path) { return std::string(zorvcore::AsStringView(path)); }

// Path -> routing of every rule in the table.
std::map<std::string, Routing> Routings(const SDMValidator& validator) {
  // An ordered map makes the comparison independent of the order in which the validator holds its
  // rules, and equality also fails on a rule nobody expected.
  std::map<std::string, Routing> routings;
  for (const auto& [path, rule] : validator.GetRules()) routings.emplace(Path(path), rule.mRouting);
  return routings;
}

// Copies the interned keys into sorted plain strings, so a test can list the expected keys in any
// order.
std::set<std::string> Keys(const EventRule& rule) {
  std::set<std::string> keys;
  for (const auto& key : rule.mDataKeys) keys.insert(key.ToStdString());
  return keys;
}

// An unknown path makes at() throw, which fails the test instead of handing out an empty rule. The
// result refers to a rule held by the validator and must not outlive it.
const EventRule& RuleAt(const SDMValidator& validator, const char* path) {
  return validator.GetRules().at(zorvcore::Std8ToUTF8String(path));
}

// One dictionary text with the complete table it must produce. An empty map states that the text
// makes no rules, not that the result is left unchecked.
struct InheritanceCase {
  // Shown through SCOPED_TRACE, so a failure names the case that caused it.
  const char* name;
  const char* text;
  std::map<std::string, Routing> rules;
};

// Each attribute is looked up on its own, from the leaf outwards, and the first node that has the
// member decides. For OUTER|Middle|type|b the leaf gives the subtype and LOCAL, the middle group
// gives Middle, and the outer group gives OUTER and type; the middle group's GLOBAL_APPROVED is
// shaded by the leaf.
TEST(DictionaryText, LeavesInheritFromTheNearestNodeThatHasTheAttribute) {
  // Some limits of the search show in these cases. The root object is not part of it, so a
  // workflow given there leaves the first name empty: "|Subcat|type|subtype". A member of the
  // wrong type still counts as present, so the workflow 7 gives an empty name and not the group's
  // TEST. A node with a children array is a group even when the array is empty.
  const InheritanceCase cases[] = {
      {"empty text", "", {}},
      {"root without Events", R"({"workflow": "TEST"})", {}},
      {"empty Events", R"({"Events": []})", {}},
      {"one leaf",
       R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type", "subtype": "subtype",
                       "routing": "LOCAL"}]})",
       {{"TEST|Subcat|type|subtype", Routing::LOCAL}}},
      {"group gives its attributes and no rule of its own",
       R"({"Events": [{"workflow": "TEST", "routing": "LOCAL",
                       "children": [{"subcategory": "Subcat", "type": "type", "subtype": "subtype"}]}]})",
       {{"TEST|Subcat|type|subtype", Routing::LOCAL}}},
      {"two children",
       R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type", "routing": "LOCAL",
                       "children": [{"subtype": "subtype"}, {"subtype": "subtype2"}]}]})",
       {{"TEST|Subcat|type|subtype", Routing::LOCAL}, {"TEST|Subcat|type|subtype2", Routing::LOCAL}}},
      {"the leaf shades its group",
       R"({"Events": [{"workflow": "TEST_SHADED", "routing": "LOCAL",
                       "children": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
                                     "subtype": "subtype"}]}]})",
       {{"TEST|Subcat|type|subtype", Routing::LOCAL}}},
      {"a middle group shades the outer one, a leaf the middle one",
       R"({"Events": [{"workflow": "OUTER", "subcategory": "Outer", "type": "type", "routing": "LOCAL",
                       "children": [{"subcategory": "Middle", "routing": "GLOBAL_APPROVED",
                                     "children": [{"subtype": "a"}, {"subtype": "b", "routing": "LOCAL"}]},
                                    {"subtype": "c"}]}]})",
       {{"OUTER|Middle|type|a", Routing::GLOBAL_APPROVED},
        {"OUTER|Middle|type|b", Routing::LOCAL},
        {"OUTER|Outer|type|c", Routing::LOCAL}}},
      {"an empty children array makes a group without rules",
       R"({"Events": [{"workflow": "TEST", "routing": "LOCAL", "children": []}]})",
       {}},
      {"root attributes never reach the rules",
       R"({"workflow": "TEST", "routing": "LOCAL",
           "Events": [{"subcategory": "Subcat", "type": "type", "subtype": "subtype", "routing": "LOCAL"}]})",
       {{"|Subcat|type|subtype", Routing::LOCAL}}},
      {"a root Data member changes nothing",
       R"({"Data": [{"key": "zorv.test_data", "comments": "a key"}],
           "Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type", "subtype": "subtype",
                       "routing": "GLOBAL_APPROVED"}]})",
       {{"TEST|Subcat|type|subtype", Routing::GLOBAL_APPROVED}}},
      {"a member that is not a string stops the search as empty text",
       R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type", "routing": "LOCAL",
                       "children": [{"workflow": 7, "subtype": "subtype"}]}]})",
       {{"|Subcat|type|subtype", Routing::LOCAL}}},
      {"routing texts match exactly",
       R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
                       "children": [{"subtype": "lower", "routing": "local"},
                                    {"subtype": "other", "routing": "GLOBAL"},
                                    {"subtype": "global", "routing": "GLOBAL_APPROVED"}]}]})",
       {{"TEST|Subcat|type|lower", Routing::NO_ROUTING},
        {"TEST|Subcat|type|other", Routing::NO_ROUTING},
        {"TEST|Subcat|type|global", Routing::GLOBAL_APPROVED}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    zorvcore::debug::ScAssertCapture asserts;
    // A new validator per case, because rules left by an earlier case would break the comparison
    // of whole tables and raise duplicate reports.
    SDMValidator validator;
    validator.ParseTaxonomyInPlace(testCase.text);
    EXPECT_EQ(Routings(validator), testCase.rules);
    // This includes the unknown routing texts: "local" and "GLOBAL" become NO_ROUTING silently.
    // Only a routing that comes out empty is reported.
    EXPECT_EQ(asserts.Count(), 0u);
  }
}

TEST(DictionaryText, NamesArePathsByteForByte) {
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
                                                 "subtype": "subtype", "routing": "LOCAL"}]})");
  EXPECT_TRUE(validator.ValidEventPath(zorvcore::Std8ToUTF8String("TEST|Subcat|type|subtype")));
  // Near misses of the one known path: other case, one letter short, a bar too many, a name too
  // few, and the empty path. Lookup is an exact match without prefixes or trimming.
  for (const char* other : {"test|Subcat|type|subtype", "TEST|Subcat|type|subtyp", "TEST|Subcat|type|subtype|",
                            "TEST|Subcat|type", ""}) {
    EXPECT_FALSE(validator.ValidEventPath(zorvcore::Std8ToUTF8String(other))) << other;
  }
}

// Unlike names and routing, data is not inherited: the group's "group.key" appears in none of the
// three leaves, and the leaf without data has no keys at all.
TEST(DictionaryText, DataComesFromTheLeafAloneWithEachKeyOnce) {
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
      "routing": "LOCAL", "data": ["group.key"],
      "children": [{"subtype": "keys", "data": ["zorv.test_data", "zorv.second_data", "zorv.test_data"]},
                   {"subtype": "none"},
                   {"subtype": "odd", "data": [1, null, "zorv.text"]}]}]})");
  EXPECT_EQ(Keys(RuleAt(validator, "TEST|Subcat|type|keys")),
            (std::set<std::string>{"zorv.second_data", "zorv.test_data"}));
  EXPECT_TRUE(Keys(RuleAt(validator, "TEST|Subcat|type|none")).empty());
  // Elements that are not strings count as the empty key (once).
  EXPECT_EQ(Keys(RuleAt(validator, "TEST|Subcat|type|odd")), (std::set<std::string>{"", "zorv.text"}));
  // The keys are the process's interned texts.
  EXPECT_TRUE(RuleAt(validator, "TEST|Subcat|type|keys")
                  .mDataKeys.contains(zorvcore::ImmutableString::Create("zorv.test_data")));
}

TEST(DictionaryText, ALeafWithoutRoutingIsReportedAndStillMakesItsRule) {
  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator validator;
  // The routing at the root does not help, since root attributes are outside the search. Absent,
  // empty and non-string routings all end as empty text, so three leaves give three reports and
  // three NO_ROUTING rules.
  validator.ParseTaxonomyInPlace(R"({"routing": "LOCAL", "Events": [{"workflow": "TEST", "subcategory": "Subcat",
      "children": [{"type": "type", "subtype": "absent"}, {"type": "type", "subtype": "empty", "routing": ""},
                   {"type": "type", "subtype": "number", "routing": 2}]}]})");
  EXPECT_EQ(Routings(validator), (std::map<std::string, Routing>{{"TEST|Subcat|type|absent", Routing::NO_ROUTING},
                                                                 {"TEST|Subcat|type|empty", Routing::NO_ROUTING},
                                                                 {"TEST|Subcat|type|number", Routing::NO_ROUTING}}));
  ASSERT_EQ(asserts.Count(), 3u);
  // The condition is compared as text, so renaming the variable in the validator's assert means
  // changing this line too.
  EXPECT_EQ(asserts.Last()->condition, "!stewardShipLevelStr.empty()");
  EXPECT_EQ(std::string(zorvcore::AsStringView(asserts.Last()->message)), kMissingRouting);
}

TEST(DictionaryText, TheFirstRuleForAPathStaysAndEachLaterOneIsReported) {
  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(R"({"Events": [
      {"workflow": "TEST", "subcategory": "Subcat", "type": "type", "subtype": "subtype", "routing": "LOCAL",
       "data": ["zorv.first"]},
      {"workflow": "TEST", "subcategory": "Subcat", "type": "type", "subtype": "subtype",
       "routing": "GLOBAL_APPROVED", "data": ["zorv.second"]}]})");
  // The repeat is reported but does not throw, so the rest of a text with a duplicate in it is
  // still read.
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "insertResult.second");
  EXPECT_EQ(std::string(zorvcore::AsStringView(asserts.Last()->message)),
            std::string(kDuplicate) + "TEST|Subcat|type|subtype");

  // A later text cannot replace it either.
  validator.ParseTaxonomyInPlace(R"({"Events": [{"workflow": "TEST", "subcategory": "Subcat", "type": "type",
                                                 "subtype": "subtype", "routing": "GLOBAL_APPROVED"}]})");
  // One report from the first text and one from the second: a path stays taken across parses, not
  // just within a single text.
  EXPECT_EQ(asserts.Count(), 2u);
  const EventRule& rule = RuleAt(validator, "TEST|Subcat|type|subtype");
  EXPECT_EQ(rule.mRouting, Routing::LOCAL);
  // The later rule is dropped as a whole. Its keys are not merged into the first rule, and neither
  // is its routing.
  EXPECT_EQ(Keys(rule), (std::set<std::string>{"zorv.first"}));
}

TEST(DictionaryText, AMalformedDocumentRaisesAndAddsNone) {
  // Placed ahead of the error in several cases. A parser that stored rules while reading would
  // already have added GOOD when it reached the bad node, and the table check would show it.
  const char* const kGoodLeaf =
      R"({"workflow": "GOOD", "subcategory": "Subcat", "type": "type", "subtype": "subtype", "routing": "LOCAL"})";
  const std::string cases[] = {
      R"({"Events": {"workflow": "TEST"}})",
      std::string(R"({"Events": [)") + kGoodLeaf + R"(, {"workflow": "TEST", "children": {"subtype": "a"}}]})",
      std::string(R"({"Events": [)") + kGoodLeaf + R"(, {"workflow": "TEST", "data": "zorv.key"}]})",
      std::string(R"({"Events": [)") + kGoodLeaf + R"(, "not a node"]})",
      R"(["Events"])",
      std::string(R"({"Events": [)") + kGoodLeaf + "]",  // not well-formed
      zorvtest::NestedDictionary(100000),                   // nested far beyond the reader's cap
  };
  for (const auto& text : cases) {
    // Cut to 80 characters because the nested case is about 1.6 million long: 100000 groups of 14
    // opening and 2 closing characters.
    SCOPED_TRACE(text.substr(0, 80));
    SDMValidator validator;
    validator.ParseTaxonomyInPlace(R"({"Events": [{"workflow": "KEPT", "subcategory": "Subcat", "type": "type",
                                                   "subtype": "subtype", "routing": "LOCAL"}]})");
    EXPECT_THROW(validator.ParseTaxonomyInPlace(text.c_str()), std::runtime_error);
    // Only KEPT may remain: the failed parse neither adds its good leaf nor disturbs the rules of
    // an earlier text.
    EXPECT_EQ(Routings(validator), (std::map<std::string, Routing>{{"KEPT|Subcat|type|subtype", Routing::LOCAL}}));
  }
}

TEST(DictionaryText, NestingUpToTheReadersCapIsRead) {
  // The root object, "Events" and the leaf take three levels, each group two.
  const std::size_t deepest = (zorvcore::serialization::kMaxJSONNestingDepth - 3) / 2;
  SDMValidator validator;
  // The division rounds down, so this is the largest group count that fits for an odd or an even
  // cap. Were the cap 100, it would be (100 - 3) / 2 = 48 groups using 99 levels, and one more
  // group would need 101.
  validator.ParseTaxonomyInPlace(zorvtest::NestedDictionary(deepest).c_str());
  EXPECT_TRUE(validator.ValidEventPath(zorvcore::Std8ToUTF8String("DEEP|Sub|type|subtype")));
  EXPECT_THROW(validator.ParseTaxonomyInPlace(zorvtest::NestedDictionary(deepest + 1).c_str()),
               zorvcore::serialization::JSONParseError);
}

TEST(DictionaryText, ANullTextDoesNothing) {
  SDMValidator validator;
  // A null pointer is accepted like an empty text: no exception and no rules.
  validator.ParseTaxonomyInPlace(nullptr);
  EXPECT_TRUE(validator.GetRules().empty());
}

TEST(EventPath, JoinsTheFourNamesWithBars) {
  using zorvcore::Std8ToUTF8String;
  EXPECT_EQ(SDMValidator::BuildEventPath(Std8ToUTF8String("APP"), Std8ToUTF8String("Lifecycle"),
                                         Std8ToUTF8String("launch"), Std8ToUTF8String("start")),
            Std8ToUTF8String("APP|Lifecycle|launch|start"));
  // Empty names keep their places, so a path made from these four names still has three bars and
  // the position of Subcat stays clear. This is the form a leaf with missing names gets in the
  // table.
  EXPECT_EQ(SDMValidator::BuildEventPath({}, Std8ToUTF8String("Subcat"), {}, {}), Std8ToUTF8String("|Subcat||"));
  // The overload that takes an event joins its four names in the same order and leaves spaces,
  // hyphens and underscores as they are.
  const SDMEvent event("DATA LIVES", "Sub Cat", "type-1", "sub_type");
  EXPECT_EQ(SDMValidator::BuildEventPath(event), Std8ToUTF8String("DATA LIVES|Sub Cat|type-1|sub_type"));
}

}  // namespace
}  // namespace zorvappsupport::analytics
