// Reading the identity service's answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Log.h>

#include "zorvappsupport/cloudservice/QISResponse.h"

namespace identitytest {
namespace {

using zorvappsupport::QISResponse;
using zorvcore::operator""_u8;

// Starts from a default record, so whatever the caller sees comes from this one text. The text
// goes through the UTF-8 conversion first because the reader takes the core library's own string
// type.
QISResponse Read(const std::string& text) {
  QISResponse response;
  zorvappsupport::QISDeserializeResponse(zorvcore::Std8ToUTF8String(text), response);
  return response;
}

// Compares the record member by member, with 0 standing for an unread lifetime. A member added to
// the record has to be added here too, or a leftover value in it would go unnoticed by the tests
// below.
bool IsEmpty(const QISResponse& r) {
  return r.access_token.empty() && r.countryCode.empty() && r.device_token.empty() && r.displayName.empty() &&
         r.email.empty() && r.expires_in == 0 && r.first_name.empty() && r.last_name.empty() && r.name.empty() &&
         r.refresh_token.empty() && r.jump.empty() && r.token_type.empty() && r.userId.empty() && r.error.empty() &&
         r.errorMessage.empty();
}

TEST(QISResponseTest, ReadsTheNamedMembersAndIgnoresTheRest) {
  // Installed before the read so that a report raised while parsing is counted. The zero at the
  // end shows that null, nested, boolean and unknown members are skipped without complaint.
  zorvcore::debug::ScAssertCapture asserts;
  const QISResponse r = Read(R"({
    "displayName": "SampleName Person", "first_name": "SampleName", "last_name": "Person",
    "name": "SampleName Person", "countryCode": "DE", "token_type": "bearer", "expires_in": 86399992,
    "email": "sample@example.com", "userId": "ABC@Morvex", "access_token": "eyJ.token.sig",
    "extra_null": null, "nested": [{"a": [1, [2, 3]]}, {"b": {}}], "escaped": "{\"json\": \"inside\"}",
    "empty": "", "flag": true
  })");
  EXPECT_EQ(r.displayName, "SampleName Person"_u8);
  EXPECT_EQ(r.first_name, "SampleName"_u8);
  EXPECT_EQ(r.last_name, "Person"_u8);
  EXPECT_EQ(r.name, "SampleName Person"_u8);
  EXPECT_EQ(r.countryCode, "DE"_u8);
  EXPECT_EQ(r.token_type, "bearer"_u8);
  EXPECT_EQ(r.expires_in, 86399992);
  EXPECT_EQ(r.email, "sample@example.com"_u8);
  EXPECT_EQ(r.userId, "ABC@Morvex"_u8);
  EXPECT_EQ(r.access_token, "eyJ.token.sig"_u8);
  EXPECT_TRUE(r.refresh_token.empty() && r.device_token.empty() && r.jump.empty() && r.error.empty());
  EXPECT_TRUE(r.errorMessage.empty());
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(QISResponseTest, ReadingEmptiesTheRecordFirst) {
  QISResponse response = Read(R"({"access_token":"first"})");
  ASSERT_EQ(response.access_token, "first"_u8);
  // The second text has no access_token, so "first" would survive here if the reader only
  // overwrote the members it finds.
  zorvappsupport::QISDeserializeResponse(R"({"error":"invalid_grant"})"_u8, response);
  EXPECT_TRUE(response.access_token.empty());
  EXPECT_EQ(response.error, "invalid_grant"_u8);
  EXPECT_TRUE(IsEmpty(Read("{}")));
}

TEST(QISResponseTest, UnreadableAnswersGiveAnEmptyRecordAndOneReport) {
  // The second text lacks its closing brace and the third is valid JSON with the wrong root. The
  // last three are objects whose member has the wrong type, and 1.5 shows that a fraction is not
  // rounded into the integer lifetime.
  const std::vector<std::string> texts = {
      "this is not json",
      R"({"access_token": "secret-in-broken-json")",
      R"(["an", "array"])",
      R"({"access_token": 12})",
      R"({"expires_in": "3600"})",
      R"({"expires_in": 1.5})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Both captures live for one pass, so each text has to produce exactly one assertion and one
    // log record by itself.
    zorvcore::debug::ScAssertCapture asserts;
    zorvcore::logging::ScLogCapture logs;
    QISResponse response;
    // A value left from earlier use has to go even when the new text cannot be read.
    response.email = "stale"_u8;
    zorvappsupport::QISDeserializeResponse(zorvcore::Std8ToUTF8String(text), response);
    EXPECT_TRUE(IsEmpty(response));
    EXPECT_EQ(asserts.Count(), 1u);
    // Stops the test on a wrong count, because the next lines index the first record.
    ASSERT_EQ(logs.Count(), 1u);
    EXPECT_EQ(logs.Records()[0]->type, "exception");
    // A parser's message may quote its input, and here the input carries a token.
    EXPECT_EQ(logs.Records()[0]->message.find("secret-in-broken-json"), std::string::npos);
  }
}

TEST(QISResponseTest, EmptyTextIsQuietlyEmpty) {
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_TRUE(IsEmpty(Read("")));
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(QISResponseTest, LifetimeBeyondTheSignedRangeIsHeldAtItsLargestValue) {
  // The text is 2^64 - 1, twice INT64_MAX plus one. A plain conversion to signed would wrap it to
  // -1, an already expired lifetime; a negative number that fits, such as -5, passes through
  // unchanged.
  EXPECT_EQ(Read(R"({"expires_in": 18446744073709551615})").expires_in, INT64_MAX);
  EXPECT_EQ(Read(R"({"expires_in": -5})").expires_in, -5);
}

}  // namespace
}  // namespace identitytest
