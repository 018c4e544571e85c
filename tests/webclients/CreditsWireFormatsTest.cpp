/*
 * Pins down how generative-credits replies are decoded and how the matching request bodies are
 * written, using literal JSON on both sides. The authorisation and balance tests are table driven:
 * each row holds a payload and the expected outcome, and the loop either expects a throw or
 * compares the decoded value and the number of assertions raised. Those are separate outcomes,
 * since a reply can decode to a usable value and still raise assertions. Request bodies are
 * compared as whole strings, so member order and spacing count as part of the format.
 */
#include <gtest/gtest.h>

#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/JsonSerializer.h>

#include "Fixture.h"
#include "zorvappsupport/cloudservice/generativecredits/CreditsWireFormats.h"

namespace {

using namespace zorvappsupport::generativecredits;
using webtest::S;
using webtest::U8;
using zorvcore::serialization::Serializer;

// Inserts the entries in list order. The repeated-header row depends on this: user_not_entitled
// goes in first, taste_exhausted second, and the second is expected to decide the status.
zorvnet::ResponseHeaders Headers(std::initializer_list<std::pair<const char*, const char*>> entries) {
  zorvnet::ResponseHeaders headers;
  for (const auto& [name, value] : entries) headers.emplace(name, value);
  return headers;
}

// When fails is true the decoder must throw, and expected and asserts are not looked at, so those
// rows leave expected as {}.
struct AuthCase {
  const char* name;
  const char* payload;
  zorvnet::ResponseHeaders headers;
  bool fails;
  AuthStatus expected;
  bool asserts;
};

TEST(CreditsWireFormats, DecodesTheAuthorisationReply) {
  // Header values refine the result and are matched by exact case. An authorized reply with
  // QUOTA_WARNING_HARD_CAP in capitals falls back to kQuotaAvailable without an assertion, while a
  // forbidden reply with no error header becomes kQuotaExhausted. An empty object or empty result
  // gives {false, kNone} quietly, but an object that has other members and lacks result must
  // throw.
  const AuthCase cases[] = {
      {"authorized bare", R"({"result":"authorized"})", {}, false, {true, kQuotaAvailable}, false},
      {"hard cap", R"({"result":"authorized"})", Headers({{"X-ACCESS-CONSUMPTION-STATUS", "quota_warning_hard_cap"}}),
       false, {true, kQuotaWarningHardCap}, false},
      {"daily", R"({"result":"authorized"})",
       Headers({{"X-ACCESS-CONSUMPTION-STATUS", "quota_exhausted_using_daily_credits"}}), false,
       {true, kQuotaExhaustedUsingDailyCredits}, false},
      {"consumption other", R"({"result":"authorized"})", Headers({{"X-ACCESS-CONSUMPTION-STATUS", "QUOTA_WARNING_HARD_CAP"}}),
       false, {true, kQuotaAvailable}, false},
      {"forbidden bare", R"({"result":"unauthorized_forbidden"})", {}, false, {false, kQuotaExhausted}, false},
      {"taste", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "taste_exhausted"}}), false,
       {false, kTasteExhausted}, false},
      {"profile", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "user_profile_denied"}}), false,
       {false, kUserProfileDenied}, false},
      {"entitled", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "user_not_entitled"}}), false,
       {false, kUserNotEntitled}, false},
      {"admin", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "user_blocked_by_admin"}}), false,
       {false, kUserBlockedByAdmin}, false},
      {"subscription", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "invalid_subscription"}}),
       false, {false, kInvalidSubscription}, false},
      {"violation", R"({"result":"unauthorized_forbidden"})",
       Headers({{"X-ACCESS-ERROR", "user_blocked_due_to_violation"}}), false, {false, kUserBlockedDueToViolation}, false},
      {"scope", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "invalid_qis_scope"}}), false,
       {false, kInvalidQISScope}, false},
      {"quota_exhausted header", R"({"result":"unauthorized_forbidden"})", Headers({{"X-ACCESS-ERROR", "quota_exhausted"}}),
       false, {false, kQuotaExhausted}, false},
      {"repeated header, last wins", R"({"result":"unauthorized_forbidden"})",
       Headers({{"X-ACCESS-ERROR", "user_not_entitled"}, {"X-ACCESS-ERROR", "taste_exhausted"}}), false,
       {false, kTasteExhausted}, false},
      {"legal", R"({"result":"unauthorized_legal_reasons"})", {}, false, {false, kLegalReasons}, false},
      {"rate", R"({"result":"unauthorized_rate_limited"})", {}, false, {false, kRateLimited}, false},
      {"letter case", R"({"result":"Authorized"})", {}, false, {false, kNone}, true},
      {"empty object", "{}", {}, false, {false, kNone}, false},
      {"empty result", R"({"result":""})", {}, false, {false, kNone}, false},
      {"result not a string", R"({"result":true})", {}, true, {}, false},
      {"array", "[]", {}, true, {}, false},
      {"no result member", R"({"other":1})", {}, true, {}, false},
      {"not JSON", "{\"result\":", {}, true, {}, false},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each row, so assertions from one row can't add to the count of the next.
    zorvcore::debug::ScAssertCapture asserts;
    if (c.fails) {
      EXPECT_ANY_THROW(DecodeAuthStatus(U8(c.payload), c.headers));
      continue;
    }
    EXPECT_EQ(DecodeAuthStatus(U8(c.payload), c.headers), c.expected);
    EXPECT_EQ(asserts.Count(), c.asserts ? 1u : 0u);
    if (c.asserts) {
      // The text ends in the value from the "letter case" row, so another row with asserts set
      // would need its own expected message.
      EXPECT_TRUE(asserts.Contains("Unexpected result value when calling GetAuthStatus: Authorized"));
    }
  }
}

