#pragma once
// The identity service's answer (token, profile or error), read from its JSON text.

#include <cstdint>

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport {

struct QISResponse {
  zorvcore::UTF8String access_token;
  zorvcore::UTF8String countryCode;
  zorvcore::UTF8String device_token;
  zorvcore::UTF8String displayName;
  zorvcore::UTF8String email;
  std::int64_t expires_in = 0;  // the token's lifetime in milliseconds
  zorvcore::UTF8String first_name;
  zorvcore::UTF8String last_name;
  zorvcore::UTF8String name;
  zorvcore::UTF8String refresh_token;
  zorvcore::UTF8String jump;
  zorvcore::UTF8String token_type;
  zorvcore::UTF8String userId;
  zorvcore::UTF8String error;          // the service's error code
  zorvcore::UTF16String errorMessage;  // not read: the localized text of an authentication failure
};

// Empties `out`, then fills the members whose keys the answer holds (every key is optional; others are
// ignored). Text that is not a JSON object, or a member of the wrong kind, leaves `out` empty after a logged
// exception and an assertion; empty text leaves it empty quietly. Never throws.
ZORVAPPSUPPORT_API void QISDeserializeResponse(const zorvcore::UTF8String& text, QISResponse& out);

}  // namespace zorvappsupport
