/*
 * Runs real searches against a local TLS server and a token host, and checks the requests sent,
 * the callbacks received and what is logged or traced. The fixture points the production and
 * staging host settings at the same server, so keys and gallery ids tell the two environments
 * apart. Run starts a search and waits for its callback, which fills a shared Outcome; tests that
 * need other callbacks call Search directly. A test scripts the server's answer first, then
 * searches, then reads the recorded requests. Where a test must prove that nothing more happens,
 * it waits for the network to go idle before counting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Locale.h>
#include <zorvcore/Strings.h>

#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Requests.h>

#include "zorvappsupport/pictal/Search.h"

namespace {

using namespace zorvappsupport::pictal;
using namespace zorvappsupport::pictal::search;
using zorvcore::ImmutableString;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
zorvcore::UTF16String U16(const std::string& text) { return zorvcore::UTF8to16(U8(text)); }
std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

// The columns a search asks for whatever the caller passes. Columns of the caller follow these and
// are not merged with them, so title can appear twice in one query.
const std::string kDefaultColumns =
    "&result_columns[]=nb_results&result_columns[]=id&result_columns[]=pictal_id&result_columns[]=title"
    "&result_columns[]=premium_level_id&result_columns[]=is_licensed";

// Written by the callback and polled by the test, hence the mutex. Counting calls instead of
// setting a flag lets a test notice a callback that ran twice.
struct Outcome {
  std::mutex mutex;
  int calls = 0;
  Error error = Error::kNoError;
  Results results;
};

// Members are built in the order of their declaration, and later ones use earlier ones: the server
// must exist before host is cut from its URL, and host before the two debug entries that publish
// it. Moving them would hand an unbuilt string to the entries.
class PictalSearchTest : public ::testing::Test {
 protected:
  PictalSearchTest() : apiHost("pictal.api.host.production", host), stageHost("pictal.api.host.staging", host) {
    connection->mProduct = ImmutableString("prod");
    connection->mClientIDProduction = ImmutableString(clientID);
    connection->mClientIDStaging = ImmutableString(clientID + "-s");
    connection->mAPIKeyProduction = ImmutableString("key");
    connection->mAPIKeyStaging = ImmutableString("key-s");
    // The space is deliberate: the query test expects it as g%20prod.
    connection->mGalleryIDProduction = U8("g prod");
    connection->mGalleryIDStaging = U8("g-stage");
  }

  // Starts one search and returns its outcome once a callback has come or the wait has run out.
  // The lambda owns a share of the outcome, so a callback later than the wait still writes to a
  // live object. After a timeout the outcome has zero calls but still says kNoError, so the failed
  // expectation in here is what reveals it.
  std::shared_ptr<Outcome> Run(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
                               const std::vector<UTF8String>& columns, int offset, int limit,
                               std::chrono::milliseconds wait = zorvtest::kWaitLimit) {
    auto outcome = std::make_shared<Outcome>();
    Search(keywords, filters, columns, connection, offset, limit,
           std::make_shared<SearchCallback>([outcome](Error error, const Results& results) {
             const std::lock_guard lock(outcome->mutex);
             ++outcome->calls;
             outcome->error = error;
             outcome->results = results;
           }));
    // An EXPECT, since an ASSERT macro returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(zorvtest::WaitUntil(
        [&] {
          const std::lock_guard lock(outcome->mutex);
          return outcome->calls > 0;
        },
        zorvtest::Pump::kNo, wait));
    return outcome;
  }

  // The expected locale value of a query, taken from the current application language and encoded
  // for a URL.
  std::string Lang() const {
    return S(URLEncode(zorvcore::UTF16to8(zorvcore::Locale::ApplicationLanguage())));
  }

  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server{{.tls = true}};
  // Drops the scheme and keeps the host name with its port, the form the host settings take here.
  std::string host = server.URL().substr(std::string("https://").size());
  zorvcore::debug::ScDebugEntry apiHost;
  zorvcore::debug::ScDebugEntry stageHost;
  zorvtest::TokenHost tokens;
  // Unique to each fixture, so a token cached under the client id of another test is not picked
  // up.
  std::string clientID = "search-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String());
  std::shared_ptr<ClientPictalConnection> connection = std::make_shared<ClientPictalConnection>();
};

// Compares whole request targets, so the order of parameters counts as well: locale, limit,
// offset, then product and gallery when there is no usable keyword, then filters, words and
// columns. Empty keywords are dropped with an assertion each: "cat", "", "dog" gives cat%20dog and
// one assertion. A list holding only "" counts as no keywords and falls back to the gallery.
// Filters are not dropped when empty; a pair of empty strings shows up as a bare "=".
TEST_F(PictalSearchTest, TheQueriesAreExact) {
  server.Script("/Rest/Media/1/Search/Files", {200, R"({"nb_results":0,"files":[]})"});
  // The gallery cases expect this after prod%2F, the encoded form of "prod/".
  const std::string version = S(URLEncode(zorvcore::UTF16to8(zorvcore::config::GetClientVersion())));
  struct Case {
    const char* what;
    bool staging;
    std::vector<zorvcore::UTF16String> keywords;
    SearchFilters filters;
    std::vector<UTF8String> columns;
    int offset, limit;
    std::string query;
    // The number of empty keywords in the case.
    std::size_t asserts;
  } cases[] = {
      {"red car", false, {U16("red"), U16("car")}, {}, {}, 0, 20,
       "search_parameters[limit]=20&search_parameters[offset]=0&search_parameters[words]=red%20car" + kDefaultColumns, 0},
      {"negative limit", false, {U16("x")}, {}, {}, 7, -1,
       "search_parameters[limit]=-1&search_parameters[offset]=7&search_parameters[words]=x" + kDefaultColumns, 0},
      {"gallery", false, {}, {}, {}, 0, 5,
       "search_parameters[limit]=5&search_parameters[offset]=0&product=prod%2F" + version +
           "&search_parameters[gallery_id]=g%20prod" + kDefaultColumns, 0},
      {"staging gallery", true, {U16("")}, {}, {}, 0, 5,
       "search_parameters[limit]=5&search_parameters[offset]=0&product=prod%2F" + version +
           "&search_parameters[gallery_id]=g-stage" + kDefaultColumns, 1},
      {"filters and columns", false, {U16("cat"), U16(""), U16("dog")},
       {{kSearchParameter_SortingOrder, kSortingOrder_Popularity}, {U8(""), U8("")}, {kSearchParameter_PlombSource, kPlombSource}},
       {kResultColumn_Title, kResultColumn_Width}, 1, 2,
       "search_parameters[limit]=2&search_parameters[offset]=1&search_parameters[order]=popularity&=&"
       "search_parameters[filters][plomb_source][]=qegraphic&search_parameters[words]=cat%20dog" + kDefaultColumns +
           "&result_columns[]=title&result_columns[]=width", 1},
  };
  for (const Case& c : cases) {
    const bool previous = zorvappsupport::cloudservice::GetIsStagingEnvironment();
    zorvappsupport::cloudservice::SetIsStagingEnvironment(c.staging);
    zorvcore::debug::ScAssertCapture capture;
    const auto outcome = Run(c.keywords, c.filters, c.columns, c.offset, c.limit);
    // Put back only after Run has waited for the callback, so the whole search sees one
    // environment. The checks below do not depend on the flag, and no early return lies between
    // setting and restoring it.
    zorvappsupport::cloudservice::SetIsStagingEnvironment(previous);
    EXPECT_EQ(outcome->error, Error::kNoError) << c.what;
    const auto request = server.Requests().back();
    EXPECT_EQ(request.target, "/Rest/Media/1/Search/Files?locale=" + Lang() + "&" + c.query) << c.what;
    EXPECT_EQ(request.Header("x-api-key"), c.staging ? "key-s" : "key") << c.what;
    // The results carry the complete URL of the request, query included.
    EXPECT_EQ(outcome->results.mRequestURL.AsStringView(), server.URL(request.target)) << c.what;
    EXPECT_EQ(capture.Count(), c.asserts) << c.what;
    if (c.asserts) {
      EXPECT_TRUE(capture.Contains("Search keyword empty!")) << c.what;
    }
  }
}

// Only status 200 leads on to parsing. Any other status listed here is kHTTPFailed, even 201 with
// a perfectly readable page, and so is a dropped connection. A 200 whose body cannot be read as
// results is kParseFailed.
TEST_F(PictalSearchTest, EachFailureEndsOnceOnItsPath) {
  struct Case {
    const char* what;
    zorvtest::Answer answer;
    Error error;
  } cases[] = {
      {"hits", {200, R"({"nb_results":1,"files":[{"id":3,"pictal_id":"p","title":"t","premium_level_id":0,"is_licensed":""}]})"},
       Error::kNoError},
      {"204", {204, ""}, Error::kHTTPFailed},
      {"201", {201, R"({"nb_results":0,"files":[]})"}, Error::kHTTPFailed},
      {"500", {500, "oops"}, Error::kHTTPFailed},
      {"401", {401, "{}"}, Error::kHTTPFailed},
      {"422", {422, "{}"}, Error::kHTTPFailed},
      {"429", {429, "{}"}, Error::kHTTPFailed},
      {"503", {503, "{}"}, Error::kHTTPFailed},
      {"not JSON", {200, "<html>"}, Error::kParseFailed},
      {"no files", {200, R"({"nb_results":1})"}, Error::kParseFailed},
      {"no nb_results", {200, R"({"files":[]})"}, Error::kParseFailed},
      {"hit without id", {200, R"({"nb_results":1,"files":[{"title":"t"}]})"}, Error::kParseFailed},
      {"dropped", zorvtest::Answer{.status = 200, .body = R"({"nb_results":0,"files":[]})", .drop = true},
       Error::kHTTPFailed},
  };
  for (const Case& c : cases) {
    server.Script("/Rest/Media/1/Search/Files", c.answer);
    zorvcore::debug::ScAssertCapture capture;
    // Taken before the search because the server's list grows over all cases; only the difference
    // belongs to this one.
    const std::size_t before = server.Requests().size();
    const auto outcome = Run({U16("a")}, {}, {}, 0, 10);
    EXPECT_EQ(outcome->error, c.error) << c.what;
    // One request per search: answers such as 429 and 503 are not retried.
    EXPECT_EQ(server.Requests().size(), before + 1) << c.what;
    const std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->calls, 1) << c.what;
    // The one successful case holds a single hit; failures must hand over an empty list.
    EXPECT_EQ(outcome->results.mFiles.size(), c.error == Error::kNoError ? 1u : 0u) << c.what;
    // Set for failures too, since the request had been built by then.
    EXPECT_FALSE(outcome->results.mRequestURL.empty()) << c.what;
  }
}

TEST_F(PictalSearchTest, NoHostOrNoTokenSendsNothing) {
  {
    // Hides the fixture's host setting within this block only. The search after the block
    // therefore has a host again and fails for its null connection alone.
    zorvcore::debug::ScDebugEntry unset("pictal.api.host.production", std::nullopt);
    zorvcore::debug::ScAssertCapture capture;
    EXPECT_EQ(Run({U16("a")}, {}, {}, 0, 1)->error, Error::kRequestNotStarted);
    // The assertion has to name the setting that is missing.
    EXPECT_TRUE(capture.Contains("pictal.api.host.production"));
  }
  connection.reset();
  EXPECT_EQ(Run({U16("a")}, {}, {}, 0, 1)->error, Error::kAccessTokenFailed);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace

namespace {

// std::get throws if the value holds another type, so callers test for UTF8String first.
std::string Text(const zorvcore::logging::LogValue& value) {
  return S(std::get<UTF8String>(value));
}

// The 500 case sends 2001 bytes ending in a control character, and a request id with a line break
// in it. Logged strings must come out shortened and without control characters, while the trace
// must show the failure but neither the words searched for nor any credential.
TEST_F(PictalSearchTest, FailuresAreLoggedAndTracedWithoutQueriesOrSecrets) {
  struct Case {
    const char* what;
    zorvtest::Answer answer;
    std::string message;
  } cases[] = {
      {"500", {500, std::string(2000, 'x') + "\x01", "application/json", {{"X-Request-Id", "rid\n1"}}},
       "Pictal search HTTP GET failed"},
      {"not JSON", {200, "<html>"}, "Pictal search results failed to parse"},
  };
  for (const Case& c : cases) {
    server.Script("/Rest/Media/1/Search/Files", c.answer);
    // The level and the captures must be in place before the search starts, or its output would be
    // missed.
    zorvcore::debug::ScTraceLevel level("zorvappsupport.pictal.search", 5);
    zorvcore::debug::ScTraceCapture traces;
    zorvcore::logging::ScLogCapture logs;
    zorvcore::debug::ScAssertCapture asserts;
    Run({U16("secret words")}, {}, {}, 0, 10);
    // Run only waits for the callback. The record is awaited separately, so the test does not
    // depend on which of the two comes first.
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return logs.Count() > 0; })) << c.what;
    const auto record = logs.Records().back();
    EXPECT_EQ(record->message, c.message);
    EXPECT_EQ(record->channel, "zorvappsupport.pictal.search");
    EXPECT_EQ(record->level, 4);
    const std::string trace = traces.Text("zorvappsupport.pictal.search");
    EXPECT_NE(trace.find(c.message), std::string::npos) << c.what;
    EXPECT_EQ(trace.substr(trace.size() - 2), "\r\n") << c.what;
    // "secret" is part of the keyword and stands for the query, "token-" begins the tokens handed
    // out by the token host, and "key" is the API key of the fixture.
    for (const char* secret : {"secret", "Bearer", "token-", "key"}) {
      EXPECT_EQ(trace.find(secret), std::string::npos) << c.what << secret;
    }
    for (std::size_t i = 0; i < record->ValueCount(); ++i) {
      if (std::holds_alternative<UTF8String>(record->values[i].value)) {
        const std::string text = Text(record->values[i].value);
        EXPECT_EQ(text.find("secret"), std::string::npos) << c.what;
        EXPECT_LE(text.size(), 1024u + 3u) << c.what;
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would otherwise be
        // negative and fail the check.
        for (char ch : text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.what;
      }
    }
  }
}

// A callback object without a target and a null pointer are both accepted. The requests still go
// out, but their failures leave no log record.
TEST_F(PictalSearchTest, AnEmptyCallbackLogsNothing) {
  server.Script("/Rest/Media/1/Search/Files", {500, "{}"});
  zorvcore::logging::ScLogCapture logs;
  Search({U16("a")}, {}, {}, connection, 0, 1, std::make_shared<SearchCallback>());
  Search({U16("a")}, {}, {}, connection, 0, 1, nullptr);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return server.Requests().size() == 2; }));
  // A request seen by the server may not have been answered yet. Without this wait, zero records
  // could just mean that the failure had not been handled so far.
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(logs.Count(), 0u);
}

}  // namespace

namespace {

// All threads share one connection, so they may ask for its token at the same moment. The
// callbacks hold references to the counters on this stack, which therefore have to outlive them.
TEST_F(PictalSearchTest, EightThreadsSearchingAtOnceEachGetOneCallback) {
  server.Script("/Rest/Media/1/Search/Files", {200, R"({"nb_results":0,"files":[]})"});
  constexpr int kThreads = 8;
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      Search({U16("a")}, {}, {}, connection, 0, 1, std::make_shared<SearchCallback>([&](Error error, const Results&) {
               // Counted before calls, so that once calls reaches 8 every error among them is
               // already included.
               if (error != Error::kNoError) ++wrong;
               ++calls;
             }));
    });
  }
  // Joining proves only that the Search calls returned; the callbacks are awaited next.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return calls.load() >= kThreads; }));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::seconds(10)));
  // Checked again after the network is idle, because the wait above accepts 8 or more and a second
  // callback could arrive late.
  EXPECT_EQ(calls.load(), kThreads);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kThreads));
}

}  // namespace

namespace {

// Each case searches three times: with a null callback, with an empty one and with a real one. All
// three must leave the same trace line, so the expected text is that line three times over. Unlike
// a failed answer, a failed start is traced even when nobody is listening.
TEST_F(PictalSearchTest, StartFailuresAreTracedWithOrWithoutACallback) {
  struct Case {
    const char* what;
    bool connection;
    bool host;
    bool emptyToken;
    std::string trace;
    Error error;
  } cases[] = {
      {"no connection", false, true, false, "Search failed to start request for access token\r\n",
       Error::kAccessTokenFailed},
      {"no host", true, false, false, "SearchFiles HTTP GET failed to start \r\n", Error::kRequestNotStarted},
      {"empty token", true, true, true, "Search failed to fetch an access token\r\n", Error::kAccessTokenFailed},
  };
  for (const Case& c : cases) {
    // Set in each case, so the host is either the local server or explicitly absent.
    zorvcore::debug::ScDebugEntry unset("pictal.api.host.production",
                                        c.host ? std::optional<std::string>(host) : std::nullopt);
    // An immediate failure from the token host lets this case finish inside Search, as the checks
    // on calls below require.
    if (c.emptyToken) tokens.AnswerAtOnce(500, "{}");
    // A client id of its own, so that no token cached by another case is served.
    connection->mClientIDProduction = ImmutableString(clientID + c.what);
    const auto used = c.connection ? connection : nullptr;
    zorvcore::debug::ScAssertCapture capture;
    zorvcore::debug::ScTraceLevel level("zorvappsupport.pictal.search", 5);
    zorvcore::debug::ScTraceCapture traces;
    Search({U16("a")}, {}, {}, used, 0, 1, nullptr);
    Search({U16("a")}, {}, {}, used, 0, 1, std::make_shared<SearchCallback>());
    auto outcome = std::make_shared<Outcome>();
    Search({U16("a")}, {}, {}, used, 0, 1, std::make_shared<SearchCallback>([outcome](Error error, const Results& r) {
             const std::lock_guard lock(outcome->mutex);
             ++outcome->calls;
             outcome->error = error;
             outcome->results = r;
           }));
    // Each of these ends on the calling thread, before Search returns.
    EXPECT_EQ(outcome->calls, 1) << c.what;
    EXPECT_EQ(outcome->error, c.error) << c.what;
    // No request was built, so there is no URL to report.
    EXPECT_TRUE(outcome->results.mRequestURL.empty()) << c.what;
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return traces.Count() >= 3; })) << c.what;
    EXPECT_EQ(traces.Text("zorvappsupport.pictal.search"), c.trace + c.trace + c.trace) << c.what;
  }
  // None of the nine searches may have reached the search server.
  EXPECT_TRUE(server.Requests().empty());
}

// The search that gets the 401 fails and is not repeated, but token-1 is given up. The next search
// fetches token-2, and the third one reuses it, which shows that a success leaves the cached token
// alone.
TEST_F(PictalSearchTest, A401MakesTheNextSearchUseAFreshToken) {
  server.Script("/Rest/Media/1/Search/Files", {401, R"({"error":"expired"})"});
  EXPECT_EQ(Run({U16("a")}, {}, {}, 0, 1)->error, Error::kHTTPFailed);
  server.Script("/Rest/Media/1/Search/Files", {200, R"({"nb_results":0,"files":[]})"});
  EXPECT_EQ(Run({U16("a")}, {}, {}, 0, 1)->error, Error::kNoError);
  EXPECT_EQ(Run({U16("a")}, {}, {}, 0, 1)->error, Error::kNoError);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer token-2");
  EXPECT_EQ(requests[2].Header("authorization"), "Bearer token-2");
}

// The body is an unfinished string of 32 * 2^20 bytes. Read to its end it would be a parse error,
// so kHTTPFailed shows that the transfer was cut off before parsing.
TEST_F(PictalSearchTest, A32MiBPageThatNeverClosesFailsOnce) {
  std::string body = R"({"nb_results":1,"files":[{"id":1,"pictal_id":")";
  body.append(32u << 20, 'p');
  server.Script("/Rest/Media/1/Search/Files", {200, body});
  zorvcore::debug::ScAssertCapture capture;
  zorvcore::logging::ScLogCapture logs;
  const auto outcome = Run({U16("a")}, {}, {}, 0, 1, zorvtest::kLargeAnswerWaitLimit);
  // Lets a second callback, request or record show itself before the counts below are taken.
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::seconds(30)));
  const std::lock_guard lock(outcome->mutex);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->error, Error::kHTTPFailed);  // not read past 4 MiB: a transport failure
  EXPECT_TRUE(outcome->results.mFiles.empty());
  EXPECT_EQ(server.Requests().size(), 1u);
  ASSERT_EQ(logs.Count(), 1u);
  // The record holds the head of the payload only.
  for (std::size_t i = 0; i < logs.Records()[0]->ValueCount(); ++i) {
    const auto& value = logs.Records()[0]->values[i].value;
    if (std::holds_alternative<UTF8String>(value)) {
      EXPECT_LE(std::get<UTF8String>(value).size(), 1024u + 3u);
    }
  }
}

}  // namespace

namespace {

// The host override of the connection sends the search to another authority (here "localhost", which the
// local certificate names) on the port of the host setting; the language is the client identity's.
TEST_F(PictalSearchTest, TheRedCarQueryGoesToTheOverrideHostInTheFixedLanguage) {
  server.Script("/Rest/Media/1/Search/Files", {200, R"({"nb_results":0,"files":[]})"});
  // Copies the current identity so that only the language changes; the scoped object applies it
  // for the rest of the test.
  zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
  identity.applicationLanguage = zorvcore::UTF8to16(U8("fr_CA"));
  const zorvcore::config::ScClientIdentity language(identity);
  // Keeps the colon, so it can be appended directly to "localhost".
  const std::string port = host.substr(host.rfind(':'));
  struct Case {
    const char* what;
    std::string authorityOverride;
    std::string expectedHost;
  } cases[] = {
      {"setting", "", host},
      {"override", "localhost", "localhost" + port},
  };
  for (const Case& c : cases) {
    // An empty override means that the host setting is used.
    connection->mAuthorityOverrideProduction = ImmutableString(c.authorityOverride);
    // Set although the test runs against production: had the staging override been chosen, the
    // Host header would not match.
    connection->mAuthorityOverrideStaging = ImmutableString("staging-only.test");
    const auto outcome = Run({U16("red"), U16("car")}, {}, {}, 40, 20);
    EXPECT_EQ(outcome->error, Error::kNoError) << c.what;
    const auto request = server.Requests().back();
    const std::string target =
        "/Rest/Media/1/Search/Files?locale=fr_CA&search_parameters[limit]=20&search_parameters[offset]=40"
        "&search_parameters[words]=red%20car" + kDefaultColumns;
    EXPECT_EQ(request.target, target) << c.what;
    EXPECT_EQ(request.Header("host"), c.expectedHost) << c.what;
    // The reported URL must name the host that was really contacted, not the one in the setting.
    EXPECT_EQ(outcome->results.mRequestURL.AsStringView(), "https://" + c.expectedHost + target) << c.what;
  }
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
