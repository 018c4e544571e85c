#pragma once
// The claims carried inside an access token (the JSON of its middle, Base64 segment), all as texts.

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

struct TokenData {
  zorvcore::ImmutableString type;
  zorvcore::ImmutableString id;
  zorvcore::ImmutableString scope;
  zorvcore::ImmutableString device_id;
  zorvcore::ImmutableString user_id;
  zorvcore::ImmutableString client_id;
  zorvcore::ImmutableString created_at;
};

// Reads the claims of `token` ("header.payload.signature"; the payload in either Base64 alphabet, padded or
// not) into `out`. False, with `out` untouched, when the token has no payload or its payload is not a JSON
// object of texts. A missing claim other than "device_id" is reported as an assertion and read as empty.
ZORVAPPSUPPORT_API bool ParseToken(const zorvcore::ImmutableString& token, TokenData& out);

}  // namespace zorvappsupport::cloudservice
