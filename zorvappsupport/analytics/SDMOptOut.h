#pragma once
// OptOut: the user's analytics decision, as the host (or the analytics SDK) sets it.

#include <cstdint>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

enum class OptOut : std::int32_t {
  kWaitingToBeSet = 0,  // no decision yet
  kOptedOut = 1,        // the user refused analytics
  kOptedIn = 2,         // the user agreed
  kDeferredToSDK = 3,   // the analytics SDK holds the decision
};

// The text of the console's analytics dump; empty for a value outside the four.
ZORVAPPSUPPORT_API const char* GetOptOutText(OptOut value);

}  // namespace zorvappsupport::analytics
