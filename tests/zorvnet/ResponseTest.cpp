// Responses, redaction of secrets and the connection monitor.

#include <gtest/gtest.h>

#include <zorvnet/ConnectionMonitor.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Redaction.h>
#include <zorvnet/Response.h>

namespace zorvnettest {
namespace {

using zorvcore::ImmutableString;
using zorvcore::UTF8ToStd8String;
using zorvnet::Response;

TEST(ResponseTest, FindsHeadersWithoutRegardToCaseAndTakesTheLastValue) {
  const zorvnet::ResponseHeaders headers = {
      {"ETAG", "\"1\""}, {"ETAG", "\"2\""}, {"Content-Range", "bytes 0-0/12"}};
  const Response response(206, headers);
  EXPECT_EQ(response.GetHeader(zorvnet::kHEADER_ETAG), "\"2\"");
  EXPECT_EQ(response.GetHeader(ImmutableString("CONTENT-RANGE")), "bytes 0-0/12");
  EXPECT_TRUE(response.GetHeader(zorvnet::kHEADER_LOCATION).empty());
}

TEST(ResponseTest, ReadsAndShortensThePayload) {
  Response none(200);
  EXPECT_TRUE(none.GetPayloadAsUTF8String().empty());
  EXPECT_TRUE(none.GetShortenedPayloadAsUTF8String(4).empty());
  Response some(200, {}, zorvnet::RecycledMemory::CreateCopy(std::string_view("abcdefgh")));
  EXPECT_EQ(UTF8ToStd8String(some.GetPayloadAsUTF8String()), "abcdefgh");
  EXPECT_EQ(UTF8ToStd8String(some.GetShortenedPayloadAsUTF8String(4)), "abcd...");
  EXPECT_EQ(UTF8ToStd8String(some.GetShortenedPayloadAsUTF8String(8)), "abcdefgh");
}

TEST(ResponseTest, TellsConnectivityFailuresFromOtherFailures) {
  auto unreachable = std::make_shared<Response>(zorvnet::kStatusTransportFailure);
  unreachable->SetFailedBeforeConnecting(true);
  EXPECT_TRUE(Response::IsNetworkConnectivityError(unreachable));
  auto dropped = std::make_shared<Response>(zorvnet::kStatusTransportFailure);
  EXPECT_FALSE(Response::IsNetworkConnectivityError(dropped));
  auto answered = std::make_shared<Response>(503);
  answered->SetFailedBeforeConnecting(true);
  EXPECT_FALSE(Response::IsNetworkConnectivityError(answered));
  EXPECT_FALSE(Response::IsNetworkConnectivityError(nullptr));
}

TEST(RedactionTest, StripsQueryFragmentAndUserInformationFromURLs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://ims.example/profile/v1?bearer_token=SECRET", "https://ims.example/profile/v1"},
      {"https://user:SECRET@host.example:8443/a#SECRET", "https://host.example:8443/a"},
      {"https://host.example?SECRET@x", "https://host.example"},
      {"http://127.0.0.1:80/plain", "http://127.0.0.1:80/plain"},
      {"not a url?SECRET", "not a url"},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(UTF8ToStd8String(zorvnet::RedactURL(url)), redacted) << url;
}

TEST(RedactionTest, HidesTheValuesOfSecretHeaders) {
  for (const char* name : {"Authorization", "AUTHORIZATION", "x-api-key", "Cookie", "Set-Cookie",
                           "Proxy-Authorization", "Access-Token", "X-Client-Secret", "password"}) {
    EXPECT_TRUE(zorvnet::IsSecretHeaderName(name)) << name;
  }
  for (const char* name : {"Content-Type", "Accept", "X-Request-Id", "user-guid"}) {
    EXPECT_FALSE(zorvnet::IsSecretHeaderName(name)) << name;
  }
  const zorvnet::HTTPHeaders headers = {{zorvnet::kHEADER_AUTHORIZATION, ImmutableString("Bearer SECRET")},
                                        {zorvnet::kHEADER_XAPI_KEY, ImmutableString("SECRET")},
                                        {zorvnet::kHEADER_ACCEPT, ImmutableString("application/json")}};
  const std::string described = UTF8ToStd8String(zorvnet::DescribeHeaders(headers));
  EXPECT_EQ(described.find("SECRET"), std::string::npos) << described;
  EXPECT_NE(described.find("AUTHORIZATION: <redacted>"), std::string::npos) << described;
  EXPECT_NE(described.find("ACCEPT: application/json"), std::string::npos) << described;
}

TEST(ConnectionMonitorTest, ReportsTheStateOnlyWhileStarted) {
  EXPECT_EQ(zorvnet::ConnectionMonitor::GetNetworkState(), zorvnet::kNetworkStateUnknown);
  zorvnet::NetworkState injected = zorvnet::kNetworkStateUnavailable;
  zorvnet::ConnectionMonitor::SetNetworkStateSource([&] { return injected; });
  zorvnet::ConnectionMonitor::Start();
  zorvnet::ConnectionMonitor::Start();
  EXPECT_EQ(zorvnet::ConnectionMonitor::GetNetworkState(), zorvnet::kNetworkStateUnavailable);
  injected = zorvnet::kNetworkStateAvailable;
  EXPECT_EQ(zorvnet::ConnectionMonitor::GetNetworkState(), zorvnet::kNetworkStateAvailable);
  zorvnet::ConnectionMonitor::Stop();
  EXPECT_TRUE(zorvnet::ConnectionMonitor::IsStarted());
  zorvnet::ConnectionMonitor::Stop();
  EXPECT_FALSE(zorvnet::ConnectionMonitor::IsStarted());
  EXPECT_EQ(zorvnet::ConnectionMonitor::GetNetworkState(), zorvnet::kNetworkStateUnknown);
  zorvnet::ConnectionMonitor::SetNetworkStateSource({});

  // The system's own answer is one of the two definite states.
  zorvnet::ConnectionMonitor::Start();
  EXPECT_NE(zorvnet::ConnectionMonitor::GetNetworkState(), zorvnet::kNetworkStateUnknown);
  zorvnet::ConnectionMonitor::Stop();
}

}  // namespace
}  // namespace zorvnettest
