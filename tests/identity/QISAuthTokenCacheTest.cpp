// The access-token cache against a fake host: serving from the cache, the 31-minute rule, entry states, forced
// refreshes, failures, the mobile path, jump URLs and many threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/TestClock.h>
#include <zorvcore/TimeScale.h>

#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace identitytest {
namespace {

using namespace std::chrono_literals;
using zorvappsupport::cloudservice::QISAuthTokenCache;
using zorvappsupport::cloudservice::Scopes;
using zorvcore::ImmutableString;
using zorvcore::UTF8String;
using zorvcore::operator""_u8;
using zorvtest::TokenBody;
namespace cloudservice = zorvappsupport::cloudservice;
namespace LicenseInfo = zorvappsupport::LicenseInfo;

// Lifetimes in these answers are in milliseconds. A token that lives one hour is served for 60 -
// 31 = 29 minutes, as the cache stops serving when fewer than 31 minutes are left.
constexpr long long kOneHourMs = 3600000;

ImmutableString I(const std::string& text) { return ImmutableString(text); }

// Collects the answers the cache gives, from any thread.
class Answers {
 public:
  // The returned function keeps a pointer to this object, so an Answers must outlive every request
  // it was passed to, including those the host is still holding.
  QISAuthTokenCache::AnswerFunction Callback() {
    return [this](zorvcore::Result result, const UTF8String& token) {
      std::lock_guard lock(mMutex);
      mAnswers.emplace_back(result, zorvcore::UTF8ToStd8String(token));
    };
  }
  // Returns a copy taken under the lock, so a test can compare it while other threads are still
  // adding answers.
  std::vector<std::pair<int, std::string>> Get() const {
    std::lock_guard lock(mMutex);
    return mAnswers;
  }
  std::size_t Count() const { return Get().size(); }

 private:
  mutable std::mutex mMutex;
  std::vector<std::pair<int, std::string>> mAnswers;
};

using Answer = std::pair<int, std::string>;

class QISAuthTokenCacheTest : public ::testing::Test {
 protected:
  // The return value only says whether the request was accepted. The token, or the failure of an
  // accepted request, arrives through answers, possibly later and on another thread.
  zorvcore::Result Ask(Answers& answers, bool force = false, const std::string& clientID = "client",
                       const std::string& secret = "secret", const Scopes& scopes = DefaultScopes()) {
    return mCache->GetQISAccessToken(scopes, I(clientID), I(secret), answers.Callback(), force);
  }
  static Scopes DefaultScopes() { return cloudservice::GetScopesFromString("openid,creative_sdk", ","); }

  // Asks kHitsEach times on each of `readers` threads beside one thread that runs `write` `writes` times;
  // returns the readers' answers, after checking their number.
  std::vector<Answer> HitsBeside(int readers, int writes, const std::function<void()>& write) {
    // With 6 readers this makes 12000 requests. The total is checked right after the joins, so
    // every hit has to be answered before its request returns or soon enough to be counted by
    // then.
    constexpr int kHitsEach = 2000;
    Answers hits;
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&] {
        for (int n = 0; n < kHitsEach; ++n) EXPECT_EQ(Ask(hits), 0);
      });
    }
    threads.emplace_back([&] {
      for (int n = 0; n < writes; ++n) write();
    });
    for (auto& thread : threads) thread.join();
    const auto got = hits.Get();
    EXPECT_EQ(got.size(), static_cast<std::size_t>(readers * kHitsEach));
    return got;
  }

  // Members are built from top to bottom and destroyed in reverse, so the test clock is in place
  // before the cache exists, and the cache is gone before the host and the clock.
  zorvcore::utility::ScTestClock mClock;
  zorvtest::TokenHost mHost;
  std::shared_ptr<QISAuthTokenCache> mCache = std::make_shared<QISAuthTokenCache>();
};

