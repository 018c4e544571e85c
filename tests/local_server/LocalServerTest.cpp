// The tests' local server against a plain libcurl client: script lines, the request log, held, delayed and
// dropped answers, TLS on more than one loopback address, and keep-alive.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "LocalServer.h"
#include "WaitUntil.h"

namespace {

using zorvtest::Answer;
using zorvtest::LocalServer;

// Set up before any test starts a thread.
const CURLcode kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT);

// The status stays 0 when no answer arrived. Names and values of the headers are both lowered, so
// expected header text must be lower case; the body is left as it came.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // as received, lower case
};

struct FetchOptions {
  std::string method = "GET";
  std::string body{};
  std::vector<std::string> headers{};
  std::string caFile{};
  long timeoutMS = 20000;
  // Called with the body received so far, from inside the transfer.
  std::function<void(const std::string&)> onData{};
  // The transfer is abandoned once more body than this arrived (0: no limit).
  std::size_t maxBody = 0;
};

// libcurl takes any return value other than the number of bytes offered as a failure, so the full
// count goes back.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The piece is appended first, then shown to onData, then measured. Going over maxBody returns 0,
// which ends the transfer with CURLE_WRITE_ERROR, and the piece that crossed the limit stays in
// the body.
size_t AppendAndTell(char* data, size_t size, size_t count, void* context) {
  auto* pair = static_cast<std::pair<std::string*, const FetchOptions*>*>(context);
  pair->first->append(data, size * count);
  if (pair->second->onData) pair->second->onData(*pair->first);
  if (pair->second->maxBody > 0 && pair->first->size() > pair->second->maxBody) return 0;
  return size * count;
}

// One transfer on `handle` (a fresh handle when null).
Fetched Fetch(const std::string& url, const FetchOptions& options = {}, CURL* handle = nullptr) {
  // A handle passed in keeps its connection between calls, which the keep-alive test relies on.
  // Its owner cleans it up; only a handle made here is cleaned up below.
  CURL* curl = handle ? handle : curl_easy_init();
  Fetched fetched;
  // libcurl keeps just the address of this pair, so it and the two objects it points to must live
  // until the transfer has ended.
  std::pair<std::string*, const FetchOptions*> sink{&fetched.body, &options};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Null gives the method back to libcurl: GET by default, HEAD through CURLOPT_NOBODY. It also
  // clears the method a reused handle had from an earlier call.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method == "GET" || options.method == "HEAD" ? nullptr : options.method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, options.method == "HEAD" ? 1L : 0L);
  // libcurl does not copy these bytes, so options.body must outlive the transfer. The length is
  // taken from the terminating zero.
  if (!options.body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
  curl_slist* headers = nullptr;
  // The list holds copies of the strings but is itself still in use during the transfer, so it is
  // freed only afterwards.
  for (const auto& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendAndTell);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMS);
  // Trust comes from options.caFile alone. Without it both certificate settings are null, and the
  // TLS test expects verification to fail.
  curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.empty() ? nullptr : options.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  fetched.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_slist_free_all(headers);
  if (!handle) curl_easy_cleanup(curl);
  // tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char.
  for (char& c : fetched.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fetched;
}

// A script line for a method goes before the line for any method: on /both, POST gets 202 while
// GET and DELETE get 200. A path without a line gets 404.
TEST(LocalServer, AnswersFromTheScriptLineOfTheMethodAndPath) {
  ASSERT_EQ(kCurlReady, CURLE_OK);
  LocalServer server;
  server.Script("/any", Answer{201, "for all", "text/plain", {{"X-One", "1"}}});
  server.Script("/both", Answer{200, "any method"});
  server.Script("POST", "/both", Answer{202, "post only"});
  server.Script("/empty", Answer{204, "", "text/plain"});
  // A function in place of an Answer builds the reply from the logged request, so PATCH with the
  // body "sent" comes back as "PATCH sent".
  server.Script("/echo", [](const zorvtest::RecordedRequest& request) {
    return Answer{200, request.method + " " + request.body, "text/plain"};
  });
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string body;
    std::string header;  // expected among the headers, lower case
  };
  const std::vector<Case> cases = {
      {"GET", "/any", 201, "for all", "x-one: 1"},
      {"PUT", "/any", 201, "for all", "content-type: text/plain"},
      {"HEAD", "/any", 201, "", "x-one: 1"},
      {"GET", "/both", 200, "any method", "content-type: application/json"},
      {"POST", "/both", 202, "post only", "x-test-server: yes"},
      {"DELETE", "/both", 200, "any method", "x-test-server: yes"},
      {"GET", "/empty", 204, "", "x-test-server: yes"},
      {"PATCH", "/echo", 200, "PATCH sent", "x-test-server: yes"},
      {"GET", "/nowhere", 404, "not scripted", "x-test-server: yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Methods that carry a body send one: the server reads a body without a length until the connection ends.
    const bool withBody = c.method == "PUT" || c.method == "POST" || c.method == "PATCH";
    const Fetched fetched = Fetch(server.URL(c.path), {.method = c.method, .body = withBody ? "sent" : ""});
    ASSERT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.body, c.body);
    // The line end is part of the search, so that "x-one: 1" would not match a header "x-one: 12".
    EXPECT_NE(fetched.headers.find(c.header + "\r\n"), std::string::npos) << fetched.headers;
  }
  // An empty body goes without a content type.
  EXPECT_EQ(Fetch(server.URL("/empty")).headers.find("content-type"), std::string::npos);
}

