/*
 * Turns the JSON text of a token reply into a QISResponse. QISDeserializeResponse parses the text
 * and hands the root to ReadResponse, which copies the members one by one through ReadText and
 * ReadInteger. A member of the wrong kind raises std::bad_any_cast, so one bad member rejects the
 * whole reply; the exception ends in QISDeserializeResponse, which reports it and leaves the
 * caller with an empty response.
 */
#include "zorvappsupport/cloudservice/QISResponse.h"

#include <any>
#include <exception>
#include <limits>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>

namespace zorvappsupport {
namespace {

using zorvcore::UTF8String;
namespace json = zorvcore::serialization;

// A member's text; a missing or null member leaves `out` empty, any other kind throws std::bad_any_cast.
void ReadText(const std::any& object, const char* key, UTF8String& out) {
  const auto value = json::GetVariantInObject(object, key);
  if (value && !json::IsJSONNull(*value)) out = std::any_cast<const UTF8String&>(*value);
}

// A member's integer; a number beyond the signed range is held at its largest value.
void ReadInteger(const std::any& object, const char* key, std::int64_t& out) {
  const auto value = json::GetVariantInObject(object, key);
  if (!value || json::IsJSONNull(*value)) return;
  // The pointer form of any_cast gives null instead of throwing, so both integer kinds can be
  // tried in turn; a value of another kind, such as text, reaches the throw.
  if (const auto* number = std::any_cast<std::int64_t>(value.get())) {
    out = *number;
  } else if (const auto* unsignedNumber = std::any_cast<std::uint64_t>(value.get())) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    out = static_cast<std::int64_t>(*unsignedNumber > kMax ? kMax : *unsignedNumber);
  } else {
    throw std::bad_any_cast();
  }
}

QISResponse ReadResponse(const std::any& root) {
  if (!json::IsJSONObject(root)) throw std::bad_any_cast();
  QISResponse response;
  ReadText(root, "access_token", response.access_token);
  ReadText(root, "countryCode", response.countryCode);
  ReadText(root, "device_token", response.device_token);
  ReadText(root, "displayName", response.displayName);
  ReadText(root, "email", response.email);
  ReadInteger(root, "expires_in", response.expires_in);
  ReadText(root, "first_name", response.first_name);
  ReadText(root, "last_name", response.last_name);
  ReadText(root, "name", response.name);
  ReadText(root, "refresh_token", response.refresh_token);
  ReadText(root, "jump", response.jump);
  ReadText(root, "token_type", response.token_type);
  ReadText(root, "userId", response.userId);
  ReadText(root, "error", response.error);
  return response;
}

}  // namespace

void QISDeserializeResponse(const UTF8String& text, QISResponse& out) {
  // Clearing first matters because ReadResponse fills its own local object: when it throws at,
  // say, expires_in, the assignment below does not happen, and out holds neither old values nor
  // half of the new ones.
  out = QISResponse();
  try {
    const std::shared_ptr<std::any> root = json::JSONParseOrThrow(text);
    if (root) out = ReadResponse(*root);
  } catch (const std::exception&) {
    // The reports name the failure only: the text may carry tokens.
    const std::string logged = zorvcore::logging::LogException("zorvappsupport::QISDeserializeResponse");
    ZORV_ASSERT_MSG(false, logged);
  }
}

}  // namespace zorvappsupport
