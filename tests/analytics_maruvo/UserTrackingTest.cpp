// The user-tracking-flag request against the local TLS server and the tests' token host: the flag table, the
// statuses, unreadable answers, token failures, the secret and host settings (production and staging), the
// request on the wire, its traces, a process without token cache or user, and the URL builder.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Log.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AnalyticsHost.h"
#include "FreshProcess.h"
#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/AccountManagmentAPI.h"
#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::ImmutableString;
using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;
using Outcome = std::pair<int, bool>;

// The trace test raises this channel's level and reads its capture by the same name, so the text
// must match the channel the request writes to or the capture stays empty.
constexpr const char* kTraceChannel = "zorvappsupport.analytics.IssueFetchUserTrackingFlag";
constexpr const char* kPath = "/fetch_user_tracking_flag";

// A well-formed secret of its own for each use, so that no token of an earlier case is served from the cache.
std::string FreshSecret(const char* prefix = "prd") {
  // A GUID's text may carry braces and dashes; without them 32 digits remain. Prefix, dash and
  // digits make 3 + 1 + 32 = 36 characters, the length that the secret check accepts.
  std::string hex;
  for (char c : zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String())) {
    if (c != '-' && c != '{' && c != '}') hex.push_back(c);
  }
  return std::string(prefix) + "-" + hex.substr(0, 32);
}

