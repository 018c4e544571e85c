// The network stage against a local server: answers, verbs on the wire, redirects, time-outs, failures,
// cancellation, TLS and many requests at once.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalPorts.h"
#include "LocalServer.h"
#include "Recorder.h"
#include "ScriptedPaths.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::Configuration;
using zorvnet::HTTPHeaders;
using zorvnet::RecycledMemory;
using zorvtest::RecordedRequest;

ImmutableString I(const std::string& text) { return ImmutableString(text); }

// Reads the payload through the response's own UTF-8 conversion, so the tests that compare text
// cover that conversion as well.
std::string PayloadText(const std::shared_ptr<zorvnet::Response>& response) {
  return zorvcore::UTF8ToStd8String(response->GetPayloadAsUTF8String());
}

// Each test gets its own server and its own processor, so the list of recorded requests starts
// empty and index 0 is the test's first request.
class NetworkRequestProcessorTest : public ::testing::Test {
 protected:
  NetworkRequestProcessorTest() { ScriptTestPaths(mServer); }
  // Several tests have already shut the processor down when this runs, so Shutdown has to accept a
  // second call.
  void TearDown() override { mProcessor->Shutdown(); }

  // Sends one GET and waits for its completion.
  Completion Get(const std::string& path, const Configuration& config = {}, const HTTPHeaders& headers = {}) {
    // Uses EXPECT throughout because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    Recorder recorder;
    const Guid id = Guid::CreateUnique();
    EXPECT_TRUE(mProcessor->GET(id, recorder.Callback(), I(mServer.URL(path)), headers, config));
    EXPECT_TRUE(recorder.WaitFor(1));
    Completion completion = recorder.Single();
    EXPECT_EQ(completion.requestID, id);
    return completion;
  }

  // Declared before the processor, so it is constructed first and destroyed last: the processor
  // never outlives the server it talks to.
  zorvtest::LocalServer mServer{{.keepAlive = true}};
  std::shared_ptr<zorvnet::NetworkRequestProcessor> mProcessor = zorvnet::NetworkRequestProcessor::Create();
};

TEST_F(NetworkRequestProcessorTest, DeliversEachScriptedAnswer) {
  struct Case {
    std::string path;
    std::int32_t status;
    std::string payload;
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {"/json", 200, R"({"ok":true})", "application/json"},
      {"/empty", 200, "", ""},
      {"/unauthorized", 401, R"({"error":"unauthorized"})", "application/json"},
      {"/text", 200, "this is not json", "text/plain"},
      {"/status/503", 503, "status 503", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = Get(c.path).response;
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetStatus(), c.status);
    // A payload object is required for each case, the empty body included. Only a streamed
    // response comes without one.
    ASSERT_TRUE(response->GetPayload());
    EXPECT_EQ(PayloadText(response), c.payload);
    EXPECT_EQ(response->GetHeader(zorvnet::kHEADER_CONTENT_TYPE), c.contentType);
    // Names arrive upper-cased, so the constant finds them in the multimap itself.
    EXPECT_EQ(response->GetHeaders().count(I("X-TEST-SERVER")), 1u);
    // GetHeader finds the name in lower case too, whereas the search in the multimap above uses
    // the upper-case form in which names are stored.
    EXPECT_EQ(response->GetHeader(I("x-test-server")), "yes");
    EXPECT_EQ(response->GetLibraryErrorCode(), 0);
    EXPECT_GE(response->GetDurationInMS(), 0.0);
  }
}

