// Credentials are plain strings released with their owners: no access token, no bearer header value and no
// profile URL that holds a token ever enters the process-wide intern table.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/ImmutableString.h>

#include "Completions.h"
#include "ExampleService.h"
#include "ItemsAPI.h"
#include "LocalServer.h"
#include "TokenHost.h"
#include "zorvappsupport/http/SyncAuthenticationQIS.h"

namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;

std::string Unique(const std::string& prefix) {
  return prefix + zorvcore::UTF8ToStd8String(Guid::CreateUnique().AsUTF8String());
}

TEST(Secrets, NoTokenOrBearerValueStaysInTheInternTable) {
  const std::string token = Unique("secret-token-");
  zorvtest::TokenHost host(
      [token](std::size_t, bool) { return zorvtest::TokenHost::Answer(200, zorvtest::TokenAnswer(token)); });
  zorvtest::LocalServer server;
  cloudtest::ScriptItemsAPI(server, token);
  {
    // The cache, the service chain with its cached-token stage, the network.
    const auto service = std::make_shared<cloudtest::ItemsService>(server.URL(""), Unique("client-"));
    std::promise<zorvcore::Result> loaded;
    ASSERT_EQ(service->LoadItems(Guid::CreateUnique(),
                                 [&](zorvcore::Result result, const auto&) { loaded.set_value(result); }),
              0);
    auto outcome = loaded.get_future();
    ASSERT_EQ(outcome.wait_for(zorvtest::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), 0);
  }
  {
    // The identity service's profile call, whose URL carries the token.
    server.Script("GET", "/qis/profile/v1", zorvtest::Answer{200, R"({"userId":"user@Morvex"})"});
    const zorvcore::debug::ScDebugEntry qisServer("kQIS_GM_SERVER", server.URL("/qis"));
    std::promise<int> answered;
    const Guid id = zorvappsupport::QISProfile(
        zorvappsupport::kQISAuthSchemeProduction, zorvcore::Std8ToUTF8String(token),
        [&](zorvappsupport::QISAuth_Scheme, const zorvappsupport::QISResponse&,
            const std::shared_ptr<zorvnet::Response>& response) { answered.set_value(response->GetStatus()); });
    ASSERT_FALSE(id.IsNil());
    auto status = answered.get_future();
    ASSERT_EQ(status.wait_for(zorvtest::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer " + token);
  EXPECT_EQ(seen[1].target, "/qis/profile/v1?bearer_token=" + token);
  for (const std::string& secret :
       {token, "Bearer " + token, server.URL("/qis/profile/v1?bearer_token=") + token, "bearer_token=" + token}) {
    EXPECT_FALSE(ImmutableString::IsInterned(secret)) << secret;
  }
}

}  // namespace
