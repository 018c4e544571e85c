/*
 * Translates between the JSON of the credits service and the structures CredoraService works with.
 * Request bodies leave through the Write functions; balance and cost answers come in through the
 * JSONConvert specialisations, which nest as the JSON does and read their members with ReadMember.
 * That reader lets a missing member pass with its field unchanged, so the client also asks
 * HasAvailableCredits or HasCreditsForEveryFeature, which parse the same text again, before it
 * uses an amount. The authorization answer takes another road: DecodeAuthStatus joins the result
 * in the body with a reason from the response headers.
 */
#include "zorvappsupport/cloudservice/generativecredits/CreditsWireFormats.h"

#include <limits>
#include <stdexcept>
#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>

#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"

namespace zorvappsupport::generativecredits {
namespace {

using zorvcore::UTF8String;
using zorvcore::UTF8StringView;
using zorvcore::serialization::GetVariantInObject;
using zorvcore::serialization::IsJSONNull;
using zorvcore::serialization::JSONConvert;
namespace grammar = zorvcore::serialization::grammar;

constexpr std::string_view kHeaderConsumptionStatus = "X-ACCESS-CONSUMPTION-STATUS";
constexpr std::string_view kHeaderAccessError = "X-ACCESS-ERROR";

// The last value of the header of exactly this name; empty when absent.
std::string LastHeaderValue(const zorvnet::ResponseHeaders& headers, std::string_view name) {
  const auto [first, last] = headers.equal_range(name);
  if (first == last) return {};
  // Stepping back from `last` is valid only because the range was just found not empty; for the
  // values "a" then "b" the answer is "b".
  return std::prev(last)->second;
}

// Asked only for an authorized result, so an absent or unknown header still counts as quota
// available. The comparison is exact, case included.
AuthReason ConsumptionReason(const std::string& header) {
  if (header == "quota_warning_hard_cap") return kQuotaWarningHardCap;
  if (header == "quota_exhausted_using_daily_credits") return kQuotaExhaustedUsingDailyCredits;
  return kQuotaAvailable;
}

AuthReason ForbiddenReason(const std::string& header) {
  static const std::map<std::string, AuthReason, std::less<>> kReasons = {
      {"taste_exhausted", kTasteExhausted},
      {"user_profile_denied", kUserProfileDenied},
      {"user_not_entitled", kUserNotEntitled},
      {"user_blocked_by_admin", kUserBlockedByAdmin},
      {"invalid_subscription", kInvalidSubscription},
      {"user_blocked_due_to_violation", kUserBlockedDueToViolation},
      {"invalid_qis_scope", kInvalidQISScope},
  };
  const auto found = kReasons.find(header);
  // An absent header (empty text) and an unlisted value both read as quota exhausted, so a new
  // server reason shows as that until it has a row in the table.
  return found == kReasons.end() ? kQuotaExhausted : found->second;
}

// The root of a record's text with the wrapping member unwrapped; empty when the text is not JSON.
std::shared_ptr<std::any> ParseRecordRoot(UTF8StringView payload) {
  std::shared_ptr<std::any> root = zorvcore::serialization::JSONParse(payload);
  // An empty root is passed on, not thrown: FindMember accepts an empty value, so the presence
  // checks simply answer false.
  if (!root) return nullptr;
  return std::make_shared<std::any>(zorvcore::serialization::detail::UnwrapSerializedValue(*root));
}


}  // namespace

// Throws for text that is not JSON, for a root that is not an object, and for a `result` that is
// missing or not a string; the reply handler of GetAuthStatus turns these into a failed call. An
// empty object is accepted and gives the default status.
AuthStatus DecodeAuthStatus(UTF8StringView payload, const zorvnet::ResponseHeaders& headers) {
  AuthStatus status;
  const std::shared_ptr<std::any> root = zorvcore::serialization::JSONParse(payload);
  if (!root) throw std::runtime_error("JSON not well-formed");
  const auto& object = std::any_cast<const grammar::object&>(*root);
  if (object.empty()) return status;
  const auto found = object.find(UTF8String(zorvcore::AsUTF8View("result")));
  if (found == object.end() || !found->second) throw std::bad_any_cast();
  const std::string result(zorvcore::AsStringView(std::any_cast<const UTF8String&>(*found->second)));
  if (result == "authorized") {
    status.authorized = true;
    status.reason = ConsumptionReason(LastHeaderValue(headers, kHeaderConsumptionStatus));
  } else if (result == "unauthorized_forbidden") {
    status.reason = ForbiddenReason(LastHeaderValue(headers, kHeaderAccessError));
  } else if (result == "unauthorized_legal_reasons") {
    status.reason = kLegalReasons;
  } else if (result == "unauthorized_rate_limited") {
    status.reason = kRateLimited;
  } else if (!result.empty()) {
    // An unknown result asserts but does not throw, so the caller still gets a status, with its
    // defaults. An empty result does the same without the assertion.
    ZORV_ASSERT_MSG(false, "Unexpected result value when calling GetAuthStatus: "
                               << ShortenServerText(result, kMaxLoggedServerTextBytes));
  }
  return status;
}

namespace dto {

// One missing or null link makes the rest of the chain empty. Only presence counts:
// {"total":{"quota":{"available":0}}} answers true, which lets the client tell a real zero from an
// absent amount.
bool HasAvailableCredits(UTF8StringView payload) {
  return FindMember(FindMember(FindMember(ParseRecordRoot(payload), "total"), "quota"), "available") != nullptr;
}

bool HasCreditsForEveryFeature(UTF8StringView payload) {
  const std::shared_ptr<std::any> features = FindMember(ParseRecordRoot(payload), "features");
  if (!features) return false;
  const auto hasCredits = [](const std::shared_ptr<std::any>& feature) {
    return FindMember(FindMember(feature, "cost"), "credits") != nullptr;
  };
  // The object form maps a name to its feature. An empty object answers true, since no entry in it
  // lacks credits.
  if (const auto* object = std::any_cast<grammar::object>(features.get())) {
    for (const auto& [name, feature] : *object) {
      if (!hasCredits(feature)) return false;
    }
    return true;
  }
  // The array form holds [name, feature] pairs, so the cost is looked up in element 1. One element
  // that is empty, not an array or shorter than two fails the whole answer.
  if (const auto* array = std::any_cast<grammar::array>(features.get())) {
    for (const auto& element : *array) {
      const auto* pair = element ? std::any_cast<grammar::array>(element.get()) : nullptr;
      if (!pair || pair->size() < 2 || !hasCredits((*pair)[1])) return false;
    }
    return true;
  }
  return false;
}

}  // namespace dto

UTF8String WriteAuthRequestBody(const std::vector<UTF8String>& features) {
  zorvcore::oUTF8StringStream stream;
  zorvcore::serialization::UTF8Sink sink(stream);
  sink.BeginObject().Key("features").BeginObject();
  // For the single feature "a" the body has the shape
  // {"features":{"a":1},"policies":["metering_enforcement"]}.
  for (const UTF8String& feature : features) sink.Key(feature).Value(std::int64_t{1});
  sink.EndObject().Key("policies").BeginArray().Value(UTF8String(zorvcore::AsUTF8View("metering_enforcement")));
  sink.EndArray().EndObject();
  return stream.str();
}

dto::CostRequest MakeCostRequest(const std::vector<UTF8String>& features,
                                 const std::map<UTF8String, UTF8String>& metadata) {
  dto::CostRequest request;
  for (const UTF8String& feature : features) request.features.emplace(feature, 1);
  request.metadata = metadata;
  return request;
}

UTF8String WriteCostRequestBody(const dto::CostRequest& request) {
  using zorvcore::serialization::AddToObject;
  // Made as an object before the loop, so an empty feature list still sends an object under its
  // key; the metadata below is treated alike.
  std::any features = zorvcore::serialization::MakeJSONObject();
  for (const auto& [name, count] : request.features) AddToObject(features, name, std::int64_t{count});
  std::any metadata = zorvcore::serialization::MakeJSONObject();
  for (const auto& [name, value] : request.metadata) AddToObject(metadata, name, value);
  std::any root;
  AddToObject(root, "features", std::move(features));
  AddToObject(root, "metadata", std::move(metadata));
  return zorvcore::serialization::GetJSONUTF8String(root, false);
}

}  // namespace zorvappsupport::generativecredits