TEST_F(NetworkRequestProcessorTest, PutsEachVerbOnTheWire) {
  const auto body = RecycledMemory::CreateCopy(std::string_view(R"({"n":1})"));
  // The values contain the characters that form encoding must escape: a space, an ampersand and an
  // equals sign. "a b&c" has to arrive as a%20b%26c, with the space as %20 and not as a plus sign.
  const zorvnet::FormFields fields = {{I("name"), zorvcore::Std8ToUTF8String("a b&c")},
                                      {I("secret"), zorvcore::Std8ToUTF8String("x=y")}};
  // X-Custom is given twice, and both entries must reach the server as separate headers instead of
  // the second replacing the first.
  const HTTPHeaders headers = {{I("X-Custom"), I("one")}, {I("X-Custom"), I("two")}, {I("X-Empty"), I("")}};
  const auto url = I(mServer.URL("/echo?q=1"));
  struct Case {
    std::string method;
    std::function<bool(const zorvnet::http::CompletionFunction&)> send;
    std::string body;
    std::string contentType;
  };
  auto& p = *mProcessor;
  const Configuration config;
  const std::vector<Case> cases = {
      {"GET", [&](const auto& done) { return p.GET(Guid::CreateUnique(), done, url, headers, config); }, "", ""},
      {"HEAD", [&](const auto& done) { return p.HEAD(Guid::CreateUnique(), done, url, headers, config); }, "", ""},
      {"PUT", [&](const auto& done) { return p.PUT(Guid::CreateUnique(), done, url, body, headers, config); },
       R"({"n":1})", ""},
      {"PUTForm",
       [&](const auto& done) { return p.PUTForm(Guid::CreateUnique(), done, url, fields, headers, config); },
       "name=a%20b%26c&secret=x%3Dy", "application/x-www-form-urlencoded"},
      {"POST", [&](const auto& done) { return p.POST(Guid::CreateUnique(), done, url, body, headers, config); },
       R"({"n":1})", ""},
      {"POSTForm",
       [&](const auto& done) { return p.POSTForm(Guid::CreateUnique(), done, url, fields, headers, config); },
       "name=a%20b%26c&secret=x%3Dy", "application/x-www-form-urlencoded"},
      {"PATCH", [&](const auto& done) { return p.PATCH(Guid::CreateUnique(), done, url, body, headers, config); },
       R"({"n":1})", ""},
      {"DEL", [&](const auto& done) { return p.DEL(Guid::CreateUnique(), done, url, headers, config); }, "", ""},
  };
  // Lists only the verbs whose method on the wire has another name. The lookup below falls back to
  // the case's own name, so GET stays GET while DEL becomes DELETE.
  const std::map<std::string, std::string> wireMethod = {{"PUTForm", "PUT"}, {"POSTForm", "POST"}, {"DEL", "DELETE"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.method);
    Recorder recorder;
    ASSERT_TRUE(c.send(recorder.Callback()));
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Single().response->GetStatus(), 200);
    // Each request is completed before the next is sent, so the server's i-th record belongs to
    // case i.
    const RecordedRequest request = mServer.Requests().at(i);
    const auto method = wireMethod.count(c.method) ? wireMethod.at(c.method) : c.method;
    EXPECT_EQ(request.method, method);
    EXPECT_EQ(request.target, "/echo?q=1");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.Header("content-type"), c.contentType);
    EXPECT_EQ(request.headers.count("x-custom"), 2u);
    // libcurl can add an Expect: 100-continue header to uploads by itself, which costs a round
    // trip, so its absence is checked for each verb.
    EXPECT_EQ(request.headers.count("expect"), 0u);
  }
}

