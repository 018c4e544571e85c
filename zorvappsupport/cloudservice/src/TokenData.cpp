#include "zorvappsupport/cloudservice/TokenData.h"

#include <any>
#include <exception>
#include <optional>
#include <string>

#include <zorvcore/Base64.h>
#include <zorvcore/JsonSerializer.h>

namespace zorvappsupport::cloudservice {
namespace {

using zorvcore::ImmutableString;
using zorvcore::UTF8String;

// The text of a claim. A missing claim is reported (unless optional) and reads as empty; a claim that is not a
// text makes the whole token unreadable (std::bad_any_cast).
ImmutableString ReadClaim(const std::any& object, const char* key, bool optional) {
  const std::shared_ptr<std::any> value = zorvcore::serialization::GetVariantInObject(object, key);
  if (!value || zorvcore::serialization::IsJSONNull(*value)) {
    if (!optional) zorvcore::serialization::detail::ReportMissingKey(zorvcore::Std8ToUTF8String(key));
    return {};
  }
  return ImmutableString(std::any_cast<const UTF8String&>(*value));
}

// The token's middle segment, decoded; empty when the token has none or it is not Base64.
UTF8String DecodePayload(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos || first + 1 >= token.size()) return {};
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  std::string segment(token.substr(first + 1, second - first - 1));
  while (segment.size() % 4 != 0) segment.push_back('=');
  return zorvcore::utility::DecodeBinaryDataFromUTF8String(segment);
}

}  // namespace
}  // namespace zorvappsupport::cloudservice

template <>
struct zorvcore::serialization::JSONConvert<zorvappsupport::cloudservice::TokenData> {
  static zorvappsupport::cloudservice::TokenData FromJSON(const std::any& json) {
    using zorvappsupport::cloudservice::ReadClaim;
    if (!IsJSONObject(json)) throw std::bad_any_cast();
    zorvappsupport::cloudservice::TokenData data;
    data.type = ReadClaim(json, "type", false);
    data.id = ReadClaim(json, "id", false);
    data.scope = ReadClaim(json, "scope", false);
    data.device_id = ReadClaim(json, "device_id", true);
    data.user_id = ReadClaim(json, "user_id", false);
    data.client_id = ReadClaim(json, "client_id", false);
    data.created_at = ReadClaim(json, "created_at", false);
    return data;
  }
};

namespace zorvappsupport::cloudservice {

bool ParseToken(const ImmutableString& token, TokenData& out) {
  const UTF8String payload = DecodePayload(token.AsStringView());
  if (payload.empty()) return false;
  try {
    out = zorvcore::serialization::Serializer<TokenData>::FromUTF8String(payload);
    return true;
  } catch (const std::exception&) {
    // Not JSON, not an object, or a claim that is not a text.
    return false;
  }
}

}  // namespace zorvappsupport::cloudservice