// The callback's calls.
class Calls {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the last
  // call. The lock allows a call to arrive on another thread while the test reads.
  std::function<void(int, bool)> Callback() {
    return [this](int code, bool flag) {
      std::lock_guard<std::mutex> lock(mMutex);
      mCalls.emplace_back(code, flag);
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect it while further calls are
  // still being added.
  std::vector<Outcome> All() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  // Waits for the first call; then a moment more would show a second one, so callers check All() as well.
  std::optional<Outcome> First() const {
    // The main thread is pumped during the wait, so that work queued there can run while the test
    // waits. Running out of time gives an empty optional instead of a failure, and callers decide
    // what that means.
    if (!zorvtest::WaitUntil([this] { return !All().empty(); }, zorvtest::Pump::kMainThread)) return std::nullopt;
    return All().front();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Outcome> mCalls;
};

class UserTracking : public ::testing::Test {
 protected:
  // gtest runs this once per test suite, so it runs for UserTracking and again for
  // UserTrackingAnswers when both are in one process. PrepareProcess has to bear the repetition.
  static void SetUpTestSuite() { zorvtest::ScAnalyticsHost::PrepareProcess(); }
  void SetUp() override {
    // The id given here is the one that the wire test expects in the user-guid header. Pumping
    // afterwards lets work queued by the registration finish before a test issues its request.
    LicenseInfo::RegisterLicenseInfo("tracked@MorvexID"_u8, "tracked@example.org"_u8, "free");
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  }

  // Issues one request answered with `status` and `body` and returns the callback's only call.
  Outcome Fetch(int status, const std::string& body) {
    // The answer is scripted before the request goes out, as the GET may reach the server before
    // the call below has returned.
    mServer.Script("GET", kPath, zorvtest::Answer{status, body});
    Calls calls;
    EXPECT_TRUE(IssueFetchUserTrackingRequest(calls.Callback()));
    const auto first = calls.First();
    EXPECT_TRUE(first.has_value());
    // Draining the main thread after the first callback gives a second one the chance to arrive,
    // so the count of 1 below means something. It also keeps the local `calls` alive until the
    // queued work is done.
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    EXPECT_EQ(calls.All().size(), 1u);
    // A missing callback has already been recorded as a failure above. The fallback pair lets the
    // helper return normally instead of reading an empty optional.
    return first.value_or(Outcome{-1, false});
  }

  // Member order matters here: the server must exist before mHost asks for its port, and mSecret
  // before mSecretEntry copies it. Destruction runs in reverse, so both settings go away before
  // the server they point to.
  zorvtest::LocalServer mServer{{.tls = true}};
  zorvtest::ScTrustLocalCertificate mTrust;
  zorvtest::TokenHost mTokens;
  // Each test gets a new fixture and thus a new secret. Two Fetch calls inside one test share it,
  // which is what lets the second one find a cached token.
  std::string mSecret = FreshSecret();
  ScDebugEntry mHost{"piip.host.production", "127.0.0.1:" + std::to_string(mServer.Port())};
  ScDebugEntry mSecretEntry{"piip.client_secret.production", mSecret};
};

// One row of the flag table: the server's status and body, and the code and flag that the callback
// must receive for them. The name becomes part of the gtest name, so it must be unique and free of
// punctuation.
struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  Outcome outcome;
};

class UserTrackingAnswers : public UserTracking, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UserTrackingAnswers, GiveTheFlagOnlyForPII) {
  const AnswerCase& testCase = GetParam();
  EXPECT_EQ(Fetch(testCase.status, testCase.body), testCase.outcome);
}

const int kUnknown = zorvcore::eUnknown;

// Codes 200 to 299 count as success, which the rows 199, 299 and 300 pin at both edges. Outside
// that range the body is ignored: the same PII answer gives eUnknown and false. Inside it the code
// is 0 even when the member is absent, a number or another text. The comparison is case-sensitive,
// so "pii" gives false, and an object wrapped in SerializerWrappedObject is read like a bare one.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserTrackingAnswers,
    ::testing::Values(AnswerCase{"PII", 200, R"({"tracking_flag":"PII"})", {0, true}},
                      AnswerCase{"LowerCase", 200, R"({"tracking_flag":"pii"})", {0, false}},
                      AnswerCase{"OtherText", 200, R"({"tracking_flag":"NONE","errorCode":"x"})", {0, false}},
                      AnswerCase{"NoMember", 200, R"({"errorCode":"E1","errorMessage":"m"})", {0, false}},
                      AnswerCase{"Number", 200, R"({"tracking_flag":1})", {0, false}},
                      AnswerCase{"Wrapped", 200, R"({"SerializerWrappedObject":{"tracking_flag":"PII"}})", {0, true}},
                      AnswerCase{"Status299", 299, R"({"tracking_flag":"PII"})", {0, true}},
                      AnswerCase{"Status199", 199, R"({"tracking_flag":"PII"})", {kUnknown, false}},
                      AnswerCase{"Status300", 300, R"({"tracking_flag":"PII"})", {kUnknown, false}},
                      AnswerCase{"Status500", 500, R"({"tracking_flag":"PII"})", {kUnknown, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserTracking, TheRequestCarriesTheUserTheTokenAndAcceptsJSON) {
  ASSERT_EQ(Fetch(200, R"({"tracking_flag":"PII"})"), Outcome(0, true));
  const auto tokenRequests = mTokens.Requests();
  // The size is asserted before indexing, because reading element 0 of an empty vector would be
  // undefined behaviour.
  ASSERT_EQ(tokenRequests.size(), 1u);
  EXPECT_EQ(tokenRequests[0].clientID, "ZORV-PIIP");
  EXPECT_EQ(tokenRequests[0].clientSecret, mSecret);
  EXPECT_EQ(tokenRequests[0].scopes, "piip_read");
  EXPECT_FALSE(tokenRequests[0].force);
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].Header("user-guid"), "tracked@MorvexID");
  EXPECT_EQ(requests[0].Header("access-token"), zorvtest::TokenHost::Token(1));  // no bearer prefix
  EXPECT_EQ(requests[0].Header("accept"), "application/json");
  // A header that was not sent reads as empty text, so this shows that the token travels in
  // access-token alone.
  EXPECT_EQ(requests[0].Header("authorization"), "");
}

TEST_F(UserTracking, ACachedTokenIsUsedWithoutAskingTheHostAgain) {
  ASSERT_EQ(Fetch(200, R"({"tracking_flag":"PII"})"), Outcome(0, true));
  // The different body makes the second result false, so it cannot be a remembered copy of the
  // first. Only the token is reused: one token request stands against two GETs.
  ASSERT_EQ(Fetch(200, R"({"tracking_flag":"x"})"), Outcome(0, false));
  EXPECT_EQ(mTokens.Calls(), 1u);
  EXPECT_EQ(mServer.Requests().size(), 2u);
}

TEST_F(UserTracking, AnAnswerThatIsNotJSONIsReportedTwice) {
  // Both captures must be in place before Fetch, since the first assert is raised while the answer
  // is being parsed.
  ScAssertCapture asserts;
  zorvcore::logging::ScLogCapture log;
  EXPECT_EQ(Fetch(200, "not json"), Outcome(kUnknown, false));
  // The serializer's own, then this component's, which follows the callback.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return asserts.Count() >= 2; }));
  EXPECT_EQ(asserts.Count(), 2u);
  EXPECT_TRUE(asserts.Contains("Failed to parse payload: JSON not well-formed"));
  EXPECT_EQ(log.Count(), 1u);
}

// An array is well-formed JSON, so the serializer raises nothing and the failure comes later, when
// the value is taken as an object. That is why one assert is expected here and two for text that
// cannot be parsed.
TEST_F(UserTracking, AnArrayIsABadCast) {
  ScAssertCapture asserts;
  EXPECT_EQ(Fetch(200, R"([{"tracking_flag":"PII"}])"), Outcome(kUnknown, false));
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return asserts.Count() >= 1; }));
  EXPECT_EQ(asserts.Count(), 1u);
  // The text of std::bad_any_cast differs between standard libraries, so it is asked for here
  // instead of being written out.
  EXPECT_TRUE(asserts.Contains(std::string("Failed to parse payload: ") + std::bad_any_cast().what()));
}