TEST(CreditsWireFormats, AnUnexpectedResultIsShortenedInItsAssertion) {
  zorvcore::debug::ScAssertCapture asserts;
  const std::string result(5000, 'x');
  // The 5000-character value is unrecognised, so the status stays at its default and the value
  // ends up in the assertion message.
  EXPECT_EQ(DecodeAuthStatus(U8(R"({"result":")" + result + "\"}"), {}), AuthStatus{});
  // Stops the test here if nothing was captured, because the next line dereferences the last
  // assertion.
  ASSERT_EQ(asserts.Count(), 1u);
  // Leaves 256 characters for the shortened value and 100 for the surrounding text, so the full
  // 5000 would fail.
  EXPECT_LT(asserts.Last()->message.size(), 256u + 100u);
}

// keyAssertions counts the assertions for absent members: {"available":7} lacks total and used,
// giving 2, while an empty total lacks only quota, giving 1. hasAvailable is about the member
// being present, not its value being valid, so 2.5 and "7" are true there even though parsing them
// throws.
struct BalanceCase {
  const char* name;
  const char* payload;
  bool fails;
  dto::CreditQuota expected;
  std::size_t keyAssertions;
  bool hasAvailable;
};

TEST(CreditsWireFormats, ReadsBalanceReplies) {
  // The numeric rows sit on the edges of a signed 32-bit integer. -2147483648 is accepted and
  // -2147483649 is rejected; 4294967297 is 2^32 + 1, which would turn into 1 if it were silently
  // truncated.
  const BalanceCase cases[] = {
      {"full", R"({"total":{"quota":{"total":10,"available":7,"used":3}}})", false, {10, 7, 3}, 0, true},
      {"only available", R"({"total":{"quota":{"available":7}}})", false, {0, 7, 0}, 2, true},
      {"empty total", R"({"total":{}})", false, {}, 1, false},
      {"total a number", R"({"total":5})", true, {}, 0, false},
      {"wrapped", R"({"SerializerWrappedObject":{"total":{"quota":{"available":3}}}})", false, {0, 3, 0}, 2, true},
      {"fraction", R"({"total":{"quota":{"available":2.5}}})", true, {}, 0, true},
      {"too large for 32 bits", R"({"total":{"quota":{"available":4294967297}}})", true, {}, 0, true},
      {"negative fits", R"({"total":{"quota":{"available":-2147483648}}})", false, {0, -2147483648, 0}, 2, true},
      {"too small", R"({"total":{"quota":{"available":-2147483649}}})", true, {}, 0, true},
      {"string", R"({"total":{"quota":{"available":"7"}}})", true, {}, 0, true},
      {"not JSON", R"({"total":)", true, {}, 0, false},
  };
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    zorvcore::debug::ScAssertCapture asserts;
    // Runs before the fails branch, so it also covers malformed payloads, where it has to return
    // false and not throw. It shares the capture with the parse below, so any assertion it raised
    // would upset the keyAssertions count.
    EXPECT_EQ(dto::HasAvailableCredits(U8(c.payload)), c.hasAvailable);
    if (c.fails) {
      EXPECT_ANY_THROW(Serializer<dto::BalanceResponse>::FromUTF8String(U8(c.payload)));
      continue;
    }
    EXPECT_EQ(Serializer<dto::BalanceResponse>::FromUTF8String(U8(c.payload)).total.quota, c.expected);
    EXPECT_EQ(asserts.Count(), c.keyAssertions);
  }
}