// One request at a time reuses one easy handle: each must go out as it is, whatever the one before set.
TEST_F(NetworkRequestProcessorTest, EachRequestOnAReusedHandleGoesOutAsItIs) {
  enum Send { kGET, kHEAD, kDEL, kPOST, kPUT };
  struct Case {
    const char* name;
    Send send;
    bool defaultHeaders;
    std::string path;
    std::string wireMethod;
    std::string wireBody;
    std::string userAgent;
    std::string payload;  // received
  };
  // The order of the cases is the test. Each follows one that sets something it must not inherit:
  // a GET after a HEAD needs its body back, a GET after a POST must not send one, and the default
  // headers are switched off and on again.
  const std::vector<Case> cases = {
      {"HEAD", kHEAD, true, "/json", "HEAD", "", "zorvnet/1.0", ""},
      {"GETAfterHEAD", kGET, true, "/json", "GET", "", "zorvnet/1.0", R"({"ok":true})"},
      {"DELETE", kDEL, true, "/echo", "DELETE", "", "zorvnet/1.0", ""},
      {"GETAfterDELETE", kGET, true, "/json", "GET", "", "zorvnet/1.0", R"({"ok":true})"},
      {"POSTWithoutDefaults", kPOST, false, "/echo", "POST", "body", "", "body"},
      {"GETWithDefaultsAfterPOST", kGET, true, "/echo", "GET", "", "zorvnet/1.0", ""},
      {"PUT", kPUT, true, "/echo", "PUT", "put", "zorvnet/1.0", "put"},
      {"POSTAfterPUT", kPOST, true, "/echo", "POST", "body", "zorvnet/1.0", "body"},
      {"GETWithoutDefaultsAfterPOST", kGET, false, "/json", "GET", "", "", R"({"ok":true})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Configuration config;
    config.mSendDefaultHeaders = c.defaultHeaders;
    const auto url = I(mServer.URL(c.path));
    // Made for each case but passed on only by POST and PUT; the other verbs take no body.
    const auto body = RecycledMemory::CreateCopy(std::string_view(c.wireBody));
    Recorder recorder;
    auto& p = *mProcessor;
    const Guid id = Guid::CreateUnique();
    // Picks the verb for the case. PUT is the last branch, so a new value in Send would be sent as
    // a PUT unless it gets a branch of its own.
    const bool sent = c.send == kGET    ? p.GET(id, recorder.Callback(), url, {}, config)
                      : c.send == kHEAD ? p.HEAD(id, recorder.Callback(), url, {}, config)
                      : c.send == kDEL  ? p.DEL(id, recorder.Callback(), url, {}, config)
                      : c.send == kPOST ? p.POST(id, recorder.Callback(), url, body, {}, config)
                                        : p.PUT(id, recorder.Callback(), url, body, {}, config);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(recorder.WaitFor(1));
    const auto response = recorder.Single().response;
    EXPECT_EQ(response->GetStatus(), 200);
    // For the GET after the HEAD this is the decisive check: a handle still set to skip the body
    // would deliver status 200 with nothing in it.
    EXPECT_EQ(PayloadText(response), c.payload);
    const RecordedRequest request = mServer.Requests().at(i);
    EXPECT_EQ(request.method, c.wireMethod);
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.body, c.wireBody);
    EXPECT_EQ(request.Header("user-agent"), c.userAgent);
  }
}

TEST_F(NetworkRequestProcessorTest, KeepsTheCallersContentType) {
  Recorder recorder;
  const auto body = RecycledMemory::CreateCopy(std::string_view("<a/>"));
  const HTTPHeaders headers = {{zorvnet::kHEADER_CONTENT_TYPE, I("application/xml")}};
  ASSERT_TRUE(mProcessor->POST(Guid::CreateUnique(), recorder.Callback(), I(mServer.URL("/echo")), body, headers, {}));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single().response->GetHeader(zorvnet::kHEADER_CONTENT_TYPE), "application/xml");
  // One header and no more: a type set by the library must not be sent next to the caller's.
  EXPECT_EQ(mServer.Requests().at(0).headers.count("content-type"), 1u);
}

TEST_F(NetworkRequestProcessorTest, AddsItsOwnHeadersOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool defaultHeaders;
    bool withBody;
    HTTPHeaders headers;
    // The complete collection of names is compared, so a header that is missing, unexpected or
    // sent twice fails the case.
    std::multiset<std::string> names;  // on the wire
    std::string userAgent;
    std::string accept;
  };
  const HTTPHeaders typed = {{I("x-one"), I("1")}, {zorvnet::kHEADER_CONTENT_TYPE, I("application/json")}};
  // With the defaults off, only what HTTP needs and what the caller gave may go out: host, the
  // caller's own headers and, with a body, content-length. Even the Accept header that libcurl
  // normally adds by itself has to stay away, yet one given by the caller still goes through.
  const std::vector<Case> cases = {
      {"GET", true, false, {{I("x-one"), I("1")}}, {"host", "x-one", "user-agent", "accept", "accept-encoding"},
       "zorvnet/1.0", "*/*"},
      {"POST", true, true, typed,
       {"host", "x-one", "content-type", "content-length", "user-agent", "accept", "accept-encoding"},
       "zorvnet/1.0", "*/*"},
      {"GETWithoutDefaults", false, false, {{I("x-one"), I("1")}}, {"host", "x-one"}, "", ""},
      {"POSTWithoutDefaults", false, true, typed, {"host", "x-one", "content-type", "content-length"}, "", ""},
      {"CallersOwnAccept", false, false, {{I("Accept"), I("text/plain")}}, {"host", "accept"}, "", "text/plain"},
  };
  const auto body = RecycledMemory::CreateCopy(std::string_view(R"({"n":1})"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Configuration config;
    config.mSendDefaultHeaders = c.defaultHeaders;
    Recorder recorder;
    const auto url = I(mServer.URL("/echo"));
    ASSERT_TRUE(c.withBody ? mProcessor->POST(Guid::CreateUnique(), recorder.Callback(), url, body, c.headers, config)
                           : mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), url, c.headers, config));
    ASSERT_TRUE(recorder.WaitFor(1));
    const RecordedRequest request = mServer.Requests().at(i);
    std::multiset<std::string> names;
    // Collects the names only. The values that matter here, user-agent and accept, are compared
    // separately below.
    for (const auto& [name, value] : request.headers) names.insert(name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(request.Header("user-agent"), c.userAgent);
    EXPECT_EQ(request.Header("accept"), c.accept);
  }
}

