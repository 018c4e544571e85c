#pragma once
// "zorvappsupport.DumpFeatures": lists the beta features by stage. Outside beta-prime builds only the released
// section; in them also the public-beta section, and the off and internal sections for an internal user. Each
// section is its header line, one "<JIRA id>\tenabled: <true|false>\t<id>" line per feature of that stage in
// byte order (so by JIRA id first), and an empty line. The feature's answer is evaluated afresh, without the
// enablement cache. The argument text is ignored.

#include <zorvcore/Console.h>

namespace zorvappsupport::commands {

class DumpFeatures : public zorvcore::console::Command {
 public:
  DumpFeatures(const zorvcore::UTF16String& name, const zorvcore::UTF16String& help);
  void Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) override;
};

}  // namespace zorvappsupport::commands
