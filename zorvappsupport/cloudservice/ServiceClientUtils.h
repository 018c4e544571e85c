#pragma once
// Small helpers of the web-service clients: scope strings, the token-cache key's hash, the host of a URL.

#include <cstdint>
#include <string>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/Scopes.h"
#include "zorvappsupport/cloudservice/TokenMapKey.h"

namespace zorvappsupport::cloudservice {

// Splits `source` at every occurrence of the whole `delimiter` (exact bytes) into scopes, taken as they are:
// empty pieces become the empty scope and repeats collapse. An empty delimiter takes the whole source as one
// scope.
ZORVAPPSUPPORT_API Scopes GetScopesFromString(std::string source, const std::string& delimiter);

// The hash of a token-cache key from the identities of its client id and scopes (never the secret). Meaningful
// inside this process only.
ZORVAPPSUPPORT_API std::uint64_t DoBoostHashCombine(const TokenMapKey& key);
// The same hash from the parts of a key.
std::uint64_t DoBoostHashCombine(const Scopes& scopes, const zorvcore::ImmutableString& clientID);

// The host part of `url` as zorvnet splits it (no scheme, port or path); empty when it cannot be split.
zorvcore::ImmutableString GetHostNameFromURL(const zorvcore::ImmutableString& url);

}  // namespace zorvappsupport::cloudservice
