/*
 * Filters the beta feature map by stage, once per section, and prints each feature with its
 * freshly evaluated state; Execute chooses which stages the build and the user may see.
 */
#include "zorvappsupport/commands/DumpFeatures.h"

#include <algorithm>
#include <string>
#include <vector>

#include <zorvcore/ClientIdentity.h>

#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::commands {
namespace {

using zorvappsupport::feature::FeatureStage;

void WriteSection(FeatureStage stage, const char* header, zorvcore::UTF16OutputStream& output) {
  // Held in a local object, so the references the loop takes to ids and features stay valid while
  // each feature is evaluated.
  const zorvappsupport::feature::BetaFeatureMap features = zorvappsupport::feature::GetConstBetaFeatureMap();
  std::vector<std::string> lines;
  for (const auto& [id, feature] : features) {
    if (feature.GetStage() != stage) continue;
    const bool enabled = zorvappsupport::feature::WouldFeatureBeEnabled(id.c_str());
    lines.push_back(feature.GetJIRAID() + "\tenabled: " + (enabled ? "true" : "false") + "\t" + id + "\n");
  }
  // Sorting whole lines gives the order by JIRA id and settles equal ids by the text that follows.
  std::sort(lines.begin(), lines.end());
  output << header << " -------------\n";
  for (const auto& line : lines) output << zorvcore::Std8ToUTF16String(line);
  output << "\n\n";
}

}  // namespace

DumpFeatures::DumpFeatures(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}

void DumpFeatures::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream& output) {
  output << "\n\n";
  // The released section stands outside this test and is written in each build.
  if (zorvcore::config::IsBetaPrime()) {
    if (zorvappsupport::feature::IsEntitlementSetToInternalFeaturesAllowed()) {
      WriteSection(zorvappsupport::feature::kOff, "kOff", output);
      WriteSection(zorvappsupport::feature::kInternal, "kInternal", output);
    }
    WriteSection(zorvappsupport::feature::kPublicBeta, "kPublicBeta", output);
  }
  WriteSection(zorvappsupport::feature::kReleased, "kReleased", output);
}

}  // namespace zorvappsupport::commands