namespace zorvcore::serialization {
namespace {

namespace dto = zorvappsupport::generativecredits::dto;

// Reads the member into `out` with `read`; a missing or null member asserts and leaves `out` alone.
template <typename T, typename Read>
void ReadMember(const std::any& object, const char* key, T& out, Read read) {
  const std::shared_ptr<std::any> member = GetVariantInObject(object, key);
  if (!member || IsJSONNull(*member)) {
    detail::ReportMissingKey(JSONKey(key).Text());
    return;
  }
  // A member that is present but of the wrong type is not forgiven: the exception of `read` leaves
  // the whole FromJSON, and no partly filled value is returned.
  out = read(*member);
}

template <typename T>
void ReadMember(const std::any& object, const char* key, T& out) {
  ReadMember(object, key, out, [](const std::any& json) { return JSONConvert<T>::FromJSON(json); });
}

// As a plain function this overload is preferred to the template for std::int32_t fields, which
// sends them through ReadCheckedInt32 instead of JSONConvert.
void ReadMember(const std::any& object, const char* key, std::int32_t& out) {
  ReadMember(object, key, out, ReadCheckedInt32);
}

}  // namespace

std::int32_t ReadCheckedInt32(const std::any& json) {
  if (const std::int64_t* number = std::any_cast<std::int64_t>(&json)) {
    if (*number >= std::numeric_limits<std::int32_t>::min()) return static_cast<std::int32_t>(*number);
  } else if (const std::uint64_t* number = std::any_cast<std::uint64_t>(&json)) {
    // 2147483647 is still converted; 2147483648 falls through to the throw, as does a value held
    // in a type other than the two 64-bit integers, such as a string.
    if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(*number);
    }
  }
  throw std::bad_any_cast();
}