TEST_F(QISAuthTokenCacheTest, SynchronousHostAnswerServesTheNextRequestFromTheCache) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  Answers answers;
  EXPECT_EQ(Ask(answers), 0);
  EXPECT_EQ(Ask(answers), 0);
  EXPECT_EQ(answers.Get(), (std::vector<Answer>{{0, "token-1"}, {0, "token-1"}}));
  ASSERT_EQ(mHost.Calls(), 1u);
  const zorvtest::TokenHost::Request request = mHost.Requests()[0];
  EXPECT_EQ(request.clientID, "client");
  EXPECT_EQ(request.clientSecret, "secret");
  EXPECT_FALSE(request.force);
  // The order in which the scopes are joined is left open, so both orders are accepted.
  EXPECT_TRUE(request.scopes == "openid,creative_sdk" || request.scopes == "creative_sdk,openid") << request.scopes;
}

// Walks over the edge of the 31-minute rule with a token that lives 60 minutes. After 29 minutes
// exactly 31:00 are left and the cache still serves; one second later 30:59 are left and it
// doesn't. GetQISUserId follows the same rule, returning an empty text instead of fetching, and
// the request that replaces the ageing token is sent with force.
TEST_F(QISAuthTokenCacheTest, ServesWhileThirtyOneWholeMinutesAreLeft) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  Answers answers;
  Ask(answers);
  mClock->Advance(29min);  // 31:00 left
  Ask(answers);
  EXPECT_EQ(mHost.Calls(), 1u);
  EXPECT_EQ(mCache->GetQISUserId(DefaultScopes(), I("client"), I("secret")), "user@Morvex"_u8);

  mClock->Advance(1s);  // 30:59 left
  EXPECT_TRUE(mCache->GetQISUserId(DefaultScopes(), I("client"), I("secret")).empty());
  mHost.AnswerAtOnce(200, TokenBody("token-2", kOneHourMs));
  Ask(answers);
  ASSERT_EQ(mHost.Calls(), 2u);
  EXPECT_TRUE(mHost.Requests()[1].force);
  EXPECT_EQ(answers.Get().back(), (Answer{0, "token-2"}));
}

TEST_F(QISAuthTokenCacheTest, ForcedRefreshAlwaysAsksTheHostWithForce) {
  // Ten hours of life rule out expiry as the reason for the second host call, so only the force
  // argument can explain it.
  mHost.AnswerAtOnce(200, TokenBody("token-1", 10 * kOneHourMs));
  Answers answers;
  Ask(answers);
  Ask(answers, true);
  ASSERT_EQ(mHost.Calls(), 2u);
  EXPECT_FALSE(mHost.Requests()[0].force);
  EXPECT_TRUE(mHost.Requests()[1].force);
}

// The call count after each request shows whether the key was new. Another secret leaves it at 1,
// another client raises it to 2, and another set of scopes raises it to 3.
TEST_F(QISAuthTokenCacheTest, KeysDifferInClientAndScopesButNotInTheSecret) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  Answers answers;
  Ask(answers, false, "client", "secret-a");
  Ask(answers, false, "client", "secret-b");
  EXPECT_EQ(mHost.Calls(), 1u);
  Ask(answers, false, "other-client", "secret-a");
  EXPECT_EQ(mHost.Calls(), 2u);
  Ask(answers, false, "client", "secret-a", cloudservice::GetScopesFromString("openid", ","));
  EXPECT_EQ(mHost.Calls(), 3u);
}

// The answer is readable JSON but has no token. Unlike an empty body, this leaves a mark in the
// cache: the next request goes to the host with force.
TEST_F(QISAuthTokenCacheTest, AnswerWithoutAccessTokenFailsAndTheNextRequestForces) {
  mHost.AnswerAtOnce(200, R"({"token_type":"bearer","expires_in":3600000})");
  Answers answers;
  EXPECT_EQ(Ask(answers), 0);
  EXPECT_EQ(answers.Get(), (std::vector<Answer>{{cloudservice::kResultNoAccessToken, ""}}));
  EXPECT_TRUE(mCache->GetQISUserId(DefaultScopes(), I("client"), I("secret")).empty());
  Ask(answers);
  ASSERT_EQ(mHost.Calls(), 2u);
  EXPECT_TRUE(mHost.Requests()[1].force);
}