// The request is accepted and fails afterwards, so the caller hears of it through the callback.
// With a refused token request it is the other way round: false is returned and no callback
// follows.
TEST_F(UserTracking, ATokenFailureIsAnsweredWithTheCachesCodeAndNoGET) {
  mTokens.AnswerAtOnce(401, R"({"error":"denied"})");
  Calls calls;
  ASSERT_TRUE(IssueFetchUserTrackingRequest(calls.Callback()));
  const auto first = calls.First();
  ASSERT_TRUE(first.has_value());
  // Only a nonzero code is required, because the value is chosen by the token cache and not by the
  // request.
  EXPECT_NE(first->first, 0);
  EXPECT_FALSE(first->second);
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  EXPECT_EQ(calls.All().size(), 1u);
  EXPECT_TRUE(mServer.Requests().empty());
}

TEST_F(UserTracking, ARefusedTokenRequestReturnsFalseWithoutACallback) {
  mTokens.Refuse();
  Calls calls;
  EXPECT_FALSE(IssueFetchUserTrackingRequest(calls.Callback()));
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  EXPECT_TRUE(calls.All().empty());
  // The count of 1 shows that the token host was asked and turned the request down, and that no
  // second attempt followed.
  EXPECT_EQ(mTokens.Calls(), 1u);
  EXPECT_TRUE(mServer.Requests().empty());
}

// The malformed secrets each break one rule: an upper-case prefix, 31 characters after the dash
// instead of 32, an underscore in place of the dash, and a "!" among the 32. Each must be refused
// with one assert and without a callback.
TEST_F(UserTracking, AnEmptyOrMalformedSecretRefusesTheRequest) {
  for (const char* secret : {"", "PRD-0123456789abcdef0123456789abcdef", "prd-0123456789abcdef0123456789abcde",
                             "prd_0123456789abcdef0123456789abcdef", "prd-0123456789abcdef0123456789abcd!f"}) {
    // The entry overrides the fixture's secret for one pass of the loop. The assert capture is
    // also made anew each time, so its count belongs to this secret alone.
    const ScDebugEntry entry("piip.client_secret.production", secret);
    Calls calls;
    ScAssertCapture asserts;
    EXPECT_FALSE(IssueFetchUserTrackingRequest(calls.Callback())) << secret;
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    EXPECT_TRUE(calls.All().empty()) << secret;
    EXPECT_EQ(asserts.Count(), 1u) << secret;
    // Searching for empty text would succeed in any message, so this check is made only for
    // secrets that have characters.
    if (*secret) {
      EXPECT_FALSE(asserts.Contains(secret)) << "the secret is never quoted";
    }
  }
  // The secret is checked before the token cache is involved, so none of the refused requests
  // reached the token host.
  EXPECT_EQ(mTokens.Calls(), 0u);
  // The accepted form is wider than the name suggests. The prefix may hold a digit, and the part
  // after its dash may mix both cases, "_" and "-": 4 + 16 + 6 + 6 = 32 characters.
  const ScDebugEntry underscores("piip.client_secret.production", "a1b-Ab_-0123456789abcdefABCDEF012345");
  EXPECT_EQ(Fetch(200, R"({"tracking_flag":"PII"})"), Outcome(0, true));
}

