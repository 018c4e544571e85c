/*
 * Walks the map of regulated features and writes one bracketed list of regions for each, after a
 * check that keeps other builds silent.
 */
#include "zorvappsupport/commands/DumpRegulatedFeatures.h"

#include <zorvcore/ClientIdentity.h>

#include "zorvappsupport/feature/RegulatedServicesFeature.h"

namespace zorvappsupport::commands {

DumpRegulatedFeatures::DumpRegulatedFeatures(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}

void DumpRegulatedFeatures::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream& output) {
  if (!zorvcore::config::IsBetaPrime()) return;
  output << "\nRestricted Features:\n";
  for (const auto& [id, regions] : zorvappsupport::feature::GetRegulatedFeatureMap()) {
    output << id << " disabled in [";
    // Puts the separator before each region except the first: two regions AA and BB give ["AA",
    // "BB"], and none gives [].
    bool first = true;
    for (const auto& region : regions) {
      if (!first) output << ", ";
      output << "\"" << region << "\"";
      first = false;
    }
    output << "]\n";
  }
}

}  // namespace zorvappsupport::commands