// The status picks the result: 200 and 304 with an empty body mean an empty token answer, while 0
// and 401 mean an empty answer. In each case both requests reach the host, hence before + 2, and
// the second goes without force, unlike the one after an answer that merely lacks its token.
TEST_F(QISAuthTokenCacheTest, EmptyAnswersFailByTheirStatusAndLeaveNoEntry) {
  struct Case {
    int status;
    zorvcore::Result result;
  };
  const std::vector<Case> cases = {{200, cloudservice::kResultEmptyTokenAnswer},
                                   {304, cloudservice::kResultEmptyTokenAnswer},
                                   {0, cloudservice::kResultEmptyAnswer},
                                   {401, cloudservice::kResultEmptyAnswer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::size_t before = mHost.Calls();
    mHost.AnswerAtOnce(c.status, "");
    Answers answers;
    EXPECT_EQ(Ask(answers), 0);
    EXPECT_EQ(answers.Get(), (std::vector<Answer>{{c.result, ""}}));
    // The fetch is over: the next request asks again, as for a key never seen.
    Ask(answers);
    ASSERT_EQ(mHost.Calls(), before + 2);
    EXPECT_FALSE(mHost.Requests().back().force);
  }
}

// Without expires_in the token is still handed to the request that fetched it, but it counts as
// expired from then on, so the second request asks again with force.
TEST_F(QISAuthTokenCacheTest, AnswerWithoutLifetimeExpiresAtOnce) {
  mHost.AnswerAtOnce(200, R"({"access_token":"short-lived"})");
  Answers answers;
  Ask(answers);
  Ask(answers);
  EXPECT_EQ(answers.Get(), (std::vector<Answer>{{0, "short-lived"}, {0, "short-lived"}}));
  ASSERT_EQ(mHost.Calls(), 2u);
  EXPECT_TRUE(mHost.Requests()[1].force);
}

// The three lifetimes are the largest signed 64-bit value, the largest unsigned one and the
// smallest signed one. Added to the current time without a limit they would wrap round. The first
// two must still be served after a year, making one host call, and the last counts as expired at
// once, making two.
TEST_F(QISAuthTokenCacheTest, HugeLifetimesSaturateInsteadOfWrapping) {
  struct Case {
    std::string expiresIn;
    bool served;
  };
  const std::vector<Case> cases = {{"9223372036854775807", true},
                                   {"18446744073709551615", true},
                                   {"-9223372036854775808", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    // A cache of its own for each case, because all cases use the same key and an entry that never
    // expires would serve the next one. The host is shared, so its calls are counted as a
    // difference.
    auto cache = std::make_shared<QISAuthTokenCache>();
    mHost.AnswerAtOnce(200, R"({"access_token":"t","expires_in":)" + c.expiresIn + "}");
    Answers answers;
    const std::size_t before = mHost.Calls();
    cache->GetQISAccessToken(DefaultScopes(), I("client"), I("secret"), answers.Callback(), false);
    mClock->Advance(24h * 365);
    cache->GetQISAccessToken(DefaultScopes(), I("client"), I("secret"), answers.Callback(), false);
    EXPECT_EQ(mHost.Calls() - before, c.served ? 1u : 2u);
  }
}

// A second request doesn't join a fetch that is under way. It makes a host call of its own,
// without force, since no earlier token has expired or failed. When both are released, each caller
// gets the answer to its own call.
TEST_F(QISAuthTokenCacheTest, ARequestWhileATokenIsOnItsWayAsksTheHostItself) {
  mHost.Hold();
  Answers answers;
  EXPECT_EQ(Ask(answers), 0);
  EXPECT_EQ(Ask(answers), 0);
  ASSERT_EQ(mHost.Calls(), 2u);
  EXPECT_FALSE(mHost.Requests()[1].force);
  EXPECT_EQ(answers.Count(), 0u);
  EXPECT_EQ(mHost.ReleaseHeld(), 2u);
  // The later answer wins the entry.
  EXPECT_EQ(answers.Get(), (std::vector<Answer>{{0, "token-1"}, {0, "token-2"}}));
  Ask(answers);
  EXPECT_EQ(mHost.Calls(), 2u);
  EXPECT_EQ(answers.Get().back(), (Answer{0, "token-2"}));
}

// Time is scaled so that the 60-second limit passes in 60 milliseconds. All five requests reach
// the host and are accepted, and each is later failed by its own time-out.
TEST_F(QISAuthTokenCacheTest, AHostThatNeverAnswersFailsEveryRequestAfterTheTimeOut) {
  zorvcore::threads::ScopedTimeScale fast(0.001);  // 60 s become 60 ms
  mHost.Hold();
  Answers answers;
  constexpr std::size_t kRequests = 5;
  for (std::size_t i = 0; i < kRequests; ++i) EXPECT_EQ(Ask(answers), 0);
  EXPECT_EQ(mHost.Calls(), kRequests);
  // The time-outs run in real, though shortened, time and not on the test clock, so the test has
  // to wait for them.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return answers.Count() == kRequests; }));
  for (const auto& answer : answers.Get()) EXPECT_EQ(answer, (Answer{cloudservice::kResultEmptyAnswer, ""}));
  for (const auto& request : mHost.Requests()) EXPECT_FALSE(request.force);
  // Late answers still fill the cache, and call nobody a second time.
  EXPECT_EQ(mHost.AnswerHeld(200, TokenBody("token-1", kOneHourMs)), kRequests);
  // Still five: a request that has timed out is finished, and a late token goes only into the
  // entry. The next request finds it there and makes no sixth host call.
  EXPECT_EQ(answers.Count(), kRequests);
  Ask(answers);
  EXPECT_EQ(mHost.Calls(), kRequests);
  EXPECT_EQ(answers.Get().back(), (Answer{0, "token-1"}));
}

TEST_F(QISAuthTokenCacheTest, RefusedFetchFailsItsWaitersAndLeavesNoEntry) {
  mHost.Refuse();
  Answers answers;
  // A refusal is reported through the return value alone, and the answer function is not called as
  // well. Since no entry is left behind, the later request goes out as a first one, without force.
  EXPECT_EQ(Ask(answers), cloudservice::kResultNoTokenSource);
  EXPECT_EQ(answers.Count(), 0u);
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  EXPECT_EQ(Ask(answers), 0);
  ASSERT_EQ(mHost.Calls(), 2u);
  EXPECT_FALSE(mHost.Requests()[1].force);
}

TEST_F(QISAuthTokenCacheTest, MobileFunctionServesWhenThereIsNoAccessTokenFunction) {
  // The fixture's host registered an access-token function, and the mobile one is used only when
  // that is absent.
  LicenseInfo::RegisterRequestAccessTokenFxn({});
  std::string mobileToken = "mobile-token";
  LicenseInfo::RegisterMobileAccessTokenFxn([&](const LicenseInfo::MobileTokenFunction& reply) {
    reply(zorvcore::Std8ToUTF8String(mobileToken));
    return true;
  });
  Answers answers;
  EXPECT_EQ(Ask(answers), 0);
  // The host function reads this variable by reference, so the next reply is empty and becomes a
  // failure. That the second request sees it at all shows that the first mobile token was not
  // served from the cache.
  mobileToken.clear();
  EXPECT_EQ(Ask(answers), 0);
  EXPECT_EQ(answers.Get(), (std::vector<Answer>{{0, "mobile-token"}, {cloudservice::kResultEmptyAnswer, ""}}));
  LicenseInfo::RegisterMobileAccessTokenFxn({});
}

// The entry filled at the start shows that a cached token doesn't hide either refusal. A request
// without an answer function is turned down with an assertion, and a forced one goes past the
// cache and finds no source. The single answer counted at the end belongs to the first request.
TEST_F(QISAuthTokenCacheTest, WithoutHostFunctionsOrAnswerFunctionTheRequestIsRefused) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  Answers answers;
  Ask(answers);
  {
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(mCache->GetQISAccessToken(DefaultScopes(), I("client"), I("secret"), {}, false),
              cloudservice::kResultEmptyAnswerFunction);
    EXPECT_TRUE(asserts.Contains("FetchTokenAndUpdateMapEntry called with empty callback"));
  }
  LicenseInfo::RegisterRequestAccessTokenFxn({});
  EXPECT_EQ(Ask(answers, true), cloudservice::kResultNoTokenSource);
  EXPECT_EQ(answers.Count(), 1u);
}

TEST_F(QISAuthTokenCacheTest, AnswerArrivingAfterTheCacheIsGoneIsDropped) {
  mHost.Hold();
  Answers answers;
  Ask(answers);
  // The host still holds the answer function it was given. Calling it afterwards is allowed and
  // counted as one, but it must neither reach the destroyed cache nor call the requester.
  mCache.reset();
  EXPECT_EQ(mHost.AnswerHeld(200, TokenBody("token-1", kOneHourMs)), 1u);
  EXPECT_EQ(answers.Count(), 0u);
}

TEST_F(QISAuthTokenCacheTest, ManyThreadsAskingAtOnceAreEachAnswered) {
  mHost.Hold();
  constexpr int kThreads = 16;
  Answers answers;
  // A starting gate: each thread counts itself in and spins until all 16 have arrived, so that the
  // requests overlap as much as possible.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      EXPECT_EQ(Ask(answers), 0);
    });
  }
  for (auto& thread : threads) thread.join();
  // Requests that miss the cache at the same time each ask the host.
  EXPECT_EQ(mHost.Calls(), static_cast<std::size_t>(kThreads));
  // The answers come from a thread that made no request, so nothing may depend on being answered
  // by the requesting thread. All requesters were joined before this, so all 16 answers are held
  // by now.
  std::thread answering([&] { mHost.AnswerHeld(200, TokenBody("token-1", kOneHourMs)); });
  answering.join();
  const auto got = answers.Get();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads));
  for (const auto& answer : got) EXPECT_EQ(answer, (Answer{0, "token-1"}));
}