// The target stays as it was sent, while params holds the decoded fields of the query and the form
// body together. Header ignores case and gives the first of repeated headers, or an empty string
// when there is none.
TEST(LocalServer, LogsMethodRawTargetHeadersBodyAndFields) {
  LocalServer server;
  server.Script("/form", Answer{200, "{}"});
  const Fetched fetched =
      Fetch(server.URL("/form?q=a%20b&q=c"), {.method = "POST",
                                              .body = "name=x%26y&empty=",
                                              .headers = {"Content-Type: application/x-www-form-urlencoded",
                                                          "X-Twice: 1", "X-Twice: 2"}});
  ASSERT_EQ(fetched.code, CURLE_OK);
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/form?q=a%20b&q=c");
  EXPECT_EQ(request.path, "/form");
  EXPECT_EQ(request.body, "name=x%26y&empty=");
  EXPECT_TRUE(request.bodyRead);
  EXPECT_EQ(request.Header("X-TWICE"), "1");
  EXPECT_EQ(request.headers.count("x-twice"), 2u);
  EXPECT_EQ(request.Header("x-absent"), "");
  // Splitting comes before decoding: "name=x%26y" is one field with the value "x&y". Equal keys
  // keep their order in a multimap, so "a b" must come before "c".
  const std::multimap<std::string, std::string> fields = {{"q", "a b"}, {"q", "c"}, {"name", "x&y"}, {"empty", ""}};
  EXPECT_EQ(request.params, fields);
}

TEST(LocalServer, HeldAnswersWaitForTheTestsRelease) {
  LocalServer server;
  server.Script("/held", Answer{.body = "late", .hold = Answer::Hold::kAnswer});
  std::atomic<bool> answered{false};
  auto first = std::async(std::launch::async, [&] {
    Fetched fetched = Fetch(server.URL("/held"));
    answered = true;
    return fetched;
  });
  // Without this wait the checks below could pass simply because the request had not reached the
  // server yet.
  ASSERT_TRUE(server.WaitForHeld(1));
  EXPECT_EQ(server.HeldCount(), 1u);
  EXPECT_FALSE(answered.load());
  server.Release();
  const Fetched fetched = first.get();
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.body, "late");
  EXPECT_EQ(server.HeldCount(), 0u);

  // A release lets go only what was held when it came: the next answer is held again, until the server goes.
  std::future<Fetched> second;
  {
    // This server goes at the end of the block while its answer is still held. The future is
    // declared outside, because the destructor of a future from std::async waits for its task, and
    // inside the block that would happen before the server lets the answer go.
    LocalServer again;
    again.Script("/held", Answer{.body = "late", .hold = Answer::Hold::kAnswer});
    again.Release();
    second = std::async(std::launch::async, [&] { return Fetch(again.URL("/held")); });
    ASSERT_TRUE(again.WaitForHeld(1));
  }
  EXPECT_EQ(second.get().body, "late");
}

