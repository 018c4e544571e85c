#pragma once
// The command line parsed by the console's argument parser: option name to value, both UTF-16.

#include <map>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/commandline/ICommandLineState.h"

namespace zorvappsupport::commandline {

class ZORVAPPSUPPORT_API CommandLineParser : public ICommandLineState {
 public:
  CommandLineParser() = default;
  // Replaces the options with those of `arguments`. A line the console's parser rejects raises
  // std::runtime_error("Failed to parse command line arguments").
  void Parse(const zorvcore::ImmutableString& arguments);

  bool KeyExists(const zorvcore::ImmutableString& name) const override;
  zorvcore::ImmutableString GetValueForArgument(const zorvcore::ImmutableString& name) const override;

 private:
  std::map<zorvcore::UTF16String, zorvcore::UTF16String> mArguments;
};

}  // namespace zorvappsupport::commandline