TEST(CreditsWireFormats, ReadsCostRepliesInBothMapShapes) {
  // The same map is given as an object, as an array of key and value pairs, and as pairs with a
  // repeated key. In the last form the first pair wins: the result keeps 9 credits, not 1.
  const char* const forms[] = {
      R"({"features":{"extend:video":{"cost":{"numGeneration":1,"credits":9}}}})",
      R"({"features":[["extend:video",{"cost":{"numGeneration":1,"credits":9}}]]})",
      R"({"features":[["extend:video",{"cost":{"numGeneration":1,"credits":9}}],["extend:video",{"cost":{"credits":1}}]]})",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const auto costs = Serializer<dto::CostResponse>::FromUTF8String(U8(form));
    ASSERT_EQ(costs.features.size(), 1u);
    EXPECT_EQ(costs.features.begin()->first, U8("extend:video"));
    EXPECT_EQ(costs.features.begin()->second.cost, (dto::CreditCost{1, 9}));
    EXPECT_TRUE(dto::HasCreditsForEveryFeature(U8(form)));
  }
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_ANY_THROW(Serializer<dto::CostResponse>::FromUTF8String(U8(R"({"features":[5]})")));
  EXPECT_TRUE(asserts.Contains("any.type() == typeid(grammar::array)") || asserts.Count() == 1u);
  // An array element must be a full pair, so both a bare number and a one-element array are
  // rejected.
  EXPECT_ANY_THROW(Serializer<dto::CostResponse>::FromUTF8String(U8(R"({"features":[["a"]]})")));
  // A feature fails the check if its cost lacks credits or if it has no cost at all. With no
  // features there is nothing to fail, so the empty map passes.
  EXPECT_FALSE(dto::HasCreditsForEveryFeature(U8(R"({"features":{"a":{"cost":{"numGeneration":1}}}})")));
  EXPECT_FALSE(dto::HasCreditsForEveryFeature(U8(R"({"features":{"a":{}}})")));
  EXPECT_TRUE(dto::HasCreditsForEveryFeature(U8(R"({"features":{}})")));
  const auto error = Serializer<dto::CostResponseError>::FromUTF8String(U8(R"({"message":"m","error_code":"e"})"));
  EXPECT_EQ(error, (dto::CostResponseError{U8("m"), U8("e")}));
}

TEST(CreditsWireFormats, WritesTheRequestBodies) {
  // The authorisation body keeps the caller's order and repeats, so a, b, a writes the key "a"
  // twice.
  EXPECT_EQ(S(WriteAuthRequestBody({U8("a"), U8("b"), U8("a")})),
            R"({"features":{"a":1,"b":1,"a":1},"policies":["metering_enforcement"]})");
  EXPECT_EQ(S(WriteAuthRequestBody({})), R"({"features":{},"policies":["metering_enforcement"]})");
  // Unlike the authorisation body, the cost request drops repeats and sorts its features: z,
  // extend:video, z comes out as extend:video then z, each with the value 1. Metadata values stay
  // strings, so the duration is written as "2" in quotes.
  const auto request = MakeCostRequest({U8("z"), U8("extend:video"), U8("z")}, {{U8("videoDuration"), U8("2")}});
  EXPECT_EQ(S(WriteCostRequestBody(request)),
            R"({"features":{"extend:video":1,"z":1},"metadata":{"videoDuration":"2"}})");
}

}  // namespace