TEST(LocalServer, HeldEndSendsTheBodyAtOnceAndEndsItOnRelease) {
  LocalServer server;
  server.Script("/trickle", Answer{.body = "first", .contentType = "text/plain", .hold = Answer::Hold::kEnd});
  // Set from inside the transfer as soon as the body so far is "first". A promise can be set once
  // only, so the flag keeps a second call away from it.
  std::promise<void> gotFirst;
  std::atomic<bool> told{false};
  auto transfer = std::async(std::launch::async, [&] {
    return Fetch(server.URL("/trickle"), {.onData = [&](const std::string& soFar) {
                   if (soFar == "first" && !told.exchange(true)) gotFirst.set_value();
                 }});
  });
  // The body must arrive before Release is called, which shows that only its end is held.
  ASSERT_EQ(gotFirst.get_future().wait_for(zorvtest::kWaitLimit), std::future_status::ready);
  ASSERT_TRUE(server.WaitForHeld(1));
  server.Release();
  const Fetched fetched = transfer.get();
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.body, "first");
  // In chunked coding the end of a body is a chunk of its own, so it can be kept back after all
  // the bytes are sent.
  EXPECT_NE(fetched.headers.find("transfer-encoding: chunked"), std::string::npos);
}

// The client sees status 200 and the bytes "part", but the connection closes before the announced
// length is reached, which libcurl reports as a partial file.
TEST(LocalServer, DroppedAnswerClosesShortOfWhatItPromised) {
  LocalServer server;
  server.Script("/drop", Answer{.body = "part", .drop = true});
  const Fetched fetched = Fetch(server.URL("/drop"));
  EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "part");
}

// For /cut the server applies the range: bytes 3 to 5, both included, of "0123456789" are "345".
// With ownRanges the request for byte 0 alone still gets all three bytes and the scripted
// Content-Range.
TEST(LocalServer, AnAnswerWithItsOwnRangesIsSentAsItStands) {
  LocalServer server;
  server.Script("/cut", Answer{.status = 200, .body = "0123456789"});
  server.Script("/own", Answer{.status = 206, .body = "345", .headers = {{"Content-Range", "bytes 3-5/10"}},
                               .ownRanges = true});
  const Fetched cut = Fetch(server.URL("/cut"), {.headers = {"Range: bytes=3-5"}});
  EXPECT_EQ(cut.body, "345");  // the server cuts the body itself, whatever the status
  const Fetched own = Fetch(server.URL("/own"), {.headers = {"Range: bytes=0-0"}});
  EXPECT_EQ(own.status, 206);
  EXPECT_EQ(own.body, "345");
  EXPECT_NE(own.headers.find("content-range: bytes 3-5/10"), std::string::npos);
}

TEST(LocalServer, HostileBodiesAreMadeAsTheyGoAndIgnoreTheRange) {
  LocalServer server;
  // The body text is repeated up to bodyBytes: 300001 bytes are 100000 times "abc" and one "a".
  // Offset 299997 is a multiple of 3, so the last four bytes read "abca".
  server.Script("/sized", Answer{.body = "abc", .bodyBytes = 3 * 100000 + 1});
  server.Script("/endless", Answer{.body = "xyz", .endless = true});
  server.Script("/drip", Answer{.body = "0123", .drip = std::chrono::milliseconds(20)});
  const Fetched sized = Fetch(server.URL("/sized"), {.headers = {"Range: bytes=0-0"}});
  EXPECT_EQ(sized.code, CURLE_OK);
  EXPECT_EQ(sized.status, 200);
  ASSERT_EQ(sized.body.size(), 300001u);
  EXPECT_EQ(sized.body.substr(299997), "abca");
  // An endless body goes on until the client lets go of it.
  const Fetched endless = Fetch(server.URL("/endless"), {.maxBody = 1u << 20});
  EXPECT_EQ(endless.code, CURLE_WRITE_ERROR);
  // The size is above the limit and not equal to it, because AppendAndTell keeps the piece that
  // crossed it.
  EXPECT_GT(endless.body.size(), 1u << 20);
  EXPECT_EQ(endless.body.substr(0, 6), "xyzxyz");
  EXPECT_NE(endless.headers.find("transfer-encoding: chunked"), std::string::npos);
  // A dripping body arrives a byte at a time.
  std::vector<std::size_t> steps;
  const Fetched drip = Fetch(server.URL("/drip"), {.onData = [&](const std::string& soFar) { steps.push_back(soFar.size()); }});
  EXPECT_EQ(drip.body, "0123");
  // Each size is the whole body so far, so steps of one show that no two bytes came together.
  EXPECT_EQ(steps, (std::vector<std::size_t>{1, 2, 3, 4}));
}