TEST_F(UserTracking, StagingUsesTheStagingHostAndSecret) {
  zorvtest::LocalServer stagingServer{{.tls = true}};
  stagingServer.Script("GET", kPath, zorvtest::Answer{200, R"({"tracking_flag":"PII"})"});
  const std::string stagingSecret = FreshSecret("stg");
  const ScDebugEntry host("piip.host.staging", "127.0.0.1:" + std::to_string(stagingServer.Port()));
  const ScDebugEntry secret("piip.client_secret.staging", stagingSecret);
  zorvappsupport::cloudservice::SetIsStagingEnvironment(true);
  Calls calls;
  const bool accepted = IssueFetchUserTrackingRequest(calls.Callback());
  // The wait comes before the flag is switched back, so that the token step and the GET both run
  // while staging is on.
  const auto first = calls.First();
  // The environment flag is global to the process. It is reset before the first ASSERT, because a
  // failing ASSERT leaves the function at once and would hand the staging setting to later tests.
  zorvappsupport::cloudservice::SetIsStagingEnvironment(false);
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Outcome(0, true));
  EXPECT_EQ(mTokens.Requests().at(0).clientSecret, stagingSecret);
  EXPECT_EQ(stagingServer.Requests().size(), 1u);
  // The production host and secret from the fixture are still set at this point, so an untouched
  // production server shows that staging does not fall back to them.
  EXPECT_TRUE(mServer.Requests().empty());
}

TEST_F(UserTracking, WithoutAHostTheGETIsNotStarted) {
  // An entry with nullopt makes the host setting absent, hiding the fixture's value. The request
  // is still accepted, so the missing host shows up in the callback's code and not in the return
  // value.
  const ScDebugEntry noHost("piip.host.production", std::nullopt);
  Calls calls;
  ASSERT_TRUE(IssueFetchUserTrackingRequest(calls.Callback()));
  EXPECT_EQ(calls.First(), Outcome(kUnknown, false));
}

