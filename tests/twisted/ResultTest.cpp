// Results and failures: their kinds, the failures made from HTTP responses, and the rule by which a thrown
// exception becomes a failure (and rethrow turns it back).

#include <gtest/gtest.h>

#include <stdexcept>

#include <zorvcore/Assert.h>
#include <zorvcore/RecycledMemory.h>

#include "TwistedTestSupport.h"
#include "zorvappsupport/twisted/defer_list.h"

namespace {

using namespace twisted;
using namespace twistedtest;
using zorvcore::debug::ScAssertCapture;

// One id for all tests, compared later to show that failures and exceptions carry the id they were
// given.
const Guid kRequest = Guid::CreateUnique();

// The three predicates are each compared with the type, so exactly one of them is true for every
// row. A deferred is a result_ptr too, but counts as neither a value nor a failure.
TEST(Results, KindsAndSubKinds) {
  struct Case {
    const char* what;
    result_ptr r;
    ResultType type;
    int subType;  // -1: not a failure
  };
  const Case cases[] = {
      {"any_value", any_value::create(), kResultType_Value, -1},
      {"defer_list_value", boost::make_shared<defer_list_value>(2), kResultType_Value, -1},
      {"errcode_failure", errcode_failure::create(3), kResultType_Failure, failure::kFailureSubType_ErrCode},
      {"FirstError", boost::make_shared<FirstError>(errcode_failure::create(3), 4), kResultType_Failure,
       failure::kFailureSubType_ErrCode},
      {"message_failure", message_failure::create("m"), kResultType_Failure, failure::kFailureSubType_Message},
      {"http_failure", http_failure::create(kRequest, zorvnet::kStatusNotFound, u"b"), kResultType_Failure,
       failure::kFailureSubType_HTTP},
      {"defer", boost::make_shared<defer>(), kResultType_Defer, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.r->get_type(), c.type);
    EXPECT_EQ(c.r->is_result(), c.type == kResultType_Value);
    EXPECT_EQ(c.r->is_failure(), c.type == kResultType_Failure);
    EXPECT_EQ(c.r->is_defer(), c.type == kResultType_Defer);
    // The unchecked cast below is valid only for failures, so rows marked -1 must not reach it.
    if (c.subType >= 0) {
      EXPECT_EQ(boost::static_pointer_cast<failure>(c.r)->get_sub_type(), c.subType);
    }
  }
}

// A default-made failure has code 1, and negative codes are kept as given. FirstError reports -1
// here, with the member's failure available through failed_result.
TEST(Results, ErrorCodesOfTheErrorCodeFailures) {
  EXPECT_EQ(errcode_failure().get_error_code(), 1);
  EXPECT_EQ(ErrCodeOf(errcode_failure::create(-7)), -7);
  const auto member = message_failure::create("member");
  FirstError first(member, 5);
  EXPECT_EQ(first.get_error_code(), -1);
  EXPECT_EQ(first.index, 5u);
  EXPECT_EQ(first.failed_result, member);
}

// An empty any_value reports void, a filled one the type it holds. A list value reports its own
// class and nothing about its pairs.
TEST(Results, ValueTypes) {
  EXPECT_EQ(any_value().result_type(), typeid(void));
  EXPECT_EQ(any_value(std::string("s")).result_type(), typeid(std::string));
  defer_list_value list(1);
  EXPECT_EQ(list.result_type(), typeid(defer_list_value));
}

// With zero pairs success() is true because no pair failed, while has_value() is false. The two
// must be read together to tell an empty list from one that went well.
TEST(Results, DeferListValuePairs) {
  defer_list_value none(0);
  EXPECT_TRUE(none.success());
  EXPECT_FALSE(none.has_value());

  defer_list_value three(3);
  ASSERT_EQ(three.results.size(), 3u);
  // Fresh pairs are false with a null result, so a member that has not reported yet looks
  // unsuccessful.
  for (const auto& pair : three.results) {
    EXPECT_FALSE(pair.first);
    EXPECT_FALSE(pair.second);
  }
  // Having pairs is enough for has_value(), even while none of them is filled.
  EXPECT_TRUE(three.has_value());
  EXPECT_FALSE(three.success());
  // Only the flags are set and the result pointers stay null, which shows that success() looks at
  // the flags alone.
  for (auto& pair : three.results) pair.first = true;
  EXPECT_TRUE(three.success());
}

// A null response gives status -2 and an empty body, and a response without a payload keeps its
// status with an empty body.
TEST(Results, HttpFailureFromResponses) {
  using zorvnet::Response;
  struct Case {
    const char* what;
    std::shared_ptr<Response> response;
    int status;
    std::string body;
    bool asserts;
  };
  const Case cases[] = {
      {"no response", nullptr, -2, "", false},
      {"no payload", std::make_shared<Response>(503), 503, "", false},
      {"payload", std::make_shared<Response>(404, zorvnet::ResponseHeaders{}, zorvcore::utility::RecycledMemory::CreateCopy(std::string_view("gone"))), 404, "gone",
       false},
      {"success still fails", std::make_shared<Response>(200), 200, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScAssertCapture asserts;
    const auto f = boost::static_pointer_cast<http_failure>(http_failure::create(kRequest, c.response));
    EXPECT_EQ(f->get_status_code(), c.status);
    EXPECT_EQ(zorvcore::UTF8ToStd8String(f->get_body()), c.body);
    EXPECT_EQ(f->get_request_id(), kRequest);
    // A 200 response still produces a failure with status 200, but making a failure from a success
    // is reported once, by the constructor.
    EXPECT_EQ(asserts.Count(), c.asserts ? 1u : 0u);
    if (c.asserts) {
      EXPECT_EQ(asserts.Last()->condition, "!inResponse->IsSuccess()");
      EXPECT_EQ(asserts.Last()->function, "twisted::http_failure::http_failure");
    }
  }
}

// The two non-ASCII letters take one UTF-16 unit each but two bytes each in UTF-8: U+00FC becomes
// C3 BC and U+00DF becomes C3 9F. The failure made from the exception keeps the same text.
TEST(Results, HttpExceptionCarriesUtf16BodyAsUtf8) {
  const HTTPException e(kRequest, zorvnet::kStatusForbidden, std::u16string(u"gr\u00fc\u00df"));
  EXPECT_STREQ(e.what(), "gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(e.GetStatusCode(), zorvnet::kStatusForbidden);
  EXPECT_EQ(e.GetRequestID(), kRequest);
  const auto f = boost::static_pointer_cast<http_failure>(http_failure::create(e));
  EXPECT_EQ(zorvcore::UTF8ToStd8String(f->get_body()), "gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(f->get_status_code(), zorvnet::kStatusForbidden);
}

// Rethrowing a failure and catching it again under the rule gives a new failure of the same kind and content.
TEST(Results, RethrowRoundTripsThroughTheRule) {
  const failure_ptr originals[] = {
      errcode_failure::create(42),
      boost::make_shared<FirstError>(errcode_failure::create(3), 1),
      message_failure::create("x"),
      http_failure::create(kRequest, zorvnet::kStatusBadGateway, u"body"),
  };
  for (const failure_ptr& original : originals) {
    failure_ptr back;
    try {
      original->rethrow();
    } catch (...) {
      // Has to be called inside the handler, because it works on the exception being handled at
      // that moment.
      back = failure::from_current_exception();
    }
    ASSERT_TRUE(back);
    EXPECT_NE(back, original);
    EXPECT_EQ(back->get_sub_type(), original->get_sub_type());
    // A FirstError enters this branch as well, since it is a kind of errcode_failure. Only its int
    // code is thrown, so the index and the member's failure do not survive the trip.
    if (auto code = boost::dynamic_pointer_cast<errcode_failure>(original)) {
      EXPECT_EQ(ErrCodeOf(back), code->get_error_code());
      // Comparing typeid checks the exact class; a cast would accept a FirstError too.
      EXPECT_EQ(typeid(*back), typeid(errcode_failure));  // a FirstError comes back as a plain error code
    }
    if (auto message = boost::dynamic_pointer_cast<message_failure>(original)) {
      EXPECT_EQ(MessageOf(back), message->get_message());
    }
    if (auto http = boost::dynamic_pointer_cast<http_failure>(original)) {
      auto again = boost::static_pointer_cast<http_failure>(back);
      EXPECT_EQ(again->get_body(), http->get_body());
      EXPECT_EQ(again->get_status_code(), http->get_status_code());
      EXPECT_EQ(again->get_request_id(), http->get_request_id());
    }
  }
}

TEST(Results, RethrowThrowsTheDocumentedKinds) {
  EXPECT_THROW(errcode_failure::create(1)->rethrow(), int);
  // Written out as try and catch because EXPECT_THROW checks only the type, and the text matters
  // here. ADD_FAILURE is reached only if rethrow returns.
  try {
    message_failure::create("x")->rethrow();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "x");
  }
  try {
    http_failure::create(kRequest, zorvnet::kStatusNotFound, u"missing")->rethrow();
    ADD_FAILURE() << "nothing thrown";
  } catch (const HTTPException& e) {
    EXPECT_STREQ(e.what(), "missing");
    EXPECT_EQ(e.GetRequestID(), kRequest);
  }
}

// The double leaves from_current_exception and the surrounding handler, so the caller sees the
// exception that was first thrown and no failure is made.
TEST(Results, ExceptionsOutsideTheRulePropagate) {
  EXPECT_THROW(
      {
        try {
          throw 2.5;
        } catch (...) {
          failure::from_current_exception();
        }
      },
      double);
}

// A copy gets the events recorded so far, and the original keeps its own, as the move afterwards
// shows by still finding "step".
TEST(Results, CopyingAResultCopiesItsAudit) {
  any_value original(5);
  original.audit.add_event("step");
  any_value copy(original);
  EXPECT_EQ(copy.audit.to_string(), "step");
  any_value moved(std::move(original));
  EXPECT_EQ(moved.audit.to_string(), "step");
  // Reading the moved-from object is intended: the move must leave its audit empty, both the
  // events and the creation stack.
  EXPECT_EQ(original.audit.to_string(), "");
  EXPECT_TRUE(original.audit.creation().stack.empty());
}

}  // namespace
