// Checking events against the rule table: routing, missing and unexpected keys, always-allowed keys, the
// optional project id and the exempt paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMEventStatus.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using Keys = std::vector<std::string>;

// Three rules that share workflow, subcategory and type and differ only in subtype. The second
// lists "zorv.project_id" and the first does not, so the same key can be tried both as an unlisted
// extra and as a required one. The third writes its routing in lower case, and its event is
// expected to end with NO_ROUTING.
const char* const kDictionary = R"({"Events": [
  {"workflow": "DATA LIVES", "subcategory": "Subcat", "type": "type", "subtype": "subtype", "routing": "LOCAL",
   "data": ["zorv.test_data", "zorv.second_data"]},
  {"workflow": "DATA LIVES", "subcategory": "Subcat", "type": "type", "subtype": "project", "routing": "GLOBAL_APPROVED",
   "data": ["zorv.test_data", "zorv.project_id"]},
  {"workflow": "DATA LIVES", "subcategory": "Subcat", "type": "type", "subtype": "lower", "routing": "local",
   "data": ["zorv.test_data"]}]})";

// The parts stand in the order in which the SDMEvent constructor takes them and in which the event
// path joins them with bars.
struct Name {
  const char* workflow;
  const char* subcategory;
  const char* type;
  const char* subtype;
};
const Name kRuled = {"DATA LIVES", "Subcat", "type", "subtype"};

// Adds "scope.key" with a value of its own.
void Add(SDMEvent& event, const std::string& fullKey) {
  // Splits at the first period: "zorv.test_data" becomes scope "zorv" and key "test_data". The
  // text must contain a period; without one, find gives npos, npos + 1 wraps to 0, and the whole
  // text would be passed as both scope and key.
  const auto period = fullKey.find('.');
  event.AddSDMData(fullKey.substr(0, period).c_str(), fullKey.substr(period + 1).c_str(), "value"_u8);
}

// One event to build and what Validate must report for it. The carried keys come on top of those
// the SDMEvent constructor writes, so a row that carries nothing still expects no unexpected keys.
struct ValidationCase {
  const char* what;
  Name name;
  Keys carried;
  Routing routing;
  Keys missing;     // in any order
  Keys unexpected;  // in this order
  bool valid;
};

TEST(Validate, GivesTheRoutingAndTheMissingAndUnexpectedKeys) {
  const Name project = {"DATA LIVES", "Subcat", "type", "project"};
  // A row is valid only with a routing and with both key lists empty. "routing text local" and "no
  // rule" expect no key complaints and are still invalid, because their routing is NO_ROUTING. The
  // two exempt rows are valid although the dictionary has no rule for them and they carry keys
  // that no rule lists.
  const ValidationCase cases[] = {
      {"every key", kRuled, {"zorv.test_data", "zorv.second_data"}, Routing::LOCAL, {}, {}, true},
      {"no key", kRuled, {}, Routing::LOCAL, {"zorv.second_data", "zorv.test_data"}, {}, false},
      {"one key", kRuled, {"zorv.second_data"}, Routing::LOCAL, {"zorv.test_data"}, {}, false},
      {"an extra key", kRuled, {"zorv.test_data", "zorv.second_data", "fred.extra_key"}, Routing::LOCAL, {},
       {"fred.extra_key"}, false},
      {"extras in byte order", kRuled,
       {"zorv.test_data", "zorv.second_data", "fred.extra_key_2", "fred.extra_key", "aa.first"}, Routing::LOCAL, {},
       {"aa.first", "fred.extra_key", "fred.extra_key_2"}, false},
      {"missing and extra", kRuled, {"zorv.test_data", "zorv.other"}, Routing::LOCAL, {"zorv.second_data"},
       {"zorv.other"}, false},
      {"common metadata", kRuled,
       {"zorv.test_data", "zorv.second_data", "event.session_guid", "event.user_guid", "user.service_level",
        "zorv.session_sequence"},
       Routing::LOCAL, {}, {}, true},
      {"project id unlisted", kRuled, {"zorv.test_data", "zorv.second_data", "zorv.project_id"}, Routing::LOCAL, {},
       {}, true},
      {"project id listed and carried", project, {"zorv.test_data", "zorv.project_id"}, Routing::GLOBAL_APPROVED,
       {}, {}, true},
      {"project id listed, not carried", project, {"zorv.test_data"}, Routing::GLOBAL_APPROVED,
       {"zorv.project_id"}, {}, false},
      {"routing text local", {"DATA LIVES", "Subcat", "type", "lower"}, {"zorv.test_data"}, Routing::NO_ROUTING, {},
       {}, false},
      {"no rule", {"I AM", "Really", "missing", "rule"}, {"zorv.test_data"}, Routing::NO_ROUTING, {}, {}, false},
      {"exempt: missing rule", {"DATA QUALITY", "Data Validation", "info", "missing-event-rule"},
       {"fred.anything", "zorv.test_data"}, Routing::GLOBAL_APPROVED, {}, {}, true},
      {"exempt: key mismatch", {"DATA QUALITY", "Data Validation", "info", "data-key-mismatch"}, {"fred.anything"},
       Routing::GLOBAL_APPROVED, {}, {}, true},
  };
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(kDictionary);
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    SDMEvent event(testCase.name.workflow, testCase.name.subcategory, testCase.name.type, testCase.name.subtype);
    for (const auto& key : testCase.carried) Add(event, key);
    const ValidationResults results = validator.Validate(event);
    EXPECT_EQ(results.mEventPath, SDMValidator::BuildEventPath(event));
    EXPECT_EQ(results.mRouting, testCase.routing);
    // Missing keys may come in any order, so a copy is sorted first, and a row has to list its own
    // in byte order: "zorv.second_data" before "zorv.test_data". Unexpected keys are compared as
    // they come, because their byte order is part of what is promised.
    Keys missing = results.mMissingRequiredKeys;
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing, testCase.missing);
    EXPECT_EQ(results.mUnexpectedExtraKeys, testCase.unexpected);
    EXPECT_EQ(results.IsValid(), testCase.valid);
  }
}