TEST_F(NetworkRequestProcessorTest, FollowsRedirectsOnlyWhenAsked) {
  // The default configuration follows redirects, so the answer seen is the one from /json and not
  // the 302.
  const auto followed = Get("/redirect").response;
  EXPECT_EQ(followed->GetStatus(), 200);
  EXPECT_EQ(PayloadText(followed), R"({"ok":true})");

  Configuration noFollow;
  noFollow.mFollowRedirects = false;
  // With following switched off the 302 itself is the result, and the caller can read the target
  // from its Location header.
  const auto seen = Get("/redirect", noFollow).response;
  EXPECT_EQ(seen->GetStatus(), 302);
  EXPECT_EQ(seen->GetHeaders().find(zorvnet::kHEADER_LOCATION)->second, "/json");
}

TEST_F(NetworkRequestProcessorTest, ReportsTransportFailures) {
  Configuration shortTimeout;
  // The server holds the answer to /slow far longer than these 200 ms, so the time-out has to come
  // first.
  shortTimeout.mTimeoutMS = 200;
  const auto timedOut = Get("/slow", shortTimeout).response;
  EXPECT_EQ(timedOut->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(timedOut->GetLibraryErrorCode(), CURLE_OPERATION_TIMEDOUT);
  // A time-out and a dropped connection are transport failures but do not count as connectivity
  // errors, since the server was reached. The test with the closed port below shows the opposite
  // case.
  EXPECT_FALSE(zorvnet::Response::IsNetworkConnectivityError(timedOut));

  const auto dropped = Get("/drop").response;
  EXPECT_EQ(dropped->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_NE(dropped->GetLibraryErrorCode(), 0);
  EXPECT_FALSE(zorvnet::Response::IsNetworkConnectivityError(dropped));

  // More headers than a response may bring: the transfer is abandoned instead of interning them all.
  const auto flooded = Get("/many-headers").response;
  EXPECT_EQ(flooded->GetStatus(), zorvnet::kStatusTransportFailure);
  // libcurl reports this code when a callback accepts fewer bytes than it was given, which is how
  // a callback abandons a transfer.
  EXPECT_EQ(flooded->GetLibraryErrorCode(), CURLE_WRITE_ERROR);
}

TEST_F(NetworkRequestProcessorTest, ReportsAnUnreachableServerAsAConnectivityError) {
  // Nothing listens on this port, so the connection is refused at once and the test does not
  // depend on a time-out.
  const int closedPort = zorvtest::FreePortWithoutListener();
  Recorder recorder;
  const auto url = I("http://127.0.0.1:" + std::to_string(closedPort) + "/json");
  ASSERT_TRUE(mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), url, {}, {}));
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto response = recorder.Single().response;
  EXPECT_EQ(response->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(response->GetLibraryErrorCode(), CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(zorvnet::Response::IsNetworkConnectivityError(response));
}

// Cancels a request that the server has already received, then checks that neither the late answer
// nor the shutdown completes it again.
TEST_F(NetworkRequestProcessorTest, CancelCompletesASlowRequestOnceAndPromptly) {
  Recorder recorder;
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(mProcessor->GET(id, recorder.Callback(), I(mServer.URL("/slow")), {}, {}));
  ASSERT_TRUE(mServer.WaitForRequests(1));
  mProcessor->TryToCancelRequest(id);
  // The server holds its answer for 20 s; the completion arrives well within the wait, with no answer.
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single().response->GetStatus(), zorvnet::kStatusCancelled);
  mServer.Release();
  mProcessor->Shutdown();
  // Counted after Release and Shutdown, so a second completion caused by the late answer would
  // have run by now.
  EXPECT_EQ(recorder.CountByID().at(id), 1u);
}

TEST_F(NetworkRequestProcessorTest, CancelReachesOnlyRequestsSubmittedBeforeIt) {
  // Both requests use this one Guid on purpose. A cancel names a request by its ID alone, so only
  // the order of submission can tell the two apart.
  const Guid id = Guid::CreateUnique();
  Recorder early;
  ASSERT_TRUE(mProcessor->GET(id, early.Callback(), I(mServer.URL("/slow")), {}, {}));
  mProcessor->TryToCancelRequest(id);
  // Submitted right after the cancel, before the transfer thread has taken either: it must still go out.
  Recorder late;
  ASSERT_TRUE(mProcessor->GET(id, late.Callback(), I(mServer.URL("/json")), {}, {}));
  ASSERT_TRUE(early.WaitFor(1));
  EXPECT_EQ(early.Single().response->GetStatus(), zorvnet::kStatusCancelled);
  ASSERT_TRUE(late.WaitFor(1));
  EXPECT_EQ(late.Single().response->GetStatus(), 200);
  mServer.Release();
}

TEST_F(NetworkRequestProcessorTest, ShutdownCancelsEverythingAndRefusesAfterwards) {
  Recorder recorder;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), I(mServer.URL("/slow")), {}, {}));
  }
  // All three must have reached the server, so the shutdown ends real transfers and not just
  // entries waiting in a queue.
  ASSERT_TRUE(mServer.WaitForRequests(3));
  mProcessor->Shutdown();
  // Shutdown returns once every completion has run.
  const auto completions = recorder.Completions();
  ASSERT_EQ(completions.size(), 3u);
  for (const auto& completion : completions) EXPECT_EQ(completion.response->GetStatus(), zorvnet::kStatusCancelled);
  // After a shutdown the processor returns false for requests and for plain callbacks alike.
  // Unlike the global processor, it does not start afresh.
  EXPECT_FALSE(mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), I(mServer.URL("/json")), {}, {}));
  EXPECT_FALSE(mProcessor->DispatchCallback([] {}, 0));
  mServer.Release();
}