std::any JSONConvert<dto::CreditQuota>::ToJSON(const dto::CreditQuota& value) {
  std::any object = MakeJSONObject();
  // ReadCheckedInt32 recognises only 64-bit integers, so the amounts are handed over as such and
  // not in the width of the field.
  AddToObject(object, "total", std::int64_t{value.total});
  AddToObject(object, "available", std::int64_t{value.available});
  AddToObject(object, "used", std::int64_t{value.used});
  return object;
}
dto::CreditQuota JSONConvert<dto::CreditQuota>::FromJSON(const std::any& json) {
  dto::CreditQuota value;
  // The members are read independently: a missing one leaves its own field at the default while
  // the others are still filled.
  ReadMember(json, "total", value.total);
  ReadMember(json, "available", value.available);
  ReadMember(json, "used", value.used);
  return value;
}

std::any JSONConvert<dto::CreditTotals>::ToJSON(const dto::CreditTotals& value) {
  std::any object = MakeJSONObject();
  AddToObject(object, "quota", JSONConvert<dto::CreditQuota>::ToJSON(value.quota));
  return object;
}
dto::CreditTotals JSONConvert<dto::CreditTotals>::FromJSON(const std::any& json) {
  dto::CreditTotals value;
  ReadMember(json, "quota", value.quota);
  return value;
}

std::any JSONConvert<dto::BalanceResponse>::ToJSON(const dto::BalanceResponse& value) {
  std::any object = MakeJSONObject();
  AddToObject(object, "total", JSONConvert<dto::CreditTotals>::ToJSON(value.total));
  return object;
}
dto::BalanceResponse JSONConvert<dto::BalanceResponse>::FromJSON(const std::any& json) {
  dto::BalanceResponse value;
  ReadMember(json, "total", value.total);
  return value;
}

std::any JSONConvert<dto::CreditCost>::ToJSON(const dto::CreditCost& value) {
  std::any object = MakeJSONObject();
  AddToObject(object, "numGeneration", std::int64_t{value.numGeneration});
  AddToObject(object, "credits", std::int64_t{value.credits});
  return object;
}
dto::CreditCost JSONConvert<dto::CreditCost>::FromJSON(const std::any& json) {
  dto::CreditCost value;
  // The client uses only `credits`, yet this member is read as strictly: a wrong type here fails
  // the whole cost answer.
  ReadMember(json, "numGeneration", value.numGeneration);
  ReadMember(json, "credits", value.credits);
  return value;
}

std::any JSONConvert<dto::FeatureCost>::ToJSON(const dto::FeatureCost& value) {
  std::any object = MakeJSONObject();
  AddToObject(object, "cost", JSONConvert<dto::CreditCost>::ToJSON(value.cost));
  return object;
}
dto::FeatureCost JSONConvert<dto::FeatureCost>::FromJSON(const std::any& json) {
  dto::FeatureCost value;
  ReadMember(json, "cost", value.cost);
  return value;
}

std::any JSONConvert<dto::CostResponse>::ToJSON(const dto::CostResponse& value) {
  std::any object = MakeJSONObject();
  // The converter is chosen from the field's own type, so another container in the structure needs
  // no change here as long as JSONConvert supports it.
  AddToObject(object, "features", JSONConvert<decltype(value.features)>::ToJSON(value.features));
  return object;
}
dto::CostResponse JSONConvert<dto::CostResponse>::FromJSON(const std::any& json) {
  dto::CostResponse value;
  ReadMember(json, "features", value.features);
  return value;
}

std::any JSONConvert<dto::CostResponseError>::ToJSON(const dto::CostResponseError& value) {
  std::any object = MakeJSONObject();
  AddToObject(object, "message", value.message);
  AddToObject(object, "error_code", value.error_code);
  return object;
}
// Read for a 422 answer to a cost request. No presence check follows as it does for the amounts,
// so a body without these members leaves the fields at their defaults.
dto::CostResponseError JSONConvert<dto::CostResponseError>::FromJSON(const std::any& json) {
  dto::CostResponseError value;
  ReadMember(json, "message", value.message);
  ReadMember(json, "error_code", value.error_code);
  return value;
}

}  // namespace zorvcore::serialization
