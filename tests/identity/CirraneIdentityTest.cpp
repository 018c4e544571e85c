// The cloud identity and device id read from the user record, the claims of an access token, the staging
// switch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Base64.h>
#include <zorvcore/MainThread.h>

#include "zorvappsupport/cloudservice/CirraneIdentity.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/cloudservice/TokenData.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace identitytest {
namespace {

using zorvcore::ImmutableString;
using zorvcore::operator""_u8;
using zorvappsupport::cloudservice::CirraneIdentity;
using zorvappsupport::cloudservice::TokenData;
namespace cloudservice = zorvappsupport::cloudservice;

ImmutableString I(const std::string& text) { return ImmutableString(text); }

// "header.<payload>.signature" with the payload in the URL-safe alphabet, without padding.
ImmutableString MakeToken(const std::string& payloadJSON) {
  // Only the payload varies between tokens. The header and signature are fixed texts that contain
  // neither '-' nor '_', so either character in a finished token can only have come from the
  // payload.
  const auto payload = zorvcore::utility::EncodeBinaryDataToUTF8String(payloadJSON, true);
  return I("eyJhbGciOiJSUzI1NiJ9." + zorvcore::UTF8ToStd8String(payload) + ".c2lnbmF0dXJl");
}

// The record is registered twice, first with the e-mail alone and then with GUID and device id
// added. The half-filled record shows that IsEmpty and IsValid are not opposites: an identity with
// an e-mail but no GUID is neither empty nor valid.
TEST(CirraneIdentityTest, IdentityAndDeviceIdComeFromTheRegisteredRecord) {
  // Registering a record also announces it on the main thread, so this thread is made known as the
  // main one first.
  zorvcore::threads::RegisterMainThread();
  zorvappsupport::LicenseInfo::LicenseInfoData record;
  record.mUserEmail = "person@example.com"_u8;
  zorvappsupport::LicenseInfo::RegisterLicenseInfo(record);
  {
    // The inner scope limits the capture to the half-filled record, where asking for a device id
    // that is empty raises an assertion as well as returning the empty text.
    zorvcore::debug::ScAssertCapture asserts;
    const CirraneIdentity identity = cloudservice::GetCirraneIdentity();
    EXPECT_FALSE(identity.IsEmpty());
    EXPECT_FALSE(identity.IsValid());
    EXPECT_TRUE(cloudservice::GetQISDeviceID().empty());
    EXPECT_TRUE(asserts.Contains("!qisDeviceID.empty()"));
  }
  record.mUserGUID = "GUID1"_u8;
  record.mDeviceID = "device1"_u8;
  zorvappsupport::LicenseInfo::RegisterLicenseInfo(record);
  const CirraneIdentity identity = cloudservice::GetCirraneIdentity();
  EXPECT_TRUE(identity.IsValid());
  EXPECT_EQ(identity.mUserEmail, I("person@example.com"));
  EXPECT_EQ(identity.mUserGUID, I("GUID1"));
  EXPECT_EQ(cloudservice::GetQISDeviceID(), "device1"_u8);
}

// One member is changed at a time, and b is set back to a in between, so each inequality rests on
// a single member.
TEST(CirraneIdentityTest, IdentitiesCompareByBothMembers) {
  CirraneIdentity a;
  a.mUserEmail = I("a@example.com");
  a.mUserGUID = I("A");
  CirraneIdentity b = a;
  EXPECT_TRUE(a == b);
  b.mUserGUID = I("B");
  EXPECT_TRUE(a != b);
  b = a;
  b.mUserEmail = I("b@example.com");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(CirraneIdentity().IsEmpty());
}

TEST(TokenDataTest, ReadsEveryClaimOfAURLSafePayload) {
  // Question marks and tildes give '_' and '-' in the URL-safe alphabet.
  const std::string json = R"({"type":"access_token","id":"?~?>~~~?","scope":"openid,profile","device_id":"dev",)"
                           R"("user_id":"user@Morvex","client_id":"client","created_at":"1700000000000"})";
  const ImmutableString token = MakeToken(json);
  // Checks the test data itself. Without one of these two characters the token would read the same
  // in the ordinary alphabet, and the test would pass without covering the URL-safe one.
  ASSERT_NE(token.AsStringView().find_first_of("-_"), std::string_view::npos);

  TokenData data;
  ASSERT_TRUE(cloudservice::ParseToken(token, data));
  EXPECT_EQ(data.type, I("access_token"));
  EXPECT_EQ(data.id, I("?~?>~~~?"));
  EXPECT_EQ(data.scope, I("openid,profile"));
  EXPECT_EQ(data.device_id, I("dev"));
  EXPECT_EQ(data.user_id, I("user@Morvex"));
  EXPECT_EQ(data.client_id, I("client"));
  EXPECT_EQ(data.created_at, I("1700000000000"));
}

// A missing claim never fails the parse here. The first case lacks only device_id and must stay
// silent; the second lacks only scope and must raise exactly one assertion. The count also shows
// that no other claim is complained about.
TEST(TokenDataTest, MissingClaims) {
  struct Case {
    std::string json;
    bool asserts;
  };
  const std::vector<Case> cases = {
      {R"({"type":"t","id":"i","scope":"s","user_id":"u","client_id":"c","created_at":"1"})", false},
      {R"({"type":"t","id":"i","device_id":"d","user_id":"u","client_id":"c","created_at":"1"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    zorvcore::debug::ScAssertCapture asserts;
    TokenData data;
    ASSERT_TRUE(cloudservice::ParseToken(MakeToken(c.json), data));
    EXPECT_EQ(asserts.Contains("Unable to find key: scope"), c.asserts);
    EXPECT_EQ(asserts.Count(), c.asserts ? 1u : 0u);
    EXPECT_EQ(data.type, I("t"));
  }
}

// The inputs fail at different stages: splitting at the dots, decoding the payload, parsing the
// JSON, expecting an object, and expecting text where the last case has the number 7.
TEST(TokenDataTest, UnreadableTokensLeaveTheOutputAlone) {
  const std::vector<ImmutableString> tokens = {
      I(""),
      I("no-dots-at-all"),
      I("one.dot"),
      I("ends-with-dot."),
      I("adjacent..dots"),
      I("a.!!!not-base64!!!.b"),
      MakeToken("this is not json"),
      MakeToken(R"(["an","array"])"),
      MakeToken(R"({"type":7,"id":"i","scope":"s","user_id":"u","client_id":"c","created_at":"1"})"),
  };
  for (const auto& token : tokens) {
    SCOPED_TRACE(token.ToStdString());
    // Whether a failure also asserts is left open, since this capture is never inspected.
    zorvcore::debug::ScAssertCapture asserts;
    TokenData data;
    // A marker value, so that a write to this member before the failure was noticed would show.
    data.type = I("untouched");
    EXPECT_FALSE(cloudservice::ParseToken(token, data));
    EXPECT_EQ(data.type, I("untouched"));
  }
}

// The first check needs a process in which nobody has turned the switch on yet, and the last step
// leaves it off again for whatever runs next.
TEST(StagingEnvironmentTest, SwitchKeepsTheLastValueSet) {
  EXPECT_FALSE(cloudservice::GetIsStagingEnvironment());
  cloudservice::SetIsStagingEnvironment(true);
  EXPECT_TRUE(cloudservice::GetIsStagingEnvironment());
  cloudservice::SetIsStagingEnvironment(false);
  EXPECT_FALSE(cloudservice::GetIsStagingEnvironment());
}

}  // namespace
}  // namespace identitytest
