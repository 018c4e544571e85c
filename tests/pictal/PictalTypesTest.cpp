/*
 * Checks the pictal helpers for URLs, headers, licence names, time-outs, hosts and tokens, mostly
 * by running tables of inputs through one function and comparing the resulting text. Global state
 * such as the staging switch, debug entries, time scale and assert captures is set by local
 * objects whose lifetime covers just the calls that need it, so it has to be in place before the
 * call under test. One connection with distinct field values feeds most of the tests. The later
 * tests run against a local TLS server and a token host, and judge waits by steady-clock bounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Strings.h>
#include <zorvcore/TimeScale.h>
#include <zorvnet/Requests.h>

#include "LocalServer.h"
#include "Staging.h"
#include "TokenHost.h"
#include "zorvappsupport/analytics/AccountManagmentAPI.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/pictal/PictalTypes.h"

namespace {

using namespace zorvappsupport::pictal;
using zorvcore::ImmutableString;
using zorvtest::ScStaging;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
// Copies the viewed bytes into an owned string, so the result may outlive the temporary the view
// came from.
std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

// Every field distinct, so that a read of the wrong member shows.
std::shared_ptr<ClientPictalConnection> DistinctConnection() {
  // Each call builds a new object, so a test may clear the overrides or replace a client ID
  // without disturbing another test.
  auto c = std::make_shared<ClientPictalConnection>();
  c->mProduct = ImmutableString("product");
  c->mApplicationName = ImmutableString("application");
  c->mClientIDProduction = ImmutableString("id-prod");
  c->mClientIDStaging = ImmutableString("id-stage");
  c->mClientSecretProduction = ImmutableString("secret-prod");
  c->mClientSecretStaging = ImmutableString("secret-stage");
  c->mAPIKeyProduction = ImmutableString("key-prod");
  c->mAPIKeyStaging = ImmutableString("key-stage");
  c->mGalleryIDProduction = U8("gallery-prod");
  c->mGalleryIDStaging = U8("gallery-stage");
  c->mAuthorityOverrideProduction = ImmutableString("override-prod.test");
  c->mAuthorityOverrideStaging = ImmutableString("override-stage.test");
  return c;
}

// Merges the plain and the secret headers. A repeated name keeps its last value, with secret
// headers written after plain ones, so a duplicate can't be seen in the map alone.
std::map<std::string, std::string> AsMap(const PictalHeaders& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers.mHeaders) {
    out[std::string(name.AsStringView())] = std::string(value.AsStringView());
  }
  for (const auto& [name, value] : headers.mSecretHeaders) out[std::string(name.AsStringView())] = S(value);
  return out;
}

// Encoding works byte by byte: the two bytes C3 A9 become %C3%A9. A percent sign in the input is
// encoded again, so "%2F" turns into "%252F". The last row gives its length explicitly because the
// text starts with a zero byte, which would otherwise end it at once.
TEST(PictalURLEncode, EncodesAllButTheUnreservedBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b+c/\xC3\xA9", "a%20b%2Bc%2F%C3%A9"},
      {"\t", "%09"},
      {"-_.~", "-_.~"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"1&license=Extended", "1%26license%3DExtended"},
      {"%2F?#\r\n", "%252F%3F%23%0D%0A"},
      {std::string("\x00\xFF", 2), "%00%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(URLEncode(U8(c.in))), c.out) << c.in;
}

// Values are encoded but names are not: "a[b]" stays as it is, while the value "1&x=2" becomes
// "1%26x%3D2" and so can't open a second parameter. Repeated names are kept in order, and an empty
// value keeps its equals sign.
TEST(PictalQueryString, JoinsNamesAndEncodedValues) {
  struct Case {
    QueryParameters in;
    std::string out;
  } cases[] = {
      {{{U8("q"), U8("cat dog")}, {U8("limit"), U8("10")}}, "q=cat%20dog&limit=10"},
      {{}, ""},
      {{{U8("a[b]"), U8("")}}, "a[b]="},
      {{{U8("id"), U8("1&x=2")}, {U8("id"), U8("3")}}, "id=1%26x%3D2&id=3"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(BuildQueryString(c.in)), c.out);
}

TEST(PictalComposeURI, PutsThePortAndASingleSlash) {
  using zorvappsupport::analytics::ComposeURI;
  const ImmutableString https("https"), host("h.test");
  // With neither port nor path the result ends at the host, without a trailing slash.
  EXPECT_EQ(ComposeURI(https, host, std::nullopt, std::nullopt).AsStringView(), "https://h.test");
  EXPECT_EQ(ComposeURI(https, host, 8443u, ImmutableString("a/b")).AsStringView(), "https://h.test:8443/a/b");
  EXPECT_EQ(ComposeURI(https, host, std::nullopt, ImmutableString("/a?q=1")).AsStringView(), "https://h.test/a?q=1");
  // Port 0 is a given port and is printed; leaving it out takes nullopt. An empty path adds no
  // slash, just like an absent one.
  EXPECT_EQ(ComposeURI(https, host, 0u, ImmutableString("")).AsStringView(), "https://h.test:0");
}

// The override replaces the host alone: "api.test:444" becomes "override-prod.test:444", with path
// and query kept. Text that doesn't parse as a URL gives an empty result when there is an override
// to apply, but passes through unchanged when there is none.
TEST(PictalAuthority, ReplacesOnlyTheHostOfTheCurrentEnvironment) {
  struct Case {
    bool staging;
    bool withOverride;
    std::string url, out;
  } cases[] = {
      {false, false, "https://api.test:444/p?q=1", "https://api.test:444/p?q=1"},
      {false, true, "https://api.test:444/p?q=1", "https://override-prod.test:444/p?q=1"},
      {true, true, "https://api.test/p", "https://override-stage.test/p"},
      {false, true, "https://api.test", "https://override-prod.test"},
      {false, true, "not a url", ""},
      {false, false, "not a url", "not a url"},
  };
  for (const Case& c : cases) {
    ScStaging staging(c.staging);
    auto connection = DistinctConnection();
    // Both overrides are cleared, so the row means "no override" whichever environment it selects.
    if (!c.withOverride) connection->mAuthorityOverrideProduction = connection->mAuthorityOverrideStaging = {};
    EXPECT_EQ(UpdateURLAuthority(connection, ImmutableString(c.url)).AsStringView(), c.out) << c.url;
  }
  // A null connection counts as having no override, and the URL comes back as given.
  EXPECT_EQ(UpdateURLAuthority(nullptr, ImmutableString("https://x.test/")).AsStringView(), "https://x.test/");
}

// Parsing stops at the first non-digit, so "2500ms" gives 2500. An unset entry gives the default
// of 10000, but an empty one gives 0. Values outside 32 bits give 0 rather than being clamped or
// wrapped: wrapping would turn 99999999999 into 1215752191 and 2147483648 into the minimum. That
// minimum is written as -2147483647 - 1 because 2147483648 is too large for a 32-bit int literal.
TEST(PictalQueryTimeout, ReadsLeadingDigitsAndGivesZeroBeyond32Bits) {
  struct Case {
    std::optional<std::string> entry;
    std::int32_t out;
  } cases[] = {
      {std::nullopt, 10000}, {"-5", -5},       {"", 0},           {"abc", 0},
      {"0", 0},              {"2500ms", 2500}, {"-", 0},          {"99999999999", 0},
      {"-99999999999", 0},   {"2147483647", 2147483647},          {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},     {"-2147483649", 0},                  {"4294967296ms", 0},
  };
  for (const Case& c : cases) {
    // The entry changes with each row, so this passes only if the time-out is read again at each
    // call and not cached.
    zorvcore::debug::ScDebugEntry entry("Graphics.PictalQueryTimeout", c.entry);
    EXPECT_EQ(GetPictalQueryTimeout(), c.out) << c.entry.value_or("(unset)");
  }
}

// Names must match exactly, including case and trailing spaces. The empty string is the regular
// spelling of kNone and raises no assert; an unknown name also gives kNone, so the assert is what
// tells the two apart.
TEST(PictalLicenseNames, ConvertBothWaysAndAssertOnUnknowns) {
  struct Case {
    std::string name;
    LicenseType type;
    bool asserts;
  } cases[] = {
      {"Standard", LicenseType::kStandard, false}, {"Extended", LicenseType::kExtended, false},
      {"", LicenseType::kNone, false},             {"standard", LicenseType::kNone, true},
      {"EXTENDED", LicenseType::kNone, true},      {"Standard ", LicenseType::kNone, true},
  };
  for (const Case& c : cases) {
    // A new capture for each row starts the count at zero.
    zorvcore::debug::ScAssertCapture capture;
    EXPECT_EQ(LicenseStringToLicenseType(U8(c.name)), c.type) << c.name;
    // ASSERT_EQ leaves the test on a mismatch, which keeps the code below from dereferencing a
    // report that was never captured.
    ASSERT_EQ(capture.Count(), c.asserts ? 1u : 0u) << c.name;
    if (c.asserts) {
      const auto report = *capture.Last();
      EXPECT_EQ(S(report.message), "Unrecognized license string \"" + c.name + "\". This is being treated as unlicensed!");
      // The condition is compared as text, parameter name included, so the expectation depends on
      // how the converter spells it.
      EXPECT_EQ(report.condition, "inLicenseString.empty()");
    }
  }
  zorvcore::debug::ScAssertCapture capture;
  EXPECT_EQ(S(LicenseTypeToLicenseString(LicenseType::kStandard)), "Standard");
  EXPECT_EQ(S(LicenseTypeToLicenseString(LicenseType::kExtended)), "Extended");
  EXPECT_EQ(S(LicenseTypeToLicenseString(LicenseType::kNone)), "");
  EXPECT_EQ(capture.Count(), 0u);
  // The value 7 is cast in to reach the branch for unknown types. It returns the same empty string
  // as kNone but asserts, with the number in the message.
  EXPECT_EQ(S(LicenseTypeToLicenseString(static_cast<LicenseType>(7))), "");
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(S(capture.Last()->message), "Unrecognized license type (7). This is being treated as unlicensed.");
  EXPECT_EQ(capture.Last()->condition, "inLicenseType == LicenseType::kNone");
}

// A part that is missing adds no header at all: a token without a connection gives Authorization
// alone, and an empty token gives no Authorization instead of a bare "Bearer ".
TEST(PictalHeaders, CarryTheKeyOfTheSwitchedEnvironmentAndTheToken) {
  struct Case {
    bool connection;
    bool staging;
    std::string token;
    std::map<std::string, std::string> out;
  } cases[] = {
      {false, false, "", {}},
      {false, false, "t", {{"Authorization", "Bearer t"}}},
      {true, false, "", {{"X-API-KEY", "key-prod"}, {"X-PRODUCT", "product"}}},
      {true, true, "", {{"X-API-KEY", "key-stage"}, {"X-PRODUCT", "product"}}},
      {true, true, "tok", {{"X-API-KEY", "key-stage"}, {"X-PRODUCT", "product"}, {"Authorization", "Bearer tok"}}},
  };
  for (const Case& c : cases) {
    ScStaging staging(c.staging);
    const auto headers = BuildPictalHeaders(c.connection ? DistinctConnection() : nullptr, U8(c.token));
    // The sizes are compared before the maps because AsMap would fold a header sent twice into one
    // entry.
    EXPECT_EQ(headers.mHeaders.size() + headers.mSecretHeaders.size(), c.out.size());
    EXPECT_EQ(AsMap(headers), c.out);
  }
}

// The environment is passed as an argument here, so no ScStaging is needed, and one connection can
// serve both rows because nothing changes it.
TEST(PictalConnection, EveryPairReadsTheMemberOfTheSwitch) {
  const auto c = DistinctConnection();
  struct Case {
    bool staging;
    std::string id, secret, key, gallery, authority;
  } cases[] = {
      {false, "id-prod", "secret-prod", "key-prod", "gallery-prod", "override-prod.test"},
      {true, "id-stage", "secret-stage", "key-stage", "gallery-stage", "override-stage.test"},
  };
  for (const Case& e : cases) {
    EXPECT_EQ(c->ClientID(e.staging).AsStringView(), e.id);
    EXPECT_EQ(c->ClientSecret(e.staging).AsStringView(), e.secret);
    EXPECT_EQ(c->APIKey(e.staging).AsStringView(), e.key);
    EXPECT_EQ(S(c->GalleryID(e.staging)), e.gallery);
    EXPECT_EQ(c->AuthorityOverride(e.staging).AsStringView(), e.authority);
  }
}

TEST(PictalHosts, AreReadAtEachCallAndAnUnsetOneAssertsNamingIt) {
  zorvcore::debug::ScDebugEntry apiProduction("pictal.api.host.production", "api.test:1");
  zorvcore::debug::ScDebugEntry apiStaging("pictal.api.host.staging", std::nullopt);
  zorvcore::debug::ScDebugEntry webProduction("pictal.web.host.production", "web.test");
  zorvcore::debug::ScDebugEntry webStaging("pictal.web.host.staging", "web-stage.test");
  zorvcore::debug::ScAssertCapture capture;
  {
    // The inner scope ends the production switch before the staging one is made.
    ScStaging staging(false);
    EXPECT_EQ(PictalAPIURL(kAssetLicensePath).AsStringView(), "https://api.test:1/Rest/Libraries/1/Content/License");
    EXPECT_EQ(PictalWebURL(kAssetDownloadPath).AsStringView(), "https://web.test/Rest/Libraries/Download");
  }
  // The staging API host is already unset at this point, but production look-ups don't touch it
  // and so raise nothing.
  EXPECT_EQ(capture.Count(), 0u);
  ScStaging staging(true);
  EXPECT_EQ(PictalWebURL(kAssetDownloadPath).AsStringView(), "https://web-stage.test/Rest/Libraries/Download");
  // An unset host yields an empty URL, not one with a blank host. The web look-up above has its
  // staging host, so the single assert counted below comes from this call.
  EXPECT_TRUE(PictalAPIURL(kAssetProfilePath).empty());
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_TRUE(capture.Contains("pictal.api.host.staging"));
}

// Either missing argument is refused through the return value alone: the callback isn't called
// with an empty token, and the output string stays empty.
TEST(PictalToken, AnEmptyConnectionOrCallbackFailsWithoutACall) {
  int calls = 0;
  EXPECT_FALSE(GetPictalAccessToken(nullptr, [&](const UTF8String&) { ++calls; }));
  EXPECT_FALSE(GetPictalAccessToken(DistinctConnection(), PictalTokenCallback()));
  UTF8String token;
  EXPECT_FALSE(GetPictalAccessTokenSynchronous(nullptr, token));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(token.empty());
}

// The blocking GET on the local TLS server: the three flags, the wait and its cancel.
class PictalBlockingGETTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the certificate is trusted before
  // the server starts and until after it is gone. Each TEST_F gets its own fixture, hence its own
  // scripts and request list.
  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server{{.tls = true}};
};

TEST_F(PictalBlockingGETTest, SendsTheHeadersFollowsRedirectsAndHandsBackTheResponse) {
  server.Script("/moved", {302, "", "text/plain", {{"Location", server.URL("/p")}}});
  // Status 201 differs from both the redirect's 302 and a plain 200, so seeing it shows that the
  // answer came from /p.
  server.Script("/p", {201, R"({"a":1})"});
  // There is no ScStaging here, so the "key-prod" expected below relies on production being the
  // environment in force.
  auto headers = BuildPictalHeaders(DistinctConnection(), U8("tok"));
  const PictalGETOutcome outcome = PictalBlockingGET(ImmutableString(server.URL("/moved")), headers);
  ASSERT_TRUE(outcome.started);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->GetStatus(), 201);
  const auto requests = server.Requests();
  // The list holds /moved first and /p second. Index 1 is therefore the redirected request, which
  // must still carry the API key and the token.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("x-api-key"), "key-prod");
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer tok");

  // With false as the third argument the redirect is not followed, and the 302 itself is the
  // response.
  const PictalGETOutcome unfollowed = PictalBlockingGET(ImmutableString(server.URL("/moved")), headers, false);
  ASSERT_TRUE(unfollowed.response);
  EXPECT_EQ(unfollowed.response->GetStatus(), 302);
}

// A request that never started has no response either. This differs from a cancelled one, which
// reports started and still has a response.
TEST_F(PictalBlockingGETTest, AnEmptyURLIsNotStarted) {
  const PictalGETOutcome outcome = PictalBlockingGET(ImmutableString(), {});
  EXPECT_FALSE(outcome.started);
  EXPECT_FALSE(outcome.response);
}

TEST_F(PictalBlockingGETTest, ASlowAnswerIsCancelledAfterTheQueryTimeout) {
  struct Case {
    std::string timeout;
    double timeScale;
    // The lower bound sits a little under the nominal wait, 180 for 200 ms, to allow for timer
    // slack. Each upper bound stays below the server's 4000 ms delay, so meeting it shows that the
    // wait was cut short.
    std::chrono::milliseconds atLeast, below;
  } cases[] = {
      {"200", 1, std::chrono::milliseconds(180), std::chrono::milliseconds(2500)},
      {"0", 1, std::chrono::milliseconds(0), std::chrono::milliseconds(1500)},
      // A negative time-out waits a day: scaled here to 600 ms, still well before the answer.
      {"-1", 0.6 / 86400, std::chrono::milliseconds(550), std::chrono::milliseconds(3000)},
  };
  server.Script("/slow", zorvtest::Answer{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(4000)});
  for (const Case& c : cases) {
    zorvcore::debug::ScDebugEntry entry("Graphics.PictalQueryTimeout", c.timeout);
    zorvcore::threads::ScopedTimeScale scale(c.timeScale);
    // The clock starts after the entry and the scale are set, and is read again before any check,
    // so just the request is timed.
    const auto start = std::chrono::steady_clock::now();
    const PictalGETOutcome outcome = PictalBlockingGET(ImmutableString(server.URL("/slow")), {});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(outcome.started);
    // A cancelled request still completes, with the cancelled status rather than the server's answer.
    ASSERT_TRUE(outcome.response) << c.timeout;
    EXPECT_NE(outcome.response->GetStatus(), 200) << c.timeout;
    EXPECT_GE(took, c.atLeast) << c.timeout;
    EXPECT_LT(took, c.below) << c.timeout;
  }
}

// A token that never comes ends the synchronous wait after the scaled 50 s; the late answer is harmless.
TEST(PictalToken, TheSynchronousWaitEndsAfterFiftyScaledSeconds) {
  // In kHold mode the host keeps the token request pending until ReleaseHeld is called, which
  // forces the wait to time out.
  zorvtest::TokenHost tokens({}, zorvtest::TokenHost::Mode::kHold);
  auto connection = DistinctConnection();
  // A unique client ID keeps a token cached by another test from answering at once. It goes into
  // the production field because staging is switched off below.
  connection->mClientIDProduction =
      ImmutableString("never-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String()));
  ScStaging staging(false);
  UTF8String token;
  std::chrono::steady_clock::duration took{};
  {
    // The scale ends with this block and so applies to the timed call alone.
    zorvcore::threads::ScopedTimeScale scale(0.5 / 50);  // 50 s become 500 ms
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetPictalAccessTokenSynchronous(connection, token));
    took = std::chrono::steady_clock::now() - start;
  }
  // The scaled wait is 500 ms, less 10% slack. The upper bound is a tenth of the unscaled 50 s, so
  // a wait that ignored the scale would fail.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(tokens.Calls(), 1u);
  EXPECT_EQ(tokens.ReleaseHeld(), 1u);  // delivered to a waiter that has gone
  // The late answer must not be written through the reference passed to the call that timed out,
  // since by then a caller's string may no longer exist.
  EXPECT_TRUE(token.empty());
  // The released token is the cache's now: the next wait gets it at once.
  EXPECT_TRUE(GetPictalAccessTokenSynchronous(connection, token));
  EXPECT_EQ(S(token), "token-1");
}

}  // namespace
