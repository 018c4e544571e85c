#pragma once
// The key of an access token in the token cache: the scopes and the client. The client secret travels with the
// key but takes no part in its equality or its hash (DoBoostHashCombine): requests that differ only in the
// secret share one token.

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/Scopes.h"

namespace zorvappsupport::cloudservice {

struct ZORVAPPSUPPORT_API TokenMapKey {
  Scopes mScopes;
  zorvcore::ImmutableString mClientID;
  zorvcore::ImmutableString mClientSecret;

  bool operator==(const TokenMapKey& other) const;
};

}  // namespace zorvappsupport::cloudservice
