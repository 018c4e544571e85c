/*
 * Drives the search, license, purchase and license info calls through five kinds of bad answer,
 * then scans all that was written meanwhile. Each confidential value carries a marker text, and
 * each query a known word or parameter name. The captures are opened before the first call and
 * read only after the callbacks have come and the network is idle. Everything joins traces, log
 * records and assertions into one string, in which the markers must be absent and the failure
 * reports present.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Log.h>
#include <zorvcore/Strings.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Requests.h>

#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/pictal/License.h"
#include "zorvappsupport/pictal/Search.h"

// Every failure path of the client, traced on every channel, logged and asserting: no token, client secret,
// API key or cookie shows in any of it, nor the query of a URL.
namespace {

using namespace zorvappsupport::pictal;
using zorvcore::ImmutableString;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
zorvcore::UTF16String U16(const std::string& text) { return zorvcore::UTF8to16(U8(text)); }
std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

// The first four must stay equal to the values set up in the test; changing one side alone would
// make the scan look for something never used and pass for nothing. The last two are header words,
// so even a header line with its value removed would be noticed.
const char* const kSecrets[] = {"secret-Q1", "apikey-Q2", "bearer-Q3", "cookie-Q4", "Bearer", "Set-Cookie"};
// Texts that only a query carries.
const char* const kQueryTexts[] = {"content_id=", "locale=", "search_parameters", "result_columns", "words-Q5"};

// Takes the strings among the values of a record and skips other types, which could not hold a
// marker. Line breaks keep separate entries from joining into a false match.
std::string Everything(const zorvcore::debug::ScTraceCapture& traces, const zorvcore::logging::ScLogCapture& logs,
                       const zorvcore::debug::ScAssertCapture& asserts) {
  std::string text = traces.Text();
  for (const auto& record : logs.Records()) {
    text += "\n" + record->message;
    for (std::size_t i = 0; i < record->ValueCount(); ++i) {
      if (const auto* value = std::get_if<UTF8String>(&record->values[i].value)) text += "\n" + S(*value);
    }
  }
  for (const auto& report : asserts.Reports()) text += "\n" + report.condition + "\n" + S(report.message) + "\n" + report.details;
  return text;
}

TEST(PictalSecrets, NoFailurePathShowsASecretOrAQuery) {
  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server{{.tls = true}};
  zorvcore::debug::ScDebugEntry apiHost("pictal.api.host.production", server.URL().substr(std::string("https://").size()));
  // Each call to the token host yields another token, such as bearer-Q3-1, but all share the
  // prefix that the scan looks for.
  zorvtest::TokenHost tokens([](std::size_t call, bool) {
    return zorvtest::TokenHost::Answer(200, zorvtest::TokenAnswer("bearer-Q3-" + std::to_string(call)));
  });
  auto connection = std::make_shared<ClientPictalConnection>();
  connection->mProduct = ImmutableString("product");
  // A fresh id, so that a token cached earlier in the process is not used in place of a marked
  // one.
  connection->mClientIDProduction =
      ImmutableString("secrets-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String()));
  connection->mClientSecretProduction = ImmutableString("secret-Q1");
  connection->mAPIKeyProduction = ImmutableString("apikey-Q2");

  // Sent with every answer below, so response headers are put to the test as well as request
  // headers.
  const std::vector<std::pair<std::string, std::string>> cookie{{"Set-Cookie", "sid=cookie-Q4; Secure"}};
  struct Case {
    const char* what;
    zorvtest::Answer answer;
  } cases[] = {
      {"500", {500, "failed", "application/json", cookie}},
      {"401", {401, R"({"error":"expired"})", "application/json", cookie}},
      {"not JSON", {200, "<html>", "text/html", cookie}},
      {"wrong types", {200, R"({"nb_results":"1","files":{},"contents":[1],"purchase_options":[]})", "application/json", cookie}},
      {"unreadable values", {200, R"({"nb_results":1,"files":[{"id":1,"is_licensed":"bogus"}],"contents":{"x":{}}})",
                             "application/json", cookie}},
  };
  // All channels, so traces from the network layer are scanned along with those of this client.
  zorvcore::debug::ScTraceLevel everyChannel("*", 9);
  zorvcore::debug::ScTraceCapture traces;
  zorvcore::logging::ScLogCapture logs;
  zorvcore::debug::ScAssertCapture asserts;
  std::size_t ended = 0;
  std::mutex mutex;
  for (const Case& c : cases) {
    // Each body is served on all three paths, which is why one answer mixes the members of search,
    // license and profile pages.
    for (const char* path : {"/Rest/Media/1/Search/Files", "/Rest/Libraries/1/Content/License",
                             "/Rest/Libraries/1/Member/Profile"}) {
      server.Script(path, c.answer);
    }
    search::Search({U16("words-Q5")}, {}, {}, connection, 0, 1,
                   std::make_shared<search::SearchCallback>([&](search::Error, const search::Results&) {
                     const std::lock_guard lock(mutex);
                     ++ended;
                   }));
    LicenseAsset(U16("7"), LicenseType::kExtended, connection,
                 std::make_shared<LicenseCallback>([&](bool, LicenseType, const ImmutableString&) {
                   const std::lock_guard lock(mutex);
                   ++ended;
                 }));
    // This call and the next take a reference to fill instead of a callback, so they do not add to
    // ended. What they return is ignored; only what they write to traces, logs and assertions
    // matters.
    LicenseResponse response;
    PurchaseLicense(U16("7"), U8("bearer-Q3-x"), connection, response);
    PictalAssetLicenseInfo info;
    GetPictalAssetLicenseInfo(U16("7"), connection, info);
  }
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    const std::lock_guard lock(mutex);
    // Two callbacks per case, from Search and LicenseAsset: 10 for the five cases.
    return ended == 2 * std::size(cases);
  }));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::seconds(10)));
  // Four calls per case make 20 requests. Fewer would mean that some path was never exercised, and
  // more that something was retried.
  ASSERT_EQ(server.Requests().size(), 4 * std::size(cases));
  // Every request carried the secrets, so they could have leaked.
  EXPECT_EQ(server.Requests()[0].Header("x-api-key"), "apikey-Q2");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // number of the token is left open.
  EXPECT_EQ(server.Requests()[0].Header("authorization").rfind("Bearer bearer-Q3", 0), 0u);

  const std::string text = Everything(traces, logs, asserts);
  // The failures were reported: search records, its traces and the readers' assertions.
  EXPECT_GE(logs.Count(), std::size(cases) - 1);  // the last search reads, with assertions
  EXPECT_NE(text.find("Pictal search HTTP GET failed"), std::string::npos);
  // Paths may appear in the output; it is the query behind them that must not.
  EXPECT_NE(text.find("/Rest/Media/1/Search/Files"), std::string::npos);
  EXPECT_NE(text.find("/Rest/Libraries/1/Content/License"), std::string::npos);  // zorvnet's request traces
  // Comes from the "bogus" license in the last case, and shows that assertions are part of the
  // scanned text.
  EXPECT_NE(text.find("Unrecognized license string"), std::string::npos);
  for (const char* secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  for (const char* query : kQueryTexts) {
    const std::size_t at = text.find(query);
    // On failure prints up to 400 characters around the match, starting 300 before it. A match at
    // 120 starts from 0 instead, since 120 - 300 would wrap round in an unsigned type.
    EXPECT_EQ(at, std::string::npos) << query << ": " << text.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 400);
  }
}

}  // namespace
