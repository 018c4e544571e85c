/*
 * Turns a map of feature records into one event that carries the whole list as a single JSON text.
 * MakeBetaFeatureEvent builds one object per record, asking StageText for the stage's label, and
 * serializes the array once after the loop. No state is kept between calls, so the result depends
 * only on the map passed in.
 */
#include "zorvappsupport/analytics/sdm/src/BetaFeatureAnalytics.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Json.h>
#include <zorvcore/Strings.h>

#include <any>
#include <string>

namespace zorvappsupport::analytics::sdm {
namespace {

// The four known stages return from the switch; any other value falls out of it, is reported, and
// still gets a label, so the caller never has to handle a null.
const char* StageText(const feature::BetaFeature& record) {
  switch (record.GetStage()) {
    case feature::kOff:
      return "Off";
    case feature::kInternal:
      return "Internal";
    case feature::kPublicBeta:
      return "Public Beta";
    case feature::kReleased:
      return "Released";
  }
  auto dictionary = zorvcore::debug::CreateDebugDictionary(
      ZORV_SOURCE_UNIT, __LINE__, "zorvappsupport::analytics::sdm::MakeBetaFeatureEvent");
  dictionary.Set(zorvcore::debug::kDebugExpression,
                 "feature.second.GetStage() == zorvappsupport::feature::FeatureStage::kReleased");
  dictionary.Set("feature.second.GetID()", record.GetID());
  dictionary.Set("zorvcore::utility::toUtype(feature.second.GetStage())", static_cast<int>(record.GetStage()));
  const auto callstack = zorvcore::debug::GenerateCallstack(zorvcore::debug::GetDefaultCallstackDepth(), 1);
  // The debugger is asked about only after the dialog call has answered true. When either answer
  // is false, execution goes on to the fallback label.
  if (zorvcore::debug::BreakAfterAssertDialog(dictionary, callstack) && zorvcore::debug::IsDebuggerAttached()) {
    __builtin_trap();
  }
  return "Released";
}

}  // namespace

SDMEvent MakeBetaFeatureEvent(const feature::BetaFeatureMap& features) {
  SDMEvent event("SESSION", "Beta Feature", "defaults", "build", kThrowException);
  std::any list = zorvcore::serialization::MakeJSONArray();
  for (const auto& entry : features) {
    const feature::BetaFeature& record = entry.second;
    const char* stage = StageText(record);
    std::any object = zorvcore::serialization::MakeJSONObject();
    zorvcore::serialization::AddToObject(object, "feature_id", zorvcore::Std8ToUTF8String(record.GetID()));
    zorvcore::serialization::AddToObject(object, "ui_name", zorvcore::UTF16to8(record.GetDisplayName()));
    zorvcore::serialization::AddToObject(object, "jira_id", zorvcore::Std8ToUTF8String(record.GetJIRAID()));
    zorvcore::serialization::AddToObject(object, "stage", zorvcore::Std8ToUTF8String(stage));
    // The object is moved into the list, and the next pass makes a fresh one, so no member carries
    // over between records.
    zorvcore::serialization::AppendToArray(list, std::move(object));
  }
  // The two names join into the key "zorv.beta_features". An empty map still adds the key, with
  // the text "[]".
  event.AddSDMData("zorv", "beta_features", zorvcore::serialization::GetJSONUTF8String(list, false),
                   kNotObfuscated);
  return event;
}

}  // namespace zorvappsupport::analytics::sdm