TEST_F(NetworkRequestProcessorTest, ShutdownFromTwoThreadsAtOnceReturnsInEachOnceAllHaveCompleted) {
  Recorder recorder;
  ASSERT_TRUE(mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), I(mServer.URL("/slow")), {}, {}));
  ASSERT_TRUE(mServer.WaitForRequests(1));
  // Each thread writes only its own element and the vector is read after the join, so it needs no
  // lock.
  std::vector<std::size_t> seen(2);
  std::thread other([&] {
    mProcessor->Shutdown();
    // Read directly after Shutdown returns. A 0 here would mean that the second caller came back
    // while the first was still waiting for the completion.
    seen[1] = recorder.Completions().size();
  });
  mProcessor->Shutdown();
  seen[0] = recorder.Completions().size();
  other.join();
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(recorder.Single().response->GetStatus(), zorvnet::kStatusCancelled);
  mServer.Release();
}

TEST_F(NetworkRequestProcessorTest, RefusesRequestsThatMustNotGoOut) {
  struct Case {
    std::string url;
    HTTPHeaders headers;
    // The default initializer lets the cases without secret headers leave this field out.
    zorvnet::SecretHeaders secretHeaders{};
  };
  // Covers plain HTTP to a host other than this machine, another scheme, text that is no URL, and
  // headers that would break the request. A line break inside a value would start a new header on
  // the wire, so it is refused in ordinary and secret headers alike.
  const std::vector<Case> cases = {
      {"http://example.com/plain-http-to-another-machine", {}},
      {"ftp://127.0.0.1/file", {}},
      {"not a url", {}},
      {mServer.URL("/json"), {{I("X-Bad"), I("a\r\nInjected: yes")}}},
      {mServer.URL("/json"), {{I("Bad Name"), I("x")}}},
      {mServer.URL("/json"), {}, {{I("AUTHORIZATION"), zorvcore::Std8ToUTF8String("Bearer a\r\nInjected: yes")}}},
  };
  Recorder recorder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The request is built by hand because secret headers are a field of the request, and the GET
    // call used elsewhere has no parameter for them.
    auto request = zorvnet::http::MakeRequest(zorvnet::http::Verb::kGET, Guid::CreateUnique(), I(c.url), c.headers, {});
    request.mSecretHeaders = c.secretHeaders;
    EXPECT_FALSE(mProcessor->SendRequest(request, recorder.Callback()));
  }
  mProcessor->Shutdown();
  // A refusal is told by the return value alone. Shutdown has waited for outstanding completions,
  // so an empty list means that none was ever due.
  EXPECT_TRUE(recorder.Completions().empty());
  EXPECT_TRUE(mServer.Requests().empty());
}

