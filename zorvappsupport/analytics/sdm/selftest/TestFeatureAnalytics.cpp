// Self-test of the feature-list analytics event, run by the host ("test.run=all"): a map of four records, one
// per stage, and the exact JSON text the event carries.
#include <utest/utest.h>

#include <string>

#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/sdm/src/BetaFeatureAnalytics.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics::sdm {
namespace {

// An absent key comes back as "(absent)", so a comparison fails with readable text instead of
// reading through the end iterator.
std::string DataOf(const SDMEvent& event, const char* key) {
  const auto found = event.GetData().find(key);
  return found == event.GetData().end() ? std::string("(absent)") : zorvcore::UTF8ToStd8String(found->second);
}

// The map is built by hand and given straight to MakeBetaFeatureEvent, so the expected text
// depends only on the records below.
UTEST("SDMFeatureTests", BetaFeatureMap) {
  using feature::BetaFeature;
  // Fixes the three arguments that the event does not carry, so each record varies only in what
  // can reach the JSON, plus a description that must not.
  const auto fixture = [](const char* id, feature::FeatureStage stage, const char* name, const char* description,
                          const char* jiraId) {
    return BetaFeature::MakeBetaFeatureTestFixture(id, stage, name, description, jiraId,
                                                   static_cast<feature::VisibilityInAllClientApps>(0),
                                                   feature::kRequiresRestart, feature::kEnabledByDefault);
  };
  feature::BetaFeatureMap features;
  // Each record is taken by value because the elements of an initializer list are const: a
  // reference to one could be copied into the map but not moved.
  for (BetaFeature record :
       {fixture("Test1FeatureID", feature::kOff, "Localized Name", "Localized Description UNUSED in Analytics",
                "ZORVKT-4212707"),
        fixture("Test2FeatureID", feature::kInternal, "Localized Name 2", "Localized Desc 2", "ZORVKT-4212708"),
        fixture("Test3FeatureID", feature::kPublicBeta, "Localized Name 3", "Localized Desc 3", "ZORVKT-4212709"),
        fixture("Test4FeatureID", feature::kReleased, "Localized Name 4", "Localized Desc 4", "ZORVKT-4212710")}) {
    // The id is copied out before the call, so the key does not depend on a record that the same
    // call moves from.
    const std::string id = record.GetID();
    features.emplace(id, std::move(record));
  }
  const SDMEvent event = MakeBetaFeatureEvent(features);
  ASSERT_EQ(DataOf(event, "event.workflow"), "SESSION");
  ASSERT_EQ(DataOf(event, "event.subcategory"), "Beta Feature");
  ASSERT_EQ(DataOf(event, "event.type"), "defaults");
  ASSERT_EQ(DataOf(event, "event.subtype"), "build");
  ASSERT_TRUE(event.GetData().contains("zorv.beta_features"));
  // The comparison is of the whole text, so spacing, member order and record order all count.
  // Members stand in alphabetical order, although MakeBetaFeatureEvent adds "ui_name" before
  // "jira_id" and "stage". The adjacent raw strings join into one array, and a description leaking
  // into the output would break the match.
  ASSERT_EQ(DataOf(event, "zorv.beta_features"),
            R"([{"feature_id":"Test1FeatureID","jira_id":"ZORVKT-4212707","stage":"Off","ui_name":"Localized Name"},)"
            R"({"feature_id":"Test2FeatureID","jira_id":"ZORVKT-4212708","stage":"Internal","ui_name":"Localized Name 2"},)"
            R"({"feature_id":"Test3FeatureID","jira_id":"ZORVKT-4212709","stage":"Public Beta","ui_name":"Localized Name 3"},)"
            R"({"feature_id":"Test4FeatureID","jira_id":"ZORVKT-4212710","stage":"Released","ui_name":"Localized Name 4"}])");
}

}  // namespace
}  // namespace zorvappsupport::analytics::sdm
