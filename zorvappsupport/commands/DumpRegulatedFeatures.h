#pragma once
// "zorvappsupport.DumpRegulatedFeatures": in beta-prime builds, "Restricted Features:" and one line per
// regulated feature in id order with the quoted country codes of the regions that withhold it; elsewhere
// nothing. The argument text is ignored.

#include <zorvcore/Console.h>

namespace zorvappsupport::commands {

class DumpRegulatedFeatures : public zorvcore::console::Command {
 public:
  DumpRegulatedFeatures(const zorvcore::UTF16String& name, const zorvcore::UTF16String& help);
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) override;
};

}  // namespace zorvappsupport::commands
