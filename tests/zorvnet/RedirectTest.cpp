// Redirects followed by the network stage: each target passes the rule of a request's own URL, https never
// leads to plain http, another origin gets no secret header, and the body of a request that carries one never
// goes to another origin. Every server is on 127.0.0.0/8; a refused target outside it is never contacted (the
// rule refuses it before any connection).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <curl/curl.h>
#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalServer.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvtest::Answer;
using zorvtest::LocalServer;

enum class Origin { kHTTP, kOtherHost, kOtherPort, kHTTPS, kOutside };

struct RedirectCase {
  const char* name;
  Origin from;
  Origin to;
  int status;          // of the redirect
  const char* method;  // "GET" or "POST"
  bool followed;       // else the request ends with a transport failure, the target never asked
  bool secretsKept;    // the secret headers reach the target
  const char* methodAtTarget;
  bool bodyAtTarget;
  bool carriesSecrets = true;  // the request sends X-API-Key and Authorization
};

class RedirectTest : public testing::TestWithParam<RedirectCase> {
 protected:
  RedirectTest() {
    for (LocalServer* server : {&mHTTP, &mOtherHost, &mOtherPort, &mHTTPS}) {
      server->Script("/target", [](const zorvtest::RecordedRequest& request) {
        return Answer{200, "arrived " + request.method, "text/plain"};
      });
    }
  }
  ~RedirectTest() override { mProcessor->Shutdown(); }

  LocalServer& ServerOf(Origin origin) {
    switch (origin) {
      case Origin::kOtherHost:
        return mOtherHost;
      case Origin::kOtherPort:
        return mOtherPort;
      case Origin::kHTTPS:
        return mHTTPS;
      default:
        return mHTTP;
    }
  }

  std::string TargetURL(Origin origin) {
    // A plain-http host that is not this machine: refused by the rule, never resolved.
    if (origin == Origin::kOutside) return "http://zorvnet-redirect.invalid/target";
    return ServerOf(origin).URL("/target");
  }

  zorvtest::ScTrustLocalCertificate mTrust;
  LocalServer mHTTP;
  LocalServer mOtherHost{{.address = "127.0.0.2"}};
  LocalServer mOtherPort;
  LocalServer mHTTPS{{.tls = true}};
  std::shared_ptr<zorvnet::NetworkRequestProcessor> mProcessor = zorvnet::NetworkRequestProcessor::Create();
};