TEST_F(QISAuthTokenCacheTest, ManyThreadsAgainstAHostThatAnswersAtOnce) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  constexpr int kThreads = 8;
  Answers answers;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { Ask(answers); });
  for (auto& thread : threads) thread.join();
  // Those that missed the cache while another's answer was on its way asked the host too.
  EXPECT_GE(mHost.Calls(), 1u);
  // The exact number depends on timing. The first request to look must miss, and at worst all
  // eight miss before any token is stored.
  EXPECT_LE(mHost.Calls(), static_cast<std::size_t>(kThreads));
  const auto got = answers.Get();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads));
  for (const auto& answer : got) EXPECT_EQ(answer, (Answer{0, "token-1"}));
  const std::size_t calls = mHost.Calls();
  Ask(answers);
  EXPECT_EQ(mHost.Calls(), calls);  // served from the cache now
}

// Hits are served beside the writers: forced refreshes replace the entry while other threads read it.
TEST_F(QISAuthTokenCacheTest, HitsOnManyThreadsWhileRefreshesReplaceTheToken) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  Answers first;
  ASSERT_EQ(Ask(first), 0);
  ASSERT_EQ(mHost.Calls(), 1u);
  constexpr int kRefreshes = 50;
  Answers refreshes;
  // Six readers make 12000 hits beside 50 forced refreshes. The host then has 1 + 50 = 51 calls,
  // so no reader was sent to it: the old entry goes on serving while its replacement is being
  // fetched. Every refresh brings the same token text, so a reader's answer is right whichever
  // entry it met.
  const auto hits = HitsBeside(6, kRefreshes, [&] { EXPECT_EQ(Ask(refreshes, true), 0); });
  // One host request per forced refresh and none for a hit.
  EXPECT_EQ(mHost.Calls(), 1u + kRefreshes);
  for (const auto& answer : hits) ASSERT_EQ(answer, (Answer{0, "token-1"}));
  EXPECT_EQ(refreshes.Count(), static_cast<std::size_t>(kRefreshes));
}

