/*
 * Checks a stage that fetches its own bearer token, using a local API server and a scripted token
 * host. A request that finds no token waits for one from the host and is then sent; a 401 parks it
 * while one forced token request is made. A new token replays it once, the same token delivers the
 * 401, and a failed token request completes it with status -1. The host is created before the
 * stage in each test, and the calls and completions counted on both sides show that no request is
 * lost or completed twice.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <zorvnet/HTTPConstants.h>

#include "Completions.h"
#include "ItemsAPI.h"
#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/CachedQISTokenAuthProcessor.h"

namespace {

using namespace zorvappsupport::cloudservice;
using cloudtest::Completions;
using zorvtest::TokenHost;
using zorvtest::WaitUntil;
using zorvcore::Guid;
using zorvcore::ImmutableString;

// Each test is a client of its own, so that the process-wide token cache holds nothing for it yet.
ServiceInfo UniqueClient() {
  // The new GUID serves as the instance id and is also part of the client id, so two clients
  // differ in both, while secret and scope stay the same.
  ServiceInfo info;
  info.mInstanceID = Guid::CreateUnique();
  info.mClientID = ImmutableString("client-" + zorvcore::UTF8ToStd8String(info.mInstanceID.AsUTF8String()));
  info.mClientSecret = ImmutableString("secret");
  info.mScopes.Insert(ImmutableString("items"));
  info.mRequiresQIS = true;
  return info;
}

class CachedQISTokenAuthProcessorTest : public ::testing::Test {
 protected:
  // Scripted without a token, the items API accepts none. A test that expects a 200 from it
  // scripts it again with the token that is to be accepted.
  CachedQISTokenAuthProcessorTest() { cloudtest::ScriptItemsAPI(mServer); }
  // Reads mInfo at the time of the call, so a test that wants another client has to assign mInfo
  // first. The new stage takes the place of the one before it.
  void MakeStage() { mStage = CachedQISTokenAuthProcessor::Create(mInfo, zorvnet::http::GetGlobalRequestProcessor()); }

  Guid Get(const std::string& url) {
    const Guid id = Guid::CreateUnique();
    EXPECT_TRUE(mStage->GET(id, mDone->Function(), ImmutableString(url), {}, {}));
    return id;
  }
  Guid GetItems() { return Get(mServer.URL("/api/items")); }

  std::size_t RequestsWith(const std::string& authorization) {
    std::size_t count = 0;
    for (const auto& seen : mServer.Requests()) count += seen.Header("authorization") == authorization;
    return count;
  }

  // A token failure differs from a 401 of the service by its status, its lack of headers and its
  // fixed text. ASSERT_TRUE leaves only this function, which protects the lines below from a null
  // response; the calling test goes on.
  void ExpectTokenFailure(const std::shared_ptr<zorvnet::Response>& response) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetStatus(), -1);
    EXPECT_TRUE(response->GetHeaders().empty());
    EXPECT_EQ(zorvcore::UTF8ToStd8String(response->GetPayloadAsUTF8String()), "QIS Token Fetching failed.");
    // The text has 26 characters, so the payload ends without a terminating zero.
    EXPECT_EQ(response->GetPayload()->GetSize(), 26u);
  }

  zorvtest::LocalServer mServer;
  ServiceInfo mInfo = UniqueClient();
  std::shared_ptr<Completions> mDone = Completions::Create();
  std::shared_ptr<CachedQISTokenAuthProcessor> mStage;
};

TEST_F(CachedQISTokenAuthProcessorTest, FetchesATokenBeforeSendingAndKeepsIt) {
  TokenHost host;
  cloudtest::ScriptItemsAPI(mServer, TokenHost::Token(1));
  MakeStage();
  const Guid first = GetItems();
  // The second request is made only after the first has completed, so it finds the token in place.
  // That is why two requests cost a single call to the host.
  ASSERT_TRUE(mDone->WaitFor(1));
  const Guid second = GetItems();
  ASSERT_TRUE(mDone->WaitFor(2));
  EXPECT_EQ(mDone->StatusOf(first), 200);
  EXPECT_EQ(mDone->StatusOf(second), 200);
  EXPECT_EQ(host.Calls(), 1u);
  EXPECT_EQ(RequestsWith("Bearer token-1"), 2u);
  EXPECT_EQ(mStage->GetAuthHeader().first, zorvnet::kHEADER_AUTHORIZATION);
}

TEST_F(CachedQISTokenAuthProcessorTest, TwoConcurrent401sGiveOneForcedTokenRequestAndBothAreReplayed) {
  TokenHost host;
  // token-1 has been revoked
  cloudtest::ScriptItemsAPI(mServer, TokenHost::Token(2), cloudtest::Rejected::kHeld);
  MakeStage();
  const Guid first = GetItems();
  const Guid second = GetItems();
  ASSERT_TRUE(mServer.WaitForHeld(2));
  mServer.Release();
  ASSERT_TRUE(mDone->WaitFor(2));
  EXPECT_EQ(mDone->StatusOf(first), 200);
  EXPECT_EQ(mDone->StatusOf(second), 200);
  // Two calls with one of them forced leave a single ordinary call, so the requests shared the
  // first fetch of token-1 as well as the refresh that gave token-2.
  EXPECT_EQ(host.Calls(), 2u);
  EXPECT_EQ(host.ForcedCalls(), 1u);
  EXPECT_EQ(RequestsWith("Bearer token-1"), 2u);
  EXPECT_EQ(RequestsWith("Bearer token-2"), 2u);
  mStage.reset();
  EXPECT_EQ(mDone->CountsByRequest(), (std::map<Guid, std::size_t>{{first, 1}, {second, 1}}));
}

TEST_F(CachedQISTokenAuthProcessorTest, AServiceThatRejectsEveryTokenGetsEachRequestReplayedOnce) {
  TokenHost host;  // a fresh token for every request, forced or not
  cloudtest::ScriptItemsAPI(mServer);  // accepts no token
  MakeStage();
  const Guid id = GetItems();
  ASSERT_TRUE(mDone->WaitFor(1));
  // The 401 for token-2 goes to the caller instead of being parked again. Without that limit the
  // request would go round between the host and a service that accepts nothing.
  EXPECT_EQ(mDone->StatusOf(id), zorvnet::kStatusUnauthorized);
  // Sent with token-1; after its 401 one forced refresh gave token-2, with which it was replayed once.
  EXPECT_EQ(RequestsWith("Bearer token-1"), 1u);
  EXPECT_EQ(RequestsWith("Bearer token-2"), 1u);
  EXPECT_EQ(mServer.Requests().size(), 2u);
  EXPECT_EQ(host.Calls(), 2u);
  EXPECT_EQ(host.ForcedCalls(), 1u);
  mStage.reset();
  EXPECT_EQ(mDone->CountsByRequest(), (std::map<Guid, std::size_t>{{id, 1}}));
}

// The data function sees the bytes of the response that is delivered, never those of a 401 that is replayed.
TEST_F(CachedQISTokenAuthProcessorTest, AStreamingGETSeesOnlyTheBytesOfTheDeliveredResponse) {
  struct Case {
    const char* name;
    bool freshToken;  // the forced refresh gives a new token, which the service accepts
    int status;
    std::string data;
  };
  const Case cases[] = {{"replayed", true, 200, "real-content"},
                        {"delivered", false, zorvnet::kStatusUnauthorized, R"({"error":"expired"})"}};
  mServer.Script("GET", "/api/stream", [](const zorvtest::RecordedRequest& request) {
    if (request.Header("authorization") == "Bearer token-2") return zorvtest::Answer{200, "real-content", "text/plain"};
    return zorvtest::Answer{zorvnet::kStatusUnauthorized, R"({"error":"expired"})"};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mInfo = UniqueClient();
    // With freshToken the call number goes into the token, so the forced second call gives
    // token-2, the one the service accepts. Otherwise both calls give token-1, the refresh brings
    // nothing new, and the 401 is delivered with its body.
    TokenHost host([&](std::size_t call, bool) {
      return TokenHost::Answer(200, zorvtest::TokenAnswer(TokenHost::Token(c.freshToken ? call : 1)));
    });
    MakeStage();
    auto done = Completions::Create();
    // The data function holds a share of this pair, so the lock and the text live as long as the
    // function does, even beyond this round.
    auto data = std::make_shared<std::pair<std::mutex, std::string>>();
    const Guid id = Guid::CreateUnique();
    ASSERT_TRUE(mStage->StreamingGET(
        id,
        [data](const Guid&, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t, const zorvnet::Progress&,
               const zorvnet::ResponseHeaders&) {
          std::lock_guard lock(data->first);
          data->second.append(reinterpret_cast<const char*>(bytes), count);
        },
        done->Function(), ImmutableString(mServer.URL("/api/stream")), {}, {}));
    ASSERT_TRUE(done->WaitFor(1));
    EXPECT_EQ(done->StatusOf(id), c.status);
    std::lock_guard lock(data->first);
    // The whole text is compared, so bytes of the first 401 in front of "real-content" would fail
    // the first case.
    EXPECT_EQ(data->second, c.data);
  }
}

TEST_F(CachedQISTokenAuthProcessorTest, FailedOrTokenlessAnswerFailsTheRequestWithoutSendingIt) {
  // An error status, an answer without a token and an answer with an empty token are all to be
  // treated as having no token.
  const TokenHost::Answer answers[] = {{500, ""}, {200, R"({"error":"denied"})"}, {200, R"({"access_token":""})"}};
  for (const TokenHost::Answer& answer : answers) {
    // A new client for each round keeps the process-wide token cache from carrying anything over
    // from the round before.
    mInfo = UniqueClient();
    TokenHost host([&](std::size_t, bool) { return answer; });
    MakeStage();
    const std::size_t before = mDone->All().size();
    const Guid id = GetItems();
    ASSERT_TRUE(mDone->WaitFor(before + 1));
    ExpectTokenFailure(mDone->All().back().response);
    EXPECT_EQ(mDone->All().back().requestID, id);
    EXPECT_EQ(mStage->GetState(), zorvnet::http::AuthorizationProcessor::kNoToken);
  }
  EXPECT_TRUE(mServer.Requests().empty());  // never a bare bearer prefix on the wire
}

TEST_F(CachedQISTokenAuthProcessorTest, SendRefusedAfterTheTokenArrivedStillCompletes) {
  TokenHost host;
  MakeStage();
  // The token arrives, but a request with this scheme is refused when it is to be sent. GET has
  // already returned true by then, so a completion with -1 is the only way left to tell the
  // caller.
  const Guid id = Get("ftp://127.0.0.1/refused");
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(mDone->StatusOf(id), -1);
  mStage.reset();
  EXPECT_EQ(mDone->All().size(), 1u);
}

TEST_F(CachedQISTokenAuthProcessorTest, StageDestroyedBeforeTheAnswerStillCompletes) {
  // The token answer is held back, so the stage is gone before it comes. The request had been
  // accepted and must still complete, with -1 and without reaching the server.
  TokenHost host({}, TokenHost::Mode::kHold);
  MakeStage();
  const Guid id = GetItems();
  mStage.reset();
  host.ReleaseHeld();
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(mDone->StatusOf(id), -1);
  EXPECT_TRUE(mServer.Requests().empty());
}

TEST_F(CachedQISTokenAuthProcessorTest, FailedRefreshReleasesTheParkedRequests) {
  // The ordinary call succeeds, so the requests can be sent at all, and only the forced call after
  // their 401s fails.
  TokenHost host(
      [](std::size_t call, bool forced) {
        return forced ? TokenHost::Answer(500, "")
                      : TokenHost::Answer(200, zorvtest::TokenAnswer(TokenHost::Token(call)));
      },
      TokenHost::Mode::kHold);
  cloudtest::ScriptItemsAPI(mServer, "", cloudtest::Rejected::kHeld);  // no token is accepted
  MakeStage();
  const Guid first = GetItems();
  host.ReleaseHeld();
  ASSERT_TRUE(mServer.WaitForHeld(1));
  const Guid second = GetItems();  // goes out at once with the token the first one brought
  ASSERT_TRUE(mServer.WaitForHeld(2));
  mServer.Release();
  // Both requests must be parked before the forced answer is let go; with only one parked, the
  // failure would reach that one alone and the test would not show that it releases them all.
  ASSERT_TRUE(WaitUntil([&] { return mStage->GetParkedCount() == 2 && host.ForcedCalls() == 1; }));
  host.ReleaseHeld();
  ASSERT_TRUE(mDone->WaitFor(2));
  // The callers get the token failure and not the 401 with which their requests were parked.
  ExpectTokenFailure(mDone->All()[0].response);
  ExpectTokenFailure(mDone->All()[1].response);
  EXPECT_EQ(host.Calls(), 2u);
  EXPECT_EQ(mStage->GetParkedCount(), 0u);
  EXPECT_EQ(mStage->GetState(), zorvnet::http::AuthorizationProcessor::kNoToken);
  mStage.reset();
  EXPECT_EQ(mDone->CountsByRequest(), (std::map<Guid, std::size_t>{{first, 1}, {second, 1}}));
}

TEST_F(CachedQISTokenAuthProcessorTest, RequestCancelledWhileWaitingForItsTokenCompletesOnce) {
  TokenHost host({}, TokenHost::Mode::kHold);
  // The service accepts token-1, so the 200 below shows that the request was really sent after the
  // attempt to cancel it.
  cloudtest::ScriptItemsAPI(mServer, TokenHost::Token(1));
  MakeStage();
  const Guid id = GetItems();
  mStage->TryToCancelRequest(id);
  host.ReleaseHeld();
  ASSERT_TRUE(mDone->WaitFor(1));
  // The stage does not hold it while the token is on its way, so the cancel finds nothing to end; the request
  // goes out once the token comes.
  EXPECT_EQ(mDone->StatusOf(id), 200);
  mStage.reset();
  EXPECT_EQ(mDone->All().size(), 1u);
}

}  // namespace
