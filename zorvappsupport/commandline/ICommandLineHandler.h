#pragma once
// A handler of the host's command line: acts on the options it knows. Owned by the CommandLineSingleton.

#include "zorvappsupport/Export.h"
#include "zorvappsupport/commandline/ICommandLineState.h"

namespace zorvappsupport::commandline {

class ZORVAPPSUPPORT_API ICommandLineHandler {
 public:
  virtual ~ICommandLineHandler() = default;
  virtual void EvaluateMatch(const ICommandLineState* state) = 0;
};

}  // namespace zorvappsupport::commandline