// A rejected token is forgotten while other threads are served from its entry.
TEST_F(QISAuthTokenCacheTest, ForgettingARejectedTokenBesideHitsOnEightThreads) {
  mHost.AnswerAtOnce(200, TokenBody("token-1", kOneHourMs));
  Answers first;
  ASSERT_EQ(Ask(first), 0);
  Answers refreshes;
  // Each of the 200 rounds drops the token and asks again at once. A reader may get in between and
  // fetch the replacement itself, so the number of host calls is not fixed, and the check below
  // only asks for at least one forced call.
  const auto hits = HitsBeside(8, 200, [&] {
    mCache->ForgetRejectedToken(DefaultScopes(), I("client"), "token-1"_u8);
    EXPECT_EQ(Ask(refreshes), 0);
  });
  for (const auto& answer : hits) ASSERT_EQ(answer, (Answer{0, "token-1"}));
  // A rejection makes the next request ask the host, with force.
  EXPECT_GT(mHost.ForcedCalls(), 0u);
}

class JumpURLTest : public QISAuthTokenCacheTest {
 protected:
  // The tests store a function that captures their local variables and uses the fixture's cache,
  // so it is removed before the fixture's members are destroyed.
  void TearDown() override { LicenseInfo::RegisterRequestContinueTokenFxn({}); }
};

