/*
 * Runs the pictal licence calls against a local TLS server and a token host, and the JSON readers
 * beneath them without a server. The fixture points the host setting at the server and builds a
 * connection. A test scripts the answer for a path, makes a call, then checks both the result and
 * the request in the server's log. LicenseAsset reports through a callback, whose values Recorder
 * puts into a shared Outcome that is read under its mutex. GetPictalAssetLicenseInfo and
 * PurchaseLicense fill an argument before they return, so their results are checked at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Locale.h>
#include <zorvcore/Strings.h>

#include <zorvnet/Requests.h>

#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/pictal/License.h"
#include "zorvappsupport/pictal/Search.h"

namespace {

using namespace zorvappsupport::pictal;
using zorvcore::ImmutableString;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
// Goes through UTF-8, so a literal with bytes such as C3 A9 becomes the one UTF-16 unit of "é".
zorvcore::UTF16String U16(const std::string& text) { return zorvcore::UTF8to16(U8(text)); }
std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

// Calls the reader directly, so its exceptions reach the test; the licence calls further down turn
// the same bad input into a failure result.
template <typename T>
T Read(const std::string& text) {
  return zorvcore::serialization::Serializer<T>::FromUTF8String(zorvcore::AsUTF8View(text));
}

// An absent requires_checkout reads as true and an absent is_tce as false, without an assertion. A
// missing state or message is asserted but does not stop the reading, whereas a value of the wrong
// type throws.
TEST(PictalLicenseReaders, ProfileDefaultsAndRequiredKeys) {
  zorvcore::debug::ScAssertCapture capture;
  PictalLicense l = Read<PictalLicense>(R"({"purchase_options":{"state":"possible","message":"m"}})");
  EXPECT_EQ(capture.Count(), 0u);
  EXPECT_TRUE(l.mPurchaseOptions.mRequiresCheckout);
  EXPECT_FALSE(l.mAvailableEntitlement.mIsTCE);
  EXPECT_EQ(S(l.mPurchaseOptions.mMessage), "m");

  l = Read<PictalLicense>(R"({"available_entitlement":{"quota":4294967295,"is_tce":true},"purchase_options":{}})");
  // 4294967295 is the largest 32-bit unsigned value and comes out as -1. One more no longer fits
  // and throws, as the first failing case shows.
  EXPECT_EQ(l.mAvailableEntitlement.mQuota, -1);
  EXPECT_TRUE(l.mAvailableEntitlement.mIsTCE);
  EXPECT_TRUE(capture.Contains("Unable to find key: state"));
  EXPECT_TRUE(capture.Contains("Unable to find key: message"));

  struct Case {
    const char* what;
    std::string text;
  } failing[] = {
      {"quota too big", R"({"available_entitlement":{"quota":4294967296},"purchase_options":{}})"},
      {"quota a text", R"({"available_entitlement":{"quota":"1"},"purchase_options":{}})"},
      {"is_tce a number", R"({"available_entitlement":{"is_tce":1},"purchase_options":{}})"},
      {"options not an object", R"({"purchase_options":[]})"},
      {"not JSON", "{"},
  };
  for (const Case& c : failing) EXPECT_ANY_THROW(Read<PictalLicense>(c.text)) << c.what;
}

// Contents may be a list of id and item pairs, as here, or an object keyed by id, as in the last
// check. The second "7" is an empty object; it neither replaces the first nor raises an assertion.
TEST(PictalLicenseReaders, LicenseResponseKeepsTheFirstOfARepeatedId) {
  zorvcore::debug::ScAssertCapture capture;
  const auto r = Read<LicenseResponse>(
      R"({"contents":[["7",{"content_id":"7","size":"1","purchase_details":{"state":"s","license":"Extended",)"
      R"("url":"https://d.test/a","content_type":"video","width":1920,"height":1080.5}}],["7",{}]]})");
  EXPECT_EQ(capture.Count(), 0u);
  ASSERT_EQ(r.mContents.size(), 1u);
  const PurchaseDetails& d = r.mContents.at(U8("7")).mPurchaseDetails;
  EXPECT_EQ(S(d.mLicense), "Extended");
  EXPECT_EQ(d.mURL.AsStringView(), "https://d.test/a");
  EXPECT_FLOAT_EQ(d.mHeight, 1080.5f);
  // The answer has no duration, and its absence is read as 0 without an assertion.
  EXPECT_FLOAT_EQ(d.mDuration, 0.f);
  EXPECT_THROW(Read<LicenseResponse>(R"({"contents":{"7":{"content_id":"7","size":"1","purchase_details":{"width":"x"}}}})"),
               std::bad_any_cast);
}

// Ids that must change only the content_id value of a query.
const char* const kHostileIDs[] = {"1&license=Extended", "a/../b", "?x", "%2F", "1#f", "a\r\nX-Evil: 1", "\xC3\xA9t\xC3\xA9"};

// The order of the members matters. The server must exist before apiHost, which is built from its
// URL, and is destroyed after it, so the setting never names a server that has gone.
class PictalLicenseTest : public ::testing::Test {
 protected:
  PictalLicenseTest() : apiHost("pictal.api.host.production", server.URL().substr(std::string("https://").size())) {
    connection->mProduct = ImmutableString("product");
    connection->mClientIDProduction = ImmutableString(clientID);
    connection->mClientSecretProduction = ImmutableString("secret");
    connection->mAPIKeyProduction = ImmutableString("key");
  }

  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server{{.tls = true}};
  zorvcore::debug::ScDebugEntry apiHost;
  zorvtest::TokenHost tokens;
  // A new id for each test, so that nothing kept under one client id can serve another test. The
  // 401 test counts its tokens from token-1.
  std::string clientID = "pictal-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String());
  std::shared_ptr<ClientPictalConnection> connection = std::make_shared<ClientPictalConnection>();
};

// Each id is checked twice: in the raw target, where it must be encoded, and in the decoded
// fields, where it must come back unchanged. For "1&license=Extended" this means one content_id
// field holding the whole text and no license field.
TEST_F(PictalLicenseTest, TheProfileRequestIsExactForHostileIds) {
  server.Script("/Rest/Libraries/1/Member/Profile", {200, R"({"purchase_options":{"state":"ok","message":"m"}})"});
  // The expected locale is read from the application, so the test does not depend on the language
  // it runs in.
  const std::string locale = zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(zorvcore::Locale::ApplicationLanguage()));
  for (const char* id : kHostileIDs) {
    PictalLicense license;
    ASSERT_TRUE(GetPictalAssetLicenseInfoInternal(U8(id), U8("tok"), connection, license)) << id;
    const auto request = server.Requests().back();
    EXPECT_EQ(request.path, "/Rest/Libraries/1/Member/Profile");
    EXPECT_EQ(request.target, "/Rest/Libraries/1/Member/Profile?content_id=" + S(URLEncode(U8(id))) +
                                  "&locale=" + S(URLEncode(U8(locale))));
    EXPECT_EQ(request.params.count("content_id"), 1u);
    EXPECT_EQ(request.params.find("content_id")->second, id);
    EXPECT_EQ(request.params.count("license"), 0u);
    // An id with a line break and a header behind it must not disturb the headers, so this one is
    // expected exactly once with its fixed value.
    EXPECT_EQ(request.headers.count("x-product-location"), 1u);
    EXPECT_EQ(request.Header("x-product-location"), "libraries/2.9");
    EXPECT_EQ(request.Header("authorization"), "Bearer tok");
    EXPECT_EQ(request.Header("x-api-key"), "key");
  }
}

// The state not_possible turns off both flags, even though requires_checkout is true by default.
// With is_tce an empty state still allows a licence, and checkout follows requires_checkout. A
// failed or incomplete answer leaves info as it was.
TEST_F(PictalLicenseTest, LicenseInfoFollowsTheProfile) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool changed, canLicense, checkout;
    std::string message, url;
  } cases[] = {
      {"not possible", 200, R"({"purchase_options":{"state":"not_possible","message":"m"}})", true, false, false, "m", ""},
      {"tce", 200, R"({"available_entitlement":{"is_tce":true},"purchase_options":{"state":"","message":"x","url":"https://u.test"}})",
       true, true, true, "x", "https://u.test"},
      {"tce without checkout", 200,
       R"({"available_entitlement":{"is_tce":true},"purchase_options":{"state":"a","message":"","requires_checkout":false}})",
       true, true, false, "", ""},
      {"no options", 200, R"({"available_entitlement":{}})", false, false, false, "", ""},
      {"no state", 200, R"({"purchase_options":{"message":"m"}})", false, false, false, "", ""},
      {"500", 500, R"({"purchase_options":{"state":"ok","message":"m"}})", false, false, false, "", ""},
      {"not JSON", 200, "<html>", false, false, false, "", ""},
      {"wrong type", 200, R"({"purchase_options":{"state":"ok","message":"m","requires_checkout":3}})", false, false,
       false, "", ""},
  };
  for (const Case& c : cases) {
    server.Script("/Rest/Libraries/1/Member/Profile", {c.status, c.body});
    // Collects the assertions raised by rows with missing keys or unreadable text. A new one is
    // made for each row, so nothing carries over.
    zorvcore::debug::ScAssertCapture capture;
    PictalAssetLicenseInfo info{false, false, U8("before"), U8("before")};
    GetPictalAssetLicenseInfo(U16("5"), connection, info);
    // Rows that change nothing are judged by the two texts alone, which must still read "before";
    // their other expected values are not used.
    if (!c.changed) {
      EXPECT_EQ(S(info.mMessage), "before") << c.what;
      EXPECT_EQ(S(info.mURL), "before") << c.what;
      continue;
    }
    EXPECT_EQ(info.mCanLicense, c.canLicense) << c.what;
    EXPECT_EQ(info.mCheckoutRequired, c.checkout) << c.what;
    EXPECT_EQ(S(info.mMessage), c.message) << c.what;
    EXPECT_EQ(S(info.mURL), c.url) << c.what;
  }
}

// Shared between the test and the callback, which may run on another thread, so the members are
// read and written under the mutex. The calls are counted so that a second callback would show.
struct Outcome {
  std::mutex mutex;
  int calls = 0;
  bool success = false;
  LicenseType type = LicenseType::kNone;
  std::string url;
};

std::shared_ptr<LicenseCallback> Recorder(const std::shared_ptr<Outcome>& outcome) {
  // The callback holds its own reference to the outcome, so a call that comes after the test has
  // left still writes to live memory.
  return std::make_shared<LicenseCallback>([outcome](bool success, LicenseType type, const ImmutableString& url) {
    const std::lock_guard lock(outcome->mutex);
    ++outcome->calls;
    outcome->success = success;
    outcome->type = type;
    outcome->url = std::string(url.AsStringView());
  });
}

std::string LicenseBody(const std::string& id, const std::string& license) {
  return R"({"contents":{")" + id + R"(":{"content_id":")" + id + R"(","size":"1","purchase_details":{"state":"s",)"
         R"("license":")" + license + R"(","url":"https://dl.test/)" + license + R"(","content_type":"v","width":1,"height":1}}}})";
}

// Only kExtended adds a license field; kStandard and kNone send the id alone. The reported type
// comes from the answer: a request with kNone reports kStandard. An answer for id 8 to a request
// for 9 is a failure, although its status is 200.
TEST_F(PictalLicenseTest, LicenseAssetSendsTheTypeAndReadsOnlyA2xxAnswer) {
  struct Case {
    LicenseType type;
    int status;
    std::string body;
    std::string querySuffix;
    bool success;
    LicenseType read;
  } cases[] = {
      {LicenseType::kExtended, 200, LicenseBody("9", "Extended"), "&license=Extended", true, LicenseType::kExtended},
      {LicenseType::kStandard, 200, LicenseBody("9", "Standard"), "", true, LicenseType::kStandard},
      {LicenseType::kNone, 200, LicenseBody("9", "Standard"), "", true, LicenseType::kStandard},
      {LicenseType::kStandard, 200, LicenseBody("8", "Standard"), "", false, LicenseType::kNone},
      {LicenseType::kStandard, 500, LicenseBody("9", "Standard"), "", false, LicenseType::kNone},
      {LicenseType::kStandard, 200, "not json", "", false, LicenseType::kNone},
  };
  for (const Case& c : cases) {
    server.Script("/Rest/Libraries/1/Content/License", {c.status, c.body});
    zorvcore::debug::ScAssertCapture capture;
    const auto outcome = std::make_shared<Outcome>();
    // The log keeps growing from row to row, so each row counts from here and expects exactly one
    // more request.
    const std::size_t before = server.Requests().size();
    LicenseAsset(U16("9"), c.type, connection, Recorder(outcome));
    ASSERT_TRUE(zorvtest::WaitUntil([&] {
      const std::lock_guard lock(outcome->mutex);
      return outcome->calls > 0;
    }));
    ASSERT_EQ(server.Requests().size(), before + 1);
    EXPECT_EQ(server.Requests().back().target, "/Rest/Libraries/1/Content/License?content_id=9" + c.querySuffix);
    const std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->success, c.success);
    EXPECT_EQ(outcome->type, c.read);
    // LicenseBody ends the URL with the licence name, so the expected URL follows from the type
    // that was read. A failure must give an empty one.
    EXPECT_EQ(outcome->url, c.success ? "https://dl.test/" + S(LicenseTypeToLicenseString(c.read)) : "");
  }
}

TEST_F(PictalLicenseTest, HostileIdsChangeOnlyTheLicenceQueryValue) {
  for (const char* id : kHostileIDs) {
    // Empty contents are enough here: PurchaseLicense succeeds once the answer is read, whether or
    // not the id is in it, and the checks are about the request.
    server.Script("/Rest/Libraries/1/Content/License", {200, "{\"contents\":{}}"});
    zorvcore::debug::ScAssertCapture capture;
    LicenseResponse response;
    ASSERT_TRUE(PurchaseLicense(U16(id), U8("tok"), connection, response)) << id;
    auto request = server.Requests().back();
    EXPECT_EQ(request.target, "/Rest/Libraries/1/Content/License?content_id=" + S(URLEncode(U8(id))));
    // One field in all shows that no part of the id became a field of its own.
    EXPECT_EQ(request.params.size(), 1u) << id;
    EXPECT_EQ(request.params.find("content_id")->second, id);

    const auto outcome = std::make_shared<Outcome>();
    LicenseAsset(U16(id), LicenseType::kExtended, connection, Recorder(outcome));
    ASSERT_TRUE(zorvtest::WaitUntil([&] {
      const std::lock_guard lock(outcome->mutex);
      return outcome->calls > 0;
    }));
    request = server.Requests().back();
    // This time the call itself adds the license field. The id "1&license=Extended" would bring
    // the count to 2 if its text were not encoded.
    EXPECT_EQ(request.params.count("license"), 1u) << id;
    EXPECT_EQ(request.params.find("content_id")->second, id);
  }
}

// A refused call leaves the response alone: entry "3" from the first call is still there after the
// 503. Without a connection the result is false as well.
TEST_F(PictalLicenseTest, PurchaseLicenseReadsA2xxAnswerOnly) {
  server.Script("/Rest/Libraries/1/Content/License", {200, LicenseBody("3", "Extended")});
  LicenseResponse response;
  ASSERT_TRUE(PurchaseLicense(U16("3"), U8("tok"), connection, response));
  ASSERT_EQ(response.mContents.count(U8("3")), 1u);
  EXPECT_EQ(S(response.mContents.at(U8("3")).mPurchaseDetails.mLicense), "Extended");

  server.Script("/Rest/Libraries/1/Content/License", {503, LicenseBody("4", "Standard")});
  EXPECT_FALSE(PurchaseLicense(U16("4"), U8("tok"), connection, response));
  EXPECT_EQ(response.mContents.count(U8("3")), 1u);
  EXPECT_FALSE(PurchaseLicense(U16("4"), U8("tok"), nullptr, response));
}

TEST_F(PictalLicenseTest, AnUnsetHostSendsNothing) {
  // Takes the place of the fixture's entry for the rest of this test and is destroyed before it.
  zorvcore::debug::ScDebugEntry unset("pictal.api.host.production", std::nullopt);
  zorvcore::debug::ScAssertCapture capture;
  const auto outcome = std::make_shared<Outcome>();
  LicenseAsset(U16("1"), LicenseType::kStandard, connection, Recorder(outcome));
  // There is no wait and no lock here, because without a host the callback has already run when
  // LicenseAsset returns.
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->success);
  LicenseResponse response;
  EXPECT_FALSE(PurchaseLicense(U16("1"), U8("t"), connection, response));
  EXPECT_TRUE(capture.Contains("pictal.api.host.production"));
  EXPECT_TRUE(server.Requests().empty());
}

// Needs the token host only: the library server must not see a request, and a null connection
// gives false.
TEST_F(PictalLicenseTest, CanConnectReportsWhetherATokenCame) {
  EXPECT_TRUE(CanConnectWithPictal(connection));
  EXPECT_FALSE(CanConnectWithPictal(nullptr));
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace

namespace {

// The 401 is not repeated within its own call, so three calls make three requests. It does make
// the second call use token-2, and the success that follows lets the third call keep that token.
TEST_F(PictalLicenseTest, A401MakesTheNextCallFetchAFreshToken) {
  server.Script("/Rest/Libraries/1/Member/Profile", {401, R"({"error":"expired"})"});
  PictalAssetLicenseInfo info;
  GetPictalAssetLicenseInfo(U16("5"), connection, info);
  server.Script("/Rest/Libraries/1/Member/Profile", {200, R"({"purchase_options":{"state":"ok","message":"m"}})"});
  GetPictalAssetLicenseInfo(U16("5"), connection, info);
  GetPictalAssetLicenseInfo(U16("5"), connection, info);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer token-2");
  EXPECT_EQ(requests[2].Header("authorization"), "Bearer token-2");
  EXPECT_EQ(S(info.mMessage), "m");
}

}  // namespace

namespace {

TEST_F(PictalLicenseTest, ARedirectToAnotherOriginCarriesNoKeyOrToken) {
  // A second server has a port of its own, and a different port is enough to make it another
  // origin.
  zorvtest::LocalServer other{{.tls = true}};
  other.Script("/elsewhere", {200, LicenseBody("6", "Standard")});
  server.Script("/Rest/Libraries/1/Content/License", {302, "", "text/plain", {{"Location", other.URL("/elsewhere")}}});
  LicenseResponse response;
  ASSERT_TRUE(PurchaseLicense(U16("6"), U8("secret-token"), connection, response));
  // The entry comes from the second server's body, so the redirect was followed and its answer
  // read.
  EXPECT_EQ(response.mContents.count(U8("6")), 1u);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("x-api-key"), "key");
  ASSERT_EQ(other.Requests().size(), 1u);
  // The key and the token must be dropped on the way to the other origin, while the plain product
  // header below is passed on.
  EXPECT_EQ(other.Requests()[0].headers.count("x-api-key"), 0u);
  EXPECT_EQ(other.Requests()[0].headers.count("authorization"), 0u);
  EXPECT_EQ(other.Requests()[0].Header("x-product"), "product");
}

}  // namespace

namespace {

// Each hostile answer ends every licence call once on its failure path, with one request per call.
TEST_F(PictalLicenseTest, HostileAnswersEndOnceOnTheFailurePath) {
  // 32u << 20 is 33554432, so this string value runs for 32 MiB and its closing quote never comes.
  // The reader meets the end of the text inside it.
  const std::string unterminated = R"({"contents":{"9":{"content_id":")" + std::string(32u << 20, '9');
  struct Case {
    const char* what;
    zorvtest::Answer licence;
    zorvtest::Answer profile;
    bool purchased;  // PurchaseLicense reads the answer (with an empty contents map)
  } cases[] = {
      {"malformed JSON", {200, R"({"contents":{"9":)"}, {200, R"({"purchase_options":)"}, false},
      {"wrong types", {200, R"({"contents":{"9":{"content_id":"9","size":"1","purchase_details":{"width":"x"}}}})"},
       {200, R"({"purchase_options":{"state":"ok","message":"m","requires_checkout":"yes"}})"}, false},
      {"root an array", {200, "[]"}, {200, "[]"}, false},
      {"missing members", {200, "{}"}, {200, R"({"purchase_options":{"message":"m"}})"}, true},
      {"422", {422, LicenseBody("9", "Standard")}, {422, R"({"purchase_options":{"state":"ok","message":"m"}})"}, false},
      {"429", {429, LicenseBody("9", "Standard"), "application/json", {{"Retry-After", "0"}}},
       {429, R"({"purchase_options":{"state":"ok","message":"m"}})", "application/json", {{"Retry-After", "0"}}}, false},
      {"503", {503, LicenseBody("9", "Standard")}, {503, R"({"purchase_options":{"state":"ok","message":"m"}})"}, false},
      {"dropped", zorvtest::Answer{.status = 200, .body = LicenseBody("9", "Standard"), .drop = true},
       zorvtest::Answer{.status = 200, .body = R"({"purchase_options":{"state":"ok","message":"m"}})", .drop = true},
       false},
      {"32 MiB unterminated", {200, unterminated}, {200, R"({"purchase_options":{"state":")" + unterminated}, false},
  };
  for (const Case& c : cases) {
    server.Script("/Rest/Libraries/1/Content/License", c.licence);
    server.Script("/Rest/Libraries/1/Member/Profile", c.profile);
    zorvcore::debug::ScAssertCapture capture;
    const std::size_t before = server.Requests().size();

    const auto outcome = std::make_shared<Outcome>();
    LicenseAsset(U16("9"), LicenseType::kStandard, connection, Recorder(outcome));
    ASSERT_TRUE(zorvtest::WaitUntil(
        [&] {
          const std::lock_guard lock(outcome->mutex);
          return outcome->calls > 0;
        },
        zorvtest::Pump::kNo, zorvtest::kLargeAnswerWaitLimit))
        << c.what;

    LicenseResponse response;
    // This entry tells a replaced response from an untouched one. When the answer is read, its
    // contents take over and "kept" is gone; on failure it must be the only entry left.
    response.mContents[U8("kept")] = LicensedContentItem{};
    EXPECT_EQ(PurchaseLicense(U16("9"), U8("tok"), connection, response), c.purchased) << c.what;
    EXPECT_EQ(response.mContents.count(U8("kept")), c.purchased ? 0u : 1u) << c.what;
    EXPECT_EQ(response.mContents.size(), c.purchased ? 0u : 1u) << c.what;

    // Both flags start as true here, so a failure path that reset them to false would be noticed.
    PictalAssetLicenseInfo info{true, true, U8("before"), U8("before")};
    GetPictalAssetLicenseInfo(U16("9"), connection, info);
    EXPECT_TRUE(info.mCanLicense && info.mCheckoutRequired) << c.what;
    EXPECT_EQ(S(info.mMessage), "before") << c.what;
    EXPECT_EQ(S(info.mURL), "before") << c.what;

    // Waiting for the network to fall idle comes before the counts, so that a late repeat of a
    // request or a second callback would be included in them.
    EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::seconds(30))) << c.what;
    // One request for each of the three calls. Neither the 429 with a Retry-After of 0 nor the
    // dropped connection may lead to another attempt.
    EXPECT_EQ(server.Requests().size(), before + 3) << c.what;
    const std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->calls, 1) << c.what;
    EXPECT_FALSE(outcome->success) << c.what;
    EXPECT_EQ(outcome->type, LicenseType::kNone) << c.what;
    EXPECT_EQ(outcome->url, "") << c.what;
  }
}

}  // namespace

namespace {

// Eight threads each search and license at once while the token host holds every token request and answers
// late; every callback runs exactly once and succeeds.
TEST_F(PictalLicenseTest, EightThreadsSearchAndLicenseWhileTokensComeLate) {
  server.Script("/Rest/Media/1/Search/Files", {200, R"({"nb_results":0,"files":[]})"});
  server.Script("/Rest/Libraries/1/Content/License", {200, LicenseBody("9", "Standard")});
  // Must come before the threads start, so that their first token requests are already held.
  tokens.Hold();
  constexpr int kThreads = 8;
  // One set of counters for each thread, so that a callback missing in one thread cannot be hidden
  // by an extra one in another. They are atomic because callbacks may run on other threads.
  struct Counts {
    std::atomic<int> searches{0};
    std::atomic<int> licences{0};
    std::atomic<int> failures{0};
  };
  // Made at its full size and never resized: atomics cannot be moved, and the callbacks keep
  // references into it.
  std::vector<Counts> counts(kThreads);
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied because the loop changes it while the thread runs. The rest is taken by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      Counts& mine = counts[t];
      zorvappsupport::pictal::search::Search(
          {U16("a")}, {}, {}, connection, 0, 1,
          std::make_shared<zorvappsupport::pictal::search::SearchCallback>(
              [&mine](zorvappsupport::pictal::search::Error error, const zorvappsupport::pictal::search::Results&) {
                if (error != zorvappsupport::pictal::search::Error::kNoError) ++mine.failures;
                ++mine.searches;
              }));
      LicenseAsset(U16("9"), LicenseType::kStandard, connection,
                   std::make_shared<LicenseCallback>([&mine](bool success, LicenseType, const ImmutableString&) {
                     if (!success) ++mine.failures;
                     ++mine.licences;
                   }));
      // Reached only after both calls have returned, which may take a token first.
      ++finished;
    });
  }
  // Answer the held token requests late, a few at a time, until every thread has its licence started.
  std::size_t released = 0;
  // A single release would not do, because further token requests can arrive and be held after it.
  // Joining before this loop could block for good on a thread that still waits for a token.
  while (finished.load() < kThreads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released += tokens.ReleaseHeld();
  }
  for (auto& thread : threads) thread.join();
  // Eight threads with two callbacks each make 16. The sum only tells when to go on; the checks
  // for each thread follow once the network is idle.
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    int done = 0;
    for (const Counts& c : counts) done += c.searches.load() + c.licences.load();
    return done >= 2 * kThreads;
  }));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::seconds(10)));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(counts[t].searches.load(), 1) << t;
    EXPECT_EQ(counts[t].licences.load(), 1) << t;
    EXPECT_EQ(counts[t].failures.load(), 0) << t;
  }
  // Sixteen requests, one search and one licence for each thread. Token requests go to the token
  // host and are not in this log.
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(2 * kThreads));
  // Shows that at least one token request was really held, without which the test would prove
  // nothing about late tokens.
  EXPECT_GE(released, 1u);
}

}  // namespace

namespace {

// The profile and the blocking licence request go to the connection's override host (on the setting's port);
// LicenseAsset keeps the host of the setting.
TEST_F(PictalLicenseTest, TheOverrideHostTakesTheProfileAndPurchaseButNotLicenseAsset) {
  server.Script("/Rest/Libraries/1/Member/Profile", {200, R"({"purchase_options":{"state":"ok","message":"m"}})"});
  server.Script("/Rest/Libraries/1/Content/License", {200, LicenseBody("9", "Standard")});
  const std::string settingHost = server.URL().substr(std::string("https://").size());
  // Keeps the port, from the last colon on, and changes only the host: a setting that ends in
  // ":5000" gives "localhost:5000". The override itself is given without a port.
  const std::string overrideHost = "localhost" + settingHost.substr(settingHost.rfind(':'));
  connection->mAuthorityOverrideProduction = ImmutableString("localhost");

  PictalAssetLicenseInfo info;
  GetPictalAssetLicenseInfo(U16("9"), connection, info);
  EXPECT_EQ(S(info.mMessage), "m");
  LicenseResponse response;
  EXPECT_TRUE(PurchaseLicense(U16("9"), U8("tok"), connection, response));
  const auto outcome = std::make_shared<Outcome>();
  LicenseAsset(U16("9"), LicenseType::kStandard, connection, Recorder(outcome));
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    const std::lock_guard lock(outcome->mutex);
    return outcome->calls > 0;
  }));
  EXPECT_TRUE(outcome->success);

  // Each call has ended before the next one starts, so the log is in call order: profile, blocking
  // purchase, LicenseAsset.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/Rest/Libraries/1/Member/Profile");
  EXPECT_EQ(requests[0].Header("host"), overrideHost);
  EXPECT_EQ(requests[1].target, "/Rest/Libraries/1/Content/License?content_id=9");
  EXPECT_EQ(requests[1].Header("host"), overrideHost);
  EXPECT_EQ(requests[2].target, "/Rest/Libraries/1/Content/License?content_id=9");
  // The purchase and LicenseAsset send the same target, so the Host header is what tells them
  // apart.
  EXPECT_EQ(requests[2].Header("host"), settingHost);
}

}  // namespace