// Runs once plain and once with TLS. In both the client gives up after 300 ms with status 0, and
// the server has logged no request.
TEST(LocalServer, ASilentServerTakesConnectionsAndNeverAnswers) {
  for (const bool tls : {false, true}) {
    LocalServer server({.tls = tls, .silent = true});
    const std::string ca = zorvtest::LocalCertificate::Get().certificateFile.string();
    const Fetched fetched = Fetch(server.URL("/"), {.caFile = ca, .timeoutMS = 300});
    EXPECT_EQ(fetched.code, CURLE_OPERATION_TIMEDOUT) << tls;
    EXPECT_EQ(fetched.status, 0);
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST(LocalServer, DelayedAnswerOutlastsAShorterClientTimeout) {
  LocalServer server;
  server.Script("/late", Answer{.body = "{}", .delay = std::chrono::milliseconds(1500)});
  server.Script("/now", Answer{200, "{}"});
  EXPECT_EQ(Fetch(server.URL("/late"), {.timeoutMS = 200}).code, CURLE_OPERATION_TIMEDOUT);
  // Shows that a delayed answer does not hold up others. The abandoned request has about 1300 of
  // its 1500 ms left; if this one had to wait for it, the limit of 1200 ms would run out first.
  EXPECT_EQ(Fetch(server.URL("/now"), {.timeoutMS = 1200}).code, CURLE_OK);
  const Fetched waited = Fetch(server.URL("/late"));
  EXPECT_EQ(waited.code, CURLE_OK);
  EXPECT_EQ(waited.body, "{}");
}

TEST(LocalServer, TLSIsTrustedOnlyThroughTheLocalCertificateOnEachLoopbackAddress) {
  const std::string ca = zorvtest::LocalCertificate::Get().certificateFile.string();
  for (const std::string address : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(address);
    LocalServer server({.tls = true, .address = address});
    server.Script("/json", Answer{200, R"({"ok":true})"});
    // rfind from position 0 can match only at the start, so this tests the beginning of the URL.
    EXPECT_EQ(server.URL("/json").rfind("https://" + address + ":", 0), 0u);
    EXPECT_EQ(Fetch(server.URL("/json")).code, CURLE_PEER_FAILED_VERIFICATION);
    const Fetched trusted = Fetch(server.URL("/json"), {.caFile = ca});
    EXPECT_EQ(trusted.code, CURLE_OK);
    EXPECT_EQ(trusted.body, R"({"ok":true})");
  }
}

TEST(LocalServer, KeepAliveServesSeveralRequestsOnOneConnectionOnlyWhenAsked) {
  for (const bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive);
    LocalServer server({.keepAlive = keepAlive});
    server.Script("/json", Answer{200, "{}"});
    // One handle makes both requests, because libcurl keeps an open connection with its handle;
    // two fresh handles would connect twice even with keep-alive.
    CURL* handle = curl_easy_init();
    ASSERT_EQ(Fetch(server.URL("/json"), {}, handle).code, CURLE_OK);
    ASSERT_EQ(Fetch(server.URL("/json"), {}, handle).code, CURLE_OK);
    curl_easy_cleanup(handle);  // closes the connection, so that the server need not wait for it
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The client's port stands for the connection: the same port twice means that it was reused,
    // and a new port that the second request had to connect again.
    EXPECT_EQ(requests[0].remotePort == requests[1].remotePort, keepAlive);
  }
}

}  // namespace
