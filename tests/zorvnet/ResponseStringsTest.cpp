// A response keeps the strings a server sent as its own: unique header values (ETags, request ids) are not
// interned for the life of the process.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <zorvcore/ImmutableString.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalServer.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvtest::Answer;

TEST(ResponseStringsTest, UniqueHeaderValuesAreNotInterned) {
  constexpr int kResponses = 40;
  zorvtest::LocalServer server{{.keepAlive = true}};
  std::atomic<int> served{0};
  server.Script("/unique", [&served](const zorvtest::RecordedRequest&) {
    const std::string n = std::to_string(++served);
    return Answer{.status = 200,
                  .body = "body " + n,
                  .contentType = "text/plain",
                  .headers = {{"ETag", "\"etag-" + n + "\""}, {"X-Request-Id", "request-" + n}}};
  });
  const auto processor = zorvnet::NetworkRequestProcessor::Create();
  const ImmutableString url(server.URL("/unique"));
  // One request first, so that whatever the first response interns once (header names) is in.
  const auto get = [&] {
    Recorder recorder;
    EXPECT_TRUE(processor->GET(Guid::CreateUnique(), recorder.Callback(), url, {}, {}));
    EXPECT_TRUE(recorder.WaitFor(1));
    return recorder.Single().response;
  };
  ASSERT_EQ(get()->GetStatus(), 200);
  const std::size_t before = ImmutableString::GetInternedCount();
  for (int i = 2; i <= kResponses + 1; ++i) {
    const auto response = get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetHeader(zorvnet::kHEADER_ETAG), "\"etag-" + std::to_string(i) + "\"");
    EXPECT_EQ(response->GetHeader(ImmutableString("X-REQUEST-ID")), "request-" + std::to_string(i));
  }
  // Interning the values would add two texts per response.
  EXPECT_LT(ImmutableString::GetInternedCount() - before, static_cast<std::size_t>(kResponses / 4));
  processor->Shutdown();
}

}  // namespace
}  // namespace zorvnettest
