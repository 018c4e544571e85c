/*
 * Accepts a result only without missing or extra keys and with a routing.
 */
#include "zorvappsupport/analytics/ValidationResults.h"

namespace zorvappsupport::analytics {

bool ValidationResults::IsValid() const {
  return mMissingRequiredKeys.empty() && mUnexpectedExtraKeys.empty() && mRouting != Routing::NO_ROUTING;
}

}  // namespace zorvappsupport::analytics
