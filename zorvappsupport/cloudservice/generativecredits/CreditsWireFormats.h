#pragma once
// The wire formats of the generative-credits service: the authorisation and cost request bodies, the
// authorisation reply decoded into an AuthStatus, and the balance, cost and cost-error reply records read with
// Serializer<T>::FromUTF8String.
//
// Reading a record: "SerializerWrappedObject" at the top is read in place of the root; a missing member is
// reported by the "Unable to find key: " assertion and keeps its zero; a member of the wrong JSON type, and an
// integer that does not fit its 32-bit field, throw std::bad_any_cast. The replies the client relies on have
// required members (BalanceResponse's quota "available", a feature's "cost"."credits"): the client checks
// them with the Has… functions below. All functions are pure and thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>
#include <zorvnet/HTTPTypes.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::generativecredits {

enum AuthReason : std::int32_t {
  kNone = 0,
  kQuotaAvailable = 1,
  kQuotaWarningHardCap = 2,
  kQuotaExhaustedUsingDailyCredits = 3,
  kQuotaExhausted = 4,
  kTasteExhausted = 5,
  kUserProfileDenied = 6,
  kUserNotEntitled = 7,
  kUserBlockedByAdmin = 8,
  kInvalidSubscription = 9,
  kUserBlockedDueToViolation = 10,
  kLegalReasons = 11,
  kInvalidQISScope = 12,
  kRateLimited = 13,
};

struct AuthStatus {
  bool authorized = false;
  AuthReason reason = kNone;
  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};

// Decodes the authorisation reply. Throws std::runtime_error for a payload that is not JSON, a root that is
// not an object, or a "result" that is not a string (an object without members decodes to the default). An
// unknown "result" text is an assertion (its text shortened) and decodes to the default. Headers are read by
// name, the last of a repeated one deciding; their values are compared exactly.
ZORVAPPSUPPORT_API AuthStatus DecodeAuthStatus(zorvcore::UTF8StringView payload,
                                               const zorvnet::ResponseHeaders& headers);

namespace dto {

struct CreditQuota {
  std::int32_t total = 0;
  std::int32_t available = 0;
  std::int32_t used = 0;
  friend bool operator==(const CreditQuota&, const CreditQuota&) = default;
};
struct CreditTotals {
  CreditQuota quota;
  friend bool operator==(const CreditTotals&, const CreditTotals&) = default;
};
struct BalanceResponse {
  CreditTotals total;
  friend bool operator==(const BalanceResponse&, const BalanceResponse&) = default;
};
struct CreditCost {
  std::int32_t numGeneration = 0;
  std::int32_t credits = 0;
  friend bool operator==(const CreditCost&, const CreditCost&) = default;
};
struct FeatureCost {
  CreditCost cost;
  friend bool operator==(const FeatureCost&, const FeatureCost&) = default;
};
struct CostResponse {
  std::map<zorvcore::UTF8String, FeatureCost> features;
  friend bool operator==(const CostResponse&, const CostResponse&) = default;
};
struct CostResponseError {
  zorvcore::UTF8String message;
  zorvcore::UTF8String error_code;
  friend bool operator==(const CostResponseError&, const CostResponseError&) = default;
};
// The cost request: every distinct feature with its count, and the caller's metadata.
struct CostRequest {
  std::map<zorvcore::UTF8String, std::int32_t> features;
  std::map<zorvcore::UTF8String, zorvcore::UTF8String> metadata;
};

// Whether the reply text holds the members the client needs: a balance's "total"."quota"."available", and
// "cost"."credits" for every feature of a cost reply (of either map shape).
ZORVAPPSUPPORT_API bool HasAvailableCredits(zorvcore::UTF8StringView payload);
ZORVAPPSUPPORT_API bool HasCreditsForEveryFeature(zorvcore::UTF8StringView payload);

}  // namespace dto

// {"features":{name:1,...},"policies":["metering_enforcement"]}, streamed in vector order (repeats kept).
ZORVAPPSUPPORT_API zorvcore::UTF8String WriteAuthRequestBody(const std::vector<zorvcore::UTF8String>& features);
// The cost request record of the caller's features and metadata.
ZORVAPPSUPPORT_API dto::CostRequest MakeCostRequest(const std::vector<zorvcore::UTF8String>& features,
                                                    const std::map<zorvcore::UTF8String, zorvcore::UTF8String>& metadata);
// {"features":{...},"metadata":{...}}, members in name order.
ZORVAPPSUPPORT_API zorvcore::UTF8String WriteCostRequestBody(const dto::CostRequest& request);

}  // namespace zorvappsupport::generativecredits

namespace zorvcore::serialization {

// A 32-bit field from a JSON integer that fits it; anything else is a wrong type.
ZORVAPPSUPPORT_API std::int32_t ReadCheckedInt32(const std::any& json);

#define ZORV_CREDITS_RECORD(Type) \
  template <>                     \
  struct ZORVAPPSUPPORT_API JSONConvert<zorvappsupport::generativecredits::dto::Type> { \
    static std::any ToJSON(const zorvappsupport::generativecredits::dto::Type& value); \
    static zorvappsupport::generativecredits::dto::Type FromJSON(const std::any& json); \
  };
ZORV_CREDITS_RECORD(CreditQuota)
ZORV_CREDITS_RECORD(CreditTotals)
ZORV_CREDITS_RECORD(BalanceResponse)
ZORV_CREDITS_RECORD(CreditCost)
ZORV_CREDITS_RECORD(FeatureCost)
ZORV_CREDITS_RECORD(CostResponse)
ZORV_CREDITS_RECORD(CostResponseError)
#undef ZORV_CREDITS_RECORD

}  // namespace zorvcore::serialization
