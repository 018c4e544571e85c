/*
 * Two keys are equal only when both client ID and scopes match.
 */
#include "zorvappsupport/cloudservice/TokenMapKey.h"

namespace zorvappsupport::cloudservice {

bool TokenMapKey::operator==(const TokenMapKey& other) const {
  return mClientID == other.mClientID && mScopes == other.mScopes;
}

}  // namespace zorvappsupport::cloudservice