TEST_F(NetworkRequestProcessorTest, StreamsThePayloadInOrderBeforeTheCompletion) {
  std::string received;
  std::uint64_t lastSoFar = 0;
  // The data function only gathers results in these variables, and the test thread checks them
  // after the completion has come.
  bool orderKept = true;
  // Atomic because the data function and the completion may run on different threads.
  std::atomic<bool> completed{false};
  bool dataAfterCompletion = false;
  Recorder recorder;
  auto onDone = recorder.Callback();
  const auto onData = [&](const Guid&, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t soFar,
                          const zorvnet::Progress& progress, const zorvnet::ResponseHeaders& headers) {
    dataAfterCompletion = dataAfterCompletion || completed.load();
    received.append(reinterpret_cast<const char*>(bytes), count);
    // soFar includes the block being delivered: for blocks of 100 and 50 bytes it is 100 and then
    // 150, the same as the size of received after each append. Requiring it to grow also rules out
    // empty blocks.
    orderKept = orderKept && soFar == received.size() && soFar > lastSoFar &&
                progress.mBytesToReceive == kBigPayloadSize && headers.count(zorvnet::kHEADER_CONTENT_LENGTH) == 1;
    lastSoFar = soFar;
  };
  ASSERT_TRUE(mProcessor->StreamingGET(
      Guid::CreateUnique(), onData,
      [&](const Guid& id, const std::shared_ptr<zorvnet::Response>& response) {
        // Set before the recorder is told, so the flag is already up when the test thread wakes,
        // and any data call after that point is noticed.
        completed = true;
        onDone(id, response);
      },
      I(mServer.URL("/big")), {}, {}));
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto response = recorder.Single().response;
  EXPECT_EQ(response->GetStatus(), 200);
  // The bytes went to the data function, so the response does not carry them a second time.
  EXPECT_FALSE(response->GetPayload());
  ASSERT_EQ(received.size(), kBigPayloadSize);
  EXPECT_EQ(received.substr(0, 3), "abc");
  // The payload repeats the alphabet, so the byte at index n is 'a' + n % 26; index 27, for
  // example, holds 'b'. Checking the last byte shows that the end arrived in its place.
  EXPECT_EQ(received[kBigPayloadSize - 1], static_cast<char>('a' + (kBigPayloadSize - 1) % 26));
  EXPECT_TRUE(orderKept);
  EXPECT_FALSE(dataAfterCompletion);
}

TEST_F(NetworkRequestProcessorTest, CancelFromTheDataFunctionEndsTheStreamOnce) {
  Recorder recorder;
  const Guid id = Guid::CreateUnique();
  std::string received;
  const auto onData = [&](const Guid& requestID, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t,
                          const zorvnet::Progress&, const zorvnet::ResponseHeaders&) {
    received.append(reinterpret_cast<const char*>(bytes), count);
    // Called from inside the transfer, so TryToCancelRequest must not wait for the transfer
    // thread, which is the thread it is running on.
    mProcessor->TryToCancelRequest(requestID);
  };
  Configuration uncompressed;  // a compressed stream would hold the first block back until the end
  uncompressed.mAcceptCompressedContent = false;
  ASSERT_TRUE(mProcessor->StreamingGET(id, onData, recorder.Callback(), I(mServer.URL("/trickle")), {}, uncompressed));
  // The server sends the rest only when released: the cancel made on the transfer thread ends the request.
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single().response->GetStatus(), zorvnet::kStatusCancelled);
  // No byte after the first block may be delivered once the cancel has been made.
  EXPECT_EQ(received, "first");
  mServer.Release();
  mProcessor->Shutdown();
  EXPECT_EQ(recorder.CountByID().at(id), 1u);
}