// Each case empties one of the four inputs and leaves the others filled, so every check is reached
// on its own. The last call fills all of them and gets past the input check, failing only because
// no continue-token function is registered.
TEST_F(JumpURLTest, EmptyInputsAreRefused) {
  const Scopes scopes = DefaultScopes();
  const ImmutableString t = I("t");
  const std::vector<std::tuple<Scopes, ImmutableString, ImmutableString, ImmutableString>> cases = {
      {Scopes(), t, t, t}, {scopes, I(""), t, t}, {scopes, t, I(""), t}, {scopes, t, t, I("")}};
  for (const auto& [s, a, b, c] : cases) {
    zorvcore::debug::ScAssertCapture asserts;
    Answers answers;
    EXPECT_EQ(mCache->GetJumpURL(s, a, b, c, answers.Callback()), cloudservice::kResultEmptyInput);
    EXPECT_TRUE(asserts.Contains("One of the input parameters is empty"));
  }
  Answers answers;
  EXPECT_EQ(mCache->GetJumpURL(scopes, t, t, t, answers.Callback()), cloudservice::kResultNoTokenSource);
}

// The first two texts change places on the way: "one", "two", "three" reach the host as "two",
// "one", "three", followed by the scopes and the word "token". Inside the host's function a second
// thread uses the cache and is joined, so the call would hang if the cache kept its lock
// meanwhile.
TEST_F(JumpURLTest, HostGetsTheTextsInItsOrderAndIsCalledWithoutTheCachesLock) {
  std::vector<std::string> texts;
  std::string body = R"({"jump":"https://example.com/jump?x=1"})";
  LicenseInfo::RegisterRequestContinueTokenFxn(
      [&](const ImmutableString& a, const ImmutableString& b, const ImmutableString& c, const ImmutableString& d,
          const ImmutableString& e, const LicenseInfo::AnswerFunction& reply) {
        texts = {a.ToStdString(), b.ToStdString(), c.ToStdString(), d.ToStdString(), e.ToStdString()};
        // Another thread can use the cache while the host runs.
        std::thread([&] { mCache->GetQISUserId(DefaultScopes(), I("c"), I("s")); }).join();
        reply(200, zorvcore::Std8ToUTF8String(body));
        return true;
      });
  Answers answers;
  const Scopes scopes = cloudservice::GetScopesFromString("openid", ",");
  EXPECT_EQ(mCache->GetJumpURL(scopes, I("one"), I("two"), I("three"), answers.Callback()), 0);
  EXPECT_EQ(texts, (std::vector<std::string>{"two", "one", "three", "openid", "token"}));
  // The host function reads body by reference, so the second reply is empty. With status 200 this
  // gives kResultEmptyAnswer, whereas a token request would give kResultEmptyTokenAnswer.
  body.clear();
  EXPECT_EQ(mCache->GetJumpURL(scopes, I("one"), I("two"), I("three"), answers.Callback()), 0);
  EXPECT_EQ(answers.Get(), (std::vector<Answer>{{0, "https://example.com/jump?x=1"},
                                                {cloudservice::kResultEmptyAnswer, ""}}));
}

// Releasing is final for the process: GetInstance then returns null and doesn't build a new cache.
// Run in a child process, it can't take the shared cache away from other tests, and the exit code
// carries the outcome back.
TEST(QISAuthTokenCacheInstanceTest, ShutDownLetsGoOfTheSharedCache) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto first = QISAuthTokenCache::GetInstance();
        const bool same = first && first == QISAuthTokenCache::GetInstance();
        QISAuthTokenCache::ReleaseInstance();
        std::exit(same && !QISAuthTokenCache::GetInstance() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace identitytest
