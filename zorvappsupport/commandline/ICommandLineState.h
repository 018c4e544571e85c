#pragma once
// A parsed command line: which options it has and their values. Always a local object of the code that parses.

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::commandline {

class ZORVAPPSUPPORT_API ICommandLineState {
 public:
  virtual bool KeyExists(const zorvcore::ImmutableString& name) const = 0;
  // The value of an option (empty when it has none). Raises std::out_of_range for an absent name.
  virtual zorvcore::ImmutableString GetValueForArgument(const zorvcore::ImmutableString& name) const = 0;

 protected:
  ~ICommandLineState() = default;
};

}  // namespace zorvappsupport::commandline