TEST_F(NetworkRequestProcessorTest, CompletesEachOfManyConcurrentRequestsOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 16;
  Recorder recorder;
  std::vector<std::thread> threads;
  // Counted by four threads at once, hence atomic. The total is checked on the test thread after
  // the joins.
  std::atomic<int> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        if (mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), I(mServer.URL("/json")), {}, {})) ++accepted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(accepted.load(), kThreads * kPerThread);
  ASSERT_TRUE(recorder.WaitFor(kThreads * kPerThread));
  mProcessor->Shutdown();
  const auto counts = recorder.CountByID();
  // 4 threads with 16 requests each give 64 different IDs. Together with a count of 1 for each ID,
  // this rules out lost completions as well as doubled ones.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& [id, count] : counts) EXPECT_EQ(count, 1u);
  for (const auto& completion : recorder.Completions()) EXPECT_EQ(completion.response->GetStatus(), 200);
  EXPECT_EQ(mServer.Requests().size(), static_cast<std::size_t>(kThreads * kPerThread));
  // The processor's own count must return to zero, which shows that finished requests are also
  // removed from its records.
  EXPECT_EQ(mProcessor->GetOutstandingRequestCount(), 0u);
}

TEST_F(NetworkRequestProcessorTest, DispatchesCallbacksOffTheCallingThread) {
  std::promise<std::thread::id> ran;
  // The function refers to the local promise, so the test has to wait for it before the scope
  // ends.
  ASSERT_TRUE(mProcessor->DispatchCallback([&] { ran.set_value(std::this_thread::get_id()); }, 0));
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(zorvtest::kWaitLimit), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

// Sends the same request three times through one processor: without trust, with a bundle for that
// request, and with the trust set from outside. The untrusted one comes first, before anything
// could have made the certificate acceptable.
TEST(NetworkTLSTest, TrustsTheConfiguredBundleAndNothingElse) {
  zorvtest::LocalServer server({.tls = true});
  ScriptTestPaths(server);
  auto processor = zorvnet::NetworkRequestProcessor::Create();
  const auto url = I(server.URL("/json"));

  Recorder untrusted;
  ASSERT_TRUE(processor->GET(Guid::CreateUnique(), untrusted.Callback(), url, {}, {}));
  ASSERT_TRUE(untrusted.WaitFor(1));
  EXPECT_EQ(untrusted.Single().response->GetStatus(), zorvnet::kStatusTransportFailure);
  // The exact code matters: it shows that the certificate was rejected, and not that the server
  // failed to answer.
  EXPECT_EQ(untrusted.Single().response->GetLibraryErrorCode(), CURLE_PEER_FAILED_VERIFICATION);

  Configuration perRequest;
  // The local server's own certificate file serves as the bundle, and the path applies only to
  // requests sent with this configuration.
  perRequest.mCABundlePath = zorvcore::Std8ToUTF8String(zorvtest::LocalCertificate::Get().certificateFile.string());
  Recorder trusted;
  ASSERT_TRUE(processor->GET(Guid::CreateUnique(), trusted.Callback(), url, {}, perRequest));
  ASSERT_TRUE(trusted.WaitFor(1));
  EXPECT_EQ(trusted.Single().response->GetStatus(), 200);
  EXPECT_EQ(PayloadText(trusted.Single().response), R"({"ok":true})");

  // A scope object: the trust lasts until the end of the test, so it covers the request below.
  const zorvtest::ScTrustLocalCertificate trustedBySetting;
  Recorder bySetting;
  // The configuration is empty again, so success can come only from the setting. The processor was
  // created before the setting was made and has to pick it up all the same.
  ASSERT_TRUE(processor->GET(Guid::CreateUnique(), bySetting.Callback(), url, {}, {}));
  ASSERT_TRUE(bySetting.WaitFor(1));
  EXPECT_EQ(bySetting.Single().response->GetStatus(), 200);
  processor->Shutdown();
}

}  // namespace
}  // namespace zorvnettest
