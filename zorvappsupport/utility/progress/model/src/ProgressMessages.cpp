// The process-wide progress station and the initializer that registers it.
#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MessageStation.h>

namespace zorvappsupport::utility {
namespace {

bool RegisterProgressStation() {
  zorvcore::messaging::RegisterStation(GetProgressStationID());
  return true;
}

void DisposeProgressStation() { zorvcore::messaging::DisposeStation(GetProgressStationID()); }

// This object's constructor receives both functions, so they are handed over during static
// initialization and no other code in this file calls them.
const zorvcore::config::InitializerRegistrar sProgressMessageRegistrar("zorvappsupport::progress::progressmessage", 2,
                                                                       RegisterProgressStation, DisposeProgressStation,
                                                                       {});

}  // namespace

const zorvcore::utility::ImmutableString& GetProgressStationID() {
  // A function-local static is built on the first call, so the ID is ready even if another static
  // object asks for it during start-up. Callers share this one instance by reference.
  static const zorvcore::utility::ImmutableString sStation("zorvprogress");
  return sStation;
}

}  // namespace zorvappsupport::utility
