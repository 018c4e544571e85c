/*
 * Sends requests through an authorization stage to a local HTTP server and checks what becomes of
 * those answered with 401. The stage adds its token as a header; a 401 for the current token parks
 * the request and calls the reset function, and the request stays parked until a token is set, it
 * is cancelled, the reset function is replaced or the stage goes away. The reset function here
 * only records the rejected token, so each test decides when the answer comes and what it is.
 * Completions arrive on another thread, so the tests wait for a state before they act on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <zorvnet/HTTPConstants.h>

#include "Completions.h"
#include "ItemsAPI.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/AuthorizationProcessor.h"

namespace {

using cloudtest::Completions;
using zorvtest::WaitUntil;
using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::http::AuthorizationProcessor;

using zorvcore::operator""_u8;
// Both are whole header values, prefix included. The stage starts with kOld, which the server
// turns down, and kNew matches the "new" that SetUp tells the server to accept.
const zorvcore::UTF8String kOld = "Bearer old"_u8;
const zorvcore::UTF8String kNew = "Bearer new"_u8;

// A stage in front of the global processor whose reset function only records what it is asked.
class AuthorizationProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloudtest::ScriptItemsAPI(mServer, "new");
    mStage = AuthorizationProcessor::Create(
        [this](const zorvcore::UTF8String& rejected) {
          // The completion thread runs this while the test thread may be reading mResets, so both
          // sides take the lock.
          std::lock_guard lock(mMutex);
          mResets.push_back(zorvcore::UTF8ToStd8String(rejected));
        },
        zorvnet::http::GetGlobalRequestProcessor());
    mStage->SetAuthToken(kOld, zorvnet::kHEADER_AUTHORIZATION);
  }

  // The result checked here says only that the request was accepted; its outcome comes later
  // through mDone. The unique id keeps requests apart when several are under way.
  Guid Get() {
    const Guid id = Guid::CreateUnique();
    EXPECT_TRUE(mStage->GET(id, mDone->Function(), ImmutableString(mServer.URL("/api/items")), {}, {}));
    return id;
  }

  std::vector<std::string> Resets() {
    std::lock_guard lock(mMutex);
    return mResets;
  }

  // Waits until `parked` requests are parked and the reset function has been asked `resets` times in all. A
  // request is parked before the reset function runs, so waiting for the parking alone would let the test go on
  // (and end) while the completion thread is still on its way to the reset function.
  bool WaitForParked(std::size_t parked, std::size_t resets) {
    return WaitUntil([&] { return mStage->GetParkedCount() == parked && Resets().size() == resets; });
  }

  // Each comparison adds 0 or 1. An empty argument counts the requests that came without the
  // header.
  std::size_t RequestsWith(const std::string& authorization) {
    std::size_t count = 0;
    for (const auto& seen : mServer.Requests()) count += seen.Header("authorization") == authorization;
    return count;
  }

  zorvtest::LocalServer mServer;
  std::shared_ptr<Completions> mDone = Completions::Create();
  std::shared_ptr<AuthorizationProcessor> mStage;
  std::mutex mMutex;
  std::vector<std::string> mResets;
};

TEST_F(AuthorizationProcessorTest, TwoConcurrent401sAreParkedAskOnceAndAreReplayed) {
  // The 401s are held until both requests have arrived with kOld. Otherwise the first could
  // already be parked, and the stage refreshing, before the second is sent.
  cloudtest::ScriptItemsAPI(mServer, "new", cloudtest::Rejected::kHeld);
  const Guid first = Get();
  const Guid second = Get();
  ASSERT_TRUE(mServer.WaitForHeld(2));
  mServer.Release();
  // Two requests are parked but only one reset is asked for: the second 401 finds the stage
  // already refreshing and joins the wait.
  ASSERT_TRUE(WaitForParked(2, 1));
  EXPECT_EQ(mStage->GetState(), AuthorizationProcessor::kRefreshing);
  EXPECT_EQ(Resets(), std::vector<std::string>{"Bearer old"});
  EXPECT_TRUE(mDone->All().empty());

  mStage->SetAuthToken(kNew, zorvnet::kHEADER_AUTHORIZATION);
  ASSERT_TRUE(mDone->WaitFor(2));
  EXPECT_EQ(mDone->StatusOf(first), 200);
  EXPECT_EQ(mDone->StatusOf(second), 200);
  EXPECT_EQ(RequestsWith("Bearer old"), 2u);
  EXPECT_EQ(RequestsWith("Bearer new"), 2u);
  EXPECT_EQ(Resets().size(), 1u);
  // The stage is dropped before the counts are read, so that a second completion given at its end
  // would be counted too.
  mStage.reset();
  EXPECT_EQ(mDone->CountsByRequest(), (std::map<Guid, std::size_t>{{first, 1}, {second, 1}}));
}

TEST_F(AuthorizationProcessorTest, SameOrEmptyTokenDeliversTheParked401) {
  // Both answers mean that there is no better token. A replay with kOld would only be rejected
  // again, so the parked 401 itself goes to the caller.
  const zorvcore::UTF8String answers[] = {kOld, {}};
  for (const zorvcore::UTF8String& answer : answers) {
    mStage->SetAuthToken(kOld, zorvnet::kHEADER_AUTHORIZATION);
    // mDone and mResets go on collecting over both rounds, so each round waits for one more than
    // it found. The second starts with one completion and one reset and waits for two of each.
    const std::size_t before = mDone->All().size();
    const std::size_t resetsBefore = Resets().size();
    const Guid id = Get();
    ASSERT_TRUE(WaitForParked(1, resetsBefore + 1));
    mStage->SetAuthToken(answer, zorvnet::kHEADER_AUTHORIZATION);
    ASSERT_TRUE(mDone->WaitFor(before + 1));
    EXPECT_EQ(mDone->StatusOf(id), 401) << zorvcore::UTF8ToStd8String(answer);
    EXPECT_EQ(mStage->GetState(),
              answer.empty() ? AuthorizationProcessor::kNoToken : AuthorizationProcessor::kTokenSet);
  }
  EXPECT_EQ(RequestsWith("Bearer old"), 2u);
  EXPECT_EQ(Resets().size(), 2u);
}

TEST_F(AuthorizationProcessorTest, A401AfterTheTokenChangedIsReplayedWithoutAskingAgain) {
  cloudtest::ScriptItemsAPI(mServer, "new", cloudtest::Rejected::kHeld);
  const Guid id = Get();
  // Waiting for the answer to be held, not only for the request to be logged: a release before the hold
  // releases nothing, and the answer would stay held.
  ASSERT_TRUE(mServer.WaitForHeld(1));
  // The held 401 is for kOld while the stage now has kNew, so it says nothing against the current
  // token. The request is replayed at once, and the reset function stays unasked.
  mStage->SetAuthToken(kNew, zorvnet::kHEADER_AUTHORIZATION);
  mServer.Release();
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(mDone->StatusOf(id), 200);
  EXPECT_EQ(RequestsWith("Bearer new"), 1u);
  EXPECT_TRUE(Resets().empty());
}

TEST_F(AuthorizationProcessorTest, CancelledParkedRequestGetsMinusOneWithThe401sPayload) {
  const Guid id = Get();
  ASSERT_TRUE(WaitForParked(1, 1));
  // The exchange with the server is already over, so the stage has to end the request itself. It
  // completes it with the body and headers of the 401 but with -1 as the status, which tells a
  // cancel from a plain rejection.
  mStage->TryToCancelRequest(id);
  ASSERT_TRUE(mDone->WaitFor(1));
  const auto response = mDone->All().front().response;
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), -1);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(response->GetPayloadAsUTF8String()), R"({"error":"unauthorized"})");
  EXPECT_FALSE(response->GetHeader(zorvnet::kHEADER_CONTENT_TYPE).empty());

  mStage->SetAuthToken(kNew, zorvnet::kHEADER_AUTHORIZATION);  // nothing left to replay
  EXPECT_EQ(RequestsWith("Bearer new"), 0u);
  EXPECT_EQ(mStage->GetParkedCount(), 0u);
  mStage.reset();
  EXPECT_EQ(mDone->CountsByRequest().at(id), 1u);
}

TEST_F(AuthorizationProcessorTest, DroppingTheStageDeliversParked401s) {
  const Guid id = Get();
  ASSERT_TRUE(WaitForParked(1, 1));
  // Resetting mStage gives up only the test's own share. Waiting for the weak pointer to expire
  // shows that the parked request does not keep the stage alive.
  const std::weak_ptr<AuthorizationProcessor> weak = mStage;
  mStage.reset();
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(mDone->StatusOf(id), 401);
}

TEST_F(AuthorizationProcessorTest, NewResetFunctionWhileRefreshingDeliversParked401s) {
  const Guid id = Get();
  ASSERT_TRUE(WaitForParked(1, 1));
  // The answer awaited from the old function no longer counts after this, so the parked 401 is
  // delivered at once and the stage is left without a token.
  mStage->ResetAuthTokenNotificationFunction({});
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(mDone->StatusOf(id), 401);
  EXPECT_EQ(mStage->GetState(), AuthorizationProcessor::kNoToken);
  EXPECT_TRUE(mStage->GetAuthHeader().second.empty());
}

TEST_F(AuthorizationProcessorTest, WithoutTokenNoHeaderIsSentAndThe401ReachesTheCaller) {
  // Without a token there is nothing to refresh, so the 401 is neither parked nor followed by a
  // reset.
  mStage->SetAuthToken({}, zorvnet::kHEADER_AUTHORIZATION);
  const Guid id = Get();
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(mDone->StatusOf(id), 401);
  EXPECT_EQ(RequestsWith(""), 1u);
  EXPECT_TRUE(Resets().empty());
}

// Exposes the header operation.
class HeaderStage : public AuthorizationProcessor {
 public:
  // Constructed directly and with an empty reset function, which is enough because no request goes
  // through this stage.
  HeaderStage() : AuthorizationProcessor({}, zorvnet::http::GetGlobalRequestProcessor()) {}
  using AuthorizationProcessor::AddAuthHeader;
};

TEST(AuthorizationHeader, AddsASecretHeaderAndNothingForAnEmptyValue) {
  const HeaderStage stage;
  zorvnet::SecretHeaders headers;
  // An empty value must add no entry at all, rather than a header with nothing in it.
  stage.AddAuthHeader({zorvnet::kHEADER_AUTHORIZATION, {}}, headers);
  EXPECT_TRUE(headers.empty());
  stage.AddAuthHeader({zorvnet::kHEADER_AUTHORIZATION, kNew}, headers);
  EXPECT_EQ(headers, (zorvnet::SecretHeaders{{zorvnet::kHEADER_AUTHORIZATION, kNew}}));
}

TEST_F(AuthorizationProcessorTest, TheHeaderGoesBesideTheRequestsOwnOfThatName) {
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(mStage->GET(id, mDone->Function(), ImmutableString(mServer.URL("/api/echo")),
                          {{zorvnet::kHEADER_AUTHORIZATION, ImmutableString("Bearer own")}}, {}));
  ASSERT_TRUE(mDone->WaitFor(1));
  const auto seen = mServer.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& headers = seen[0].headers;
  // The name occurs twice, so a single lookup would show only one of the values. They are gathered
  // in a multiset because the order in which they arrive is not part of the check.
  const auto [first, last] = headers.equal_range("authorization");
  std::multiset<std::string> values;
  for (auto it = first; it != last; ++it) values.insert(it->second);
  EXPECT_EQ(values, (std::multiset<std::string>{"Bearer old", "Bearer own"}));
}

}  // namespace