TEST_F(UserTracking, TracesShowAtMost64BytesOfTheFlagWithoutControlCharacters) {
  const zorvcore::debug::ScTraceLevel level(kTraceChannel, 8);
  zorvcore::debug::ScTraceCapture capture;
  // The doubled backslashes leave JSON escapes in the body, which the parser turns into one
  // newline and one bell character. The flag is then 4 + 1 + 5 + 1 + 4 = 15 bytes followed by 100
  // of "z", and each control character is traced as "?".
  const std::string flag = "line\\nbreak\\u0007bell" + std::string(100, 'z');
  ASSERT_EQ(Fetch(200, R"({"tracking_flag":")" + flag + R"("})"), Outcome(0, false));
  // 64 bytes: 15 of text and 49 of the run of "z".
  const std::string expected = "SUCCESSFUL API RESPONSE, The result is line?break?bell" + std::string(49, 'z') + "\r\n";
  // The trace may be written after the callback that Fetch waits for, so the text is polled before
  // the exact checks.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return capture.Text(kTraceChannel).find(expected) != std::string::npos; }));
  const std::string text = capture.Text(kTraceChannel);
  EXPECT_NE(text.find("SUCCESSFUL API to GetQISAccessToken\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GET request STARTED\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  for (const auto& record : capture.Records()) EXPECT_EQ(record.level, 8);
}

// ---- Fresh processes: no registered user, no token cache ------------------------------------------------

const bool kNoUser = zorvtest::RegisterFreshProcessBody("UserTracking.NoUser", [](const std::filesystem::path&) {
  zorvtest::ScAnalyticsHost::PrepareProcess();
  zorvtest::LocalServer server{{.tls = true}};
  server.Script("GET", kPath, zorvtest::Answer{200, R"({"tracking_flag":"PII"})"});
  const zorvtest::ScTrustLocalCertificate trust;
  zorvtest::TokenHost tokens;
  const ScDebugEntry host("piip.host.production", "127.0.0.1:" + std::to_string(server.Port()));
  const ScDebugEntry secret("piip.client_secret.production", FreshSecret());
  Calls calls;
  if (!IssueFetchUserTrackingRequest(calls.Callback()) || !calls.First()) return std::string("no answer");
  // The test server leaves header lines without a value out of its record.
  const auto requests = server.Requests();
  return std::to_string(requests.size()) + " request, user-guid \"" + requests.at(0).Header("user-guid") + "\"";
});

TEST(UserTrackingProcess, WithoutAUserTheUserHeaderIsEmpty) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("UserTracking.NoUser"), "1 request, user-guid \"\"");
}

const bool kNoCache = zorvtest::RegisterFreshProcessBody("UserTracking.NoCache", [](const std::filesystem::path&) {
  zorvtest::ScAnalyticsHost::PrepareProcess();
  // Releasing the cache affects the whole process, so this case cannot share one with the tests
  // above. It comes after PrepareProcess, so that the cache is gone whatever the preparation set
  // up.
  zorvappsupport::cloudservice::QISAuthTokenCache::ReleaseInstance();
  const ScDebugEntry secret("piip.client_secret.production", FreshSecret());
  Calls calls;
  const bool accepted = IssueFetchUserTrackingRequest(calls.Callback());
  // A refusal must stay silent, so the queue is drained before the calls are counted; a late
  // callback would otherwise be missed.
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  return std::string(accepted ? "accepted" : "refused") + ", " + std::to_string(calls.All().size()) + " calls";
});

TEST(UserTrackingProcess, WithoutATokenCacheTheRequestIsRefused) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("UserTracking.NoCache"), "refused, 0 calls");
}

// ---- ComposeURI ----------------------------------------------------------------------------------------

struct URICase {
  // An absent port leaves out the colon as well. An absent path and an empty one give the same
  // URL, without a trailing slash.
  std::optional<std::uint32_t> port;
  std::optional<std::string> path;
  const char* uri;
};

// A path with or without a leading slash yields one slash after the host. The largest 32-bit port
// checks that the number is printed unsigned: 4294967295 and not -1. No range check for real port
// numbers is applied.
TEST(UserTrackingComposeURI, JoinsSchemeHostPortAndPath) {
  const std::vector<URICase> cases{{std::nullopt, "fetch_user_tracking_flag", "https://piip.test/fetch_user_tracking_flag"},
                                   {std::nullopt, "/fetch_user_tracking_flag", "https://piip.test/fetch_user_tracking_flag"},
                                   {std::nullopt, "", "https://piip.test"},
                                   {std::nullopt, std::nullopt, "https://piip.test"},
                                   {8443u, "a/b", "https://piip.test:8443/a/b"},
                                   {4294967295u, std::nullopt, "https://piip.test:4294967295"}};
  for (const auto& testCase : cases) {
    const std::optional<ImmutableString> path =
        testCase.path ? std::optional<ImmutableString>(ImmutableString(*testCase.path)) : std::nullopt;
    EXPECT_EQ(ComposeURI(zorvnet::kURI_SCHEME_HTTPS, ImmutableString("piip.test"), testCase.port, path).ToStdString(),
              testCase.uri);
  }
}

}  // namespace
}  // namespace zorvappsupport::analytics