TEST_P(RedirectTest, TargetPassesTheRuleAndSecretsStayWithTheirOrigin) {
  const RedirectCase& c = GetParam();
  LocalServer& from = ServerOf(c.from);
  from.Script("/go", Answer{.status = c.status, .headers = {{"Location", TargetURL(c.to)}}});
  zorvnet::HTTPHeaders headers = {{ImmutableString("X-Plain"), ImmutableString("plain")}};
  if (c.carriesSecrets) {
    headers.emplace(ImmutableString("X-API-Key"), ImmutableString("client-key"));
    headers.emplace(ImmutableString("Authorization"), ImmutableString("Bearer secret"));
  }
  Recorder recorder;
  const ImmutableString url(from.URL("/go"));
  if (std::string(c.method) == "POST") {
    ASSERT_TRUE(mProcessor->POST(Guid::CreateUnique(), recorder.Callback(), url,
                                 zorvcore::utility::RecycledMemory::CreateCopy(std::string_view("payload")), headers,
                                 {}));
  } else {
    ASSERT_TRUE(mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), url, headers, {}));
  }
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto response = recorder.Single().response;
  ASSERT_TRUE(response);
  ASSERT_FALSE(from.Requests().empty());
  EXPECT_EQ(from.Requests()[0].path, "/go");
  EXPECT_EQ(from.Requests()[0].Header("x-api-key"), c.carriesSecrets ? "client-key" : "");

  if (!c.followed) {
    EXPECT_EQ(response->GetStatus(), zorvnet::kStatusTransportFailure);
    EXPECT_NE(response->GetLibraryErrorCode(), 0);
    EXPECT_NE(response->GetPayloadAsUTF8String().find(zorvcore::Std8ToUTF8String("redirect refused")),
              zorvcore::UTF8String::npos);
    if (c.to != Origin::kOutside) {
      EXPECT_TRUE(ServerOf(c.to).Requests().empty());
    }
    return;
  }
  EXPECT_EQ(response->GetStatus(), 200);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(response->GetPayloadAsUTF8String()),
            std::string("arrived ") + c.methodAtTarget);
  const auto atTarget = ServerOf(c.to).Requests();
  ASSERT_EQ(atTarget.size(), &ServerOf(c.to) == &from ? 2u : 1u);
  const zorvtest::RecordedRequest& arrived = atTarget.back();
  EXPECT_EQ(arrived.path, "/target");
  EXPECT_EQ(arrived.method, c.methodAtTarget);
  EXPECT_EQ(arrived.Header("x-plain"), "plain");
  EXPECT_EQ(arrived.Header("x-api-key"), c.secretsKept && c.carriesSecrets ? "client-key" : "");
  EXPECT_EQ(arrived.Header("authorization"), c.secretsKept && c.carriesSecrets ? "Bearer secret" : "");
  EXPECT_EQ(arrived.body, c.bodyAtTarget ? "payload" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectTest,
    testing::Values(
        RedirectCase{"SameOrigin", Origin::kHTTP, Origin::kHTTP, 302, "GET", true, true, "GET", false},
        RedirectCase{"OtherLoopbackHost", Origin::kHTTP, Origin::kOtherHost, 302, "GET", true, false, "GET", false},
        RedirectCase{"OtherPort", Origin::kHTTP, Origin::kOtherPort, 301, "GET", true, false, "GET", false},
        RedirectCase{"UpToHTTPS", Origin::kHTTP, Origin::kHTTPS, 302, "GET", true, false, "GET", false},
        RedirectCase{"PlainHTTPOutside", Origin::kHTTP, Origin::kOutside, 302, "GET", false, false, "", false},
        RedirectCase{"DownToHTTP", Origin::kHTTPS, Origin::kHTTP, 302, "GET", false, false, "", false},
        RedirectCase{"SeeOtherTurnsPOSTIntoGET", Origin::kHTTP, Origin::kHTTP, 303, "POST", true, true, "GET",
                     false},
        RedirectCase{"FoundTurnsPOSTIntoGET", Origin::kHTTP, Origin::kHTTP, 302, "POST", true, true, "GET", false},
        RedirectCase{"TemporaryKeepsPOST", Origin::kHTTP, Origin::kHTTP, 307, "POST", true, true, "POST", true},
        RedirectCase{"PermanentKeepsPOSTWithoutSecretsAcrossOrigins", Origin::kHTTP, Origin::kOtherHost, 308, "POST",
                     true, false, "POST", true, false},
        RedirectCase{"TemporaryKeepsPOSTWithoutSecretsAcrossOrigins", Origin::kHTTP, Origin::kOtherPort, 307, "POST",
                     true, false, "POST", true, false},
        RedirectCase{"PermanentRefusesPOSTWithSecretsAcrossOrigins", Origin::kHTTP, Origin::kOtherHost, 308, "POST",
                     false, false, "", false},
        RedirectCase{"TemporaryRefusesPOSTWithSecretsAcrossOrigins", Origin::kHTTP, Origin::kHTTPS, 307, "POST",
                     false, false, "", false},
        RedirectCase{"FoundTurnsPOSTWithSecretsIntoGETAcrossOrigins", Origin::kHTTP, Origin::kOtherHost, 302,
                     "POST", true, false, "GET", false}),
    [](const testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

TEST_F(RedirectTest, ALoopEndsAfterTenRedirects) {
  mHTTP.Script("/loop", Answer{.status = 302, .headers = {{"Location", "/loop"}}});
  Recorder recorder;
  ASSERT_TRUE(mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(mHTTP.URL("/loop")), {}, {}));
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto response = recorder.Single().response;
  EXPECT_EQ(response->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(response->GetLibraryErrorCode(), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(mHTTP.Requests().size(), 11u);
}

TEST_F(RedirectTest, AStreamingGETReceivesOnlyTheTargetsBody) {
  // Also when the redirect's body never ends: a stream has no overall bound and those bytes are progress, so
  // only not reading them ends the request.
  for (const bool endless : {false, true}) {
    SCOPED_TRACE(endless ? "endless redirect body" : "redirect body");
    mHTTP.Script("/go", Answer{.status = 302, .body = "redirect body", .headers = {{"Location", "/target"}},
                               .endless = endless});
    std::string received;
    Recorder recorder;
    ASSERT_TRUE(mProcessor->StreamingGET(
        Guid::CreateUnique(),
        [&](const Guid&, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t, const zorvnet::Progress&,
            const zorvnet::ResponseHeaders&) { received.append(reinterpret_cast<const char*>(bytes), count); },
        recorder.Callback(), ImmutableString(mHTTP.URL("/go")), {}, {}));
    const bool ended = recorder.WaitFor(1);
    if (!ended) mProcessor->Shutdown();  // nothing may write to `received` once the test returns
    ASSERT_TRUE(ended);
    EXPECT_EQ(recorder.Single().response->GetStatus(), 200);
    EXPECT_EQ(received, "arrived GET");
  }
}

}  // namespace
}  // namespace zorvnettest