TEST(Validate, AdmitsEveryKeyThatTheRecordMetadataAndTransportWrite) {
  const Keys alwaysAllowed = {"event.build",      "event.category",     "event.language",  "event.session_guid",
                              "event.user_guid",  "source.device",      "source.name",     "source.os_version",
                              "source.platform",  "source.version",     "user.service_level", "event.device_guid",
                              "zorv.user_type",   "zorv.session_sequence"};
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(kDictionary);
  SDMEvent event(kRuled.workflow, kRuled.subcategory, kRuled.type, kRuled.subtype);
  for (const auto& key : alwaysAllowed) Add(event, key);
  // The rule's own two keys are needed as well. Without them IsValid would fail on missing keys
  // and tell nothing about the always-allowed ones.
  Add(event, "zorv.test_data");
  Add(event, "zorv.second_data");
  // The constructor wrote the four names, "event.guid" and "event.dts_start" already.
  const ValidationResults results = validator.Validate(event);
  EXPECT_TRUE(results.mUnexpectedExtraKeys.empty());
  EXPECT_TRUE(results.IsValid());
}

// Always allowed does not mean optional: once a rule lists such a key, an event without it is
// reported as missing it.
TEST(Validate, ARuleMayListAnAlwaysAllowedKey) {
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(R"({"Events": [{"workflow": "DATA LIVES", "subcategory": "Subcat",
      "type": "type", "subtype": "subtype", "routing": "LOCAL", "data": ["event.guid", "event.user_guid"]}]})");
  SDMEvent event(kRuled.workflow, kRuled.subcategory, kRuled.type, kRuled.subtype);
  // "event.guid" is written by the constructor: carried, so not missing.
  EXPECT_EQ(validator.Validate(event).mMissingRequiredKeys, Keys{"event.user_guid"});
  // The same validator gives a different answer for the same event after this, so Validate has to
  // look at the keys the event carries at the time of the call.
  Add(event, "event.user_guid");
  EXPECT_TRUE(validator.Validate(event).IsValid());
}

TEST(Validate, AnEventWithoutANameKeyCountsTheNameAsEmpty) {
  SDMValidator validator;
  // The rule names no workflow, which counts as empty just like the event's removed name, so the
  // two paths meet. It has no data list either and therefore requires no key.
  validator.ParseTaxonomyInPlace(R"({"Events": [{"subcategory": "Subcat", "type": "type", "subtype": "subtype",
                                                 "routing": "LOCAL"}]})");
  SDMEvent event(kRuled.workflow, kRuled.subcategory, kRuled.type, kRuled.subtype);
  // The constructor writes all four names, so an event without one can only be had by removing it
  // afterwards.
  event.RemoveData({"event.workflow"});
  const ValidationResults results = validator.Validate(event);
  EXPECT_EQ(results.mEventPath, "|Subcat|type|subtype"_u8);
  EXPECT_EQ(results.mRouting, Routing::LOCAL);
  EXPECT_TRUE(results.IsValid());
}

// Both key lists are empty here, so NO_ROUTING alone makes the result invalid. Results that were
// never filled in can thus not pass for a successful validation.
TEST(Validate, AnEmptyResultIsNotValid) {
  const ValidationResults results;
  EXPECT_TRUE(results.mEventPath.empty());
  EXPECT_EQ(results.mRouting, Routing::NO_ROUTING);
  EXPECT_FALSE(results.IsValid());
}

TEST(SDMEventStatus, KeepsTheResultsWithTheirOrder) {
  ValidationResults results;
  results.mEventPath = "A|B|c|d"_u8;
  results.mRouting = Routing::GLOBAL_APPROVED;
  // "zorv.b" stands before "zorv.a", so a status that sorted the keys while storing or copying
  // them would fail the comparisons below.
  results.mMissingRequiredKeys = {"zorv.b", "zorv.a"};
  results.mUnexpectedExtraKeys = {"fred.a", "fred.b"};
  const SDMEventStatus status(results);
  EXPECT_EQ(status.mValidationResults, results);
  const SDMEventStatus copy = status;
  EXPECT_EQ(copy.mValidationResults.mMissingRequiredKeys, (Keys{"zorv.b", "zorv.a"}));
}

}  // namespace
}  // namespace zorvappsupport::analytics
