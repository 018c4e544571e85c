// A request parked for a token inside a real chain (connectivity rule, throttles, authorization stage) when its
// service goes away: every request the service started completes exactly once and the chain is freed.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include <zorvnet/HTTPConstants.h>

#include "Completions.h"
#include "ItemsAPI.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/AuthorizationProcessor.h"
#include "zorvappsupport/cloudservice/ServiceBase.h"
#include "zorvappsupport/cloudservice/ServiceManager.h"

namespace {

using namespace zorvappsupport::cloudservice;
using zorvcore::Guid;
using zorvcore::ImmutableString;

class TokenService : public ServiceBase {
 public:
  // Never shared: it lives in a std::optional.
  operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() override { return {}; }
  using ServiceBase::SetAuthToken;
};

// Follows the chain from its head and returns the first authorization stage, or null when the
// chain ends or reaches a stage that doesn't forward. The result is not owned: the caller must
// keep the head alive while using it.
zorvnet::http::AuthorizationProcessor* FindAuthorizationStage(zorvnet::http::RequestProcessor* stage) {
  while (stage != nullptr) {
    if (auto* found = dynamic_cast<zorvnet::http::AuthorizationProcessor*>(stage)) return found;
    const auto* forwarding = dynamic_cast<zorvnet::http::ForwardingProcessor*>(stage);
    stage = forwarding ? forwarding->GetNext().get() : nullptr;
  }
  return nullptr;
}

struct ReleaseCase {
  const char* name;
  // 0 sets no limit. With 1, the parked request keeps the single read slot, so a second read can't
  // reach the authorization stage.
  int throttle;                // read and write limit of the chain
  bool queueBehindParked;  // a second read waits in the read throttle behind the parked one
};

class ReleasedChain : public testing::TestWithParam<ReleaseCase> {
 protected:
  // Scripted without an accepted token, so the item list answers 401 to whatever token is sent,
  // and that is what makes a request park.
  void SetUp() override { cloudtest::ScriptItemsAPI(mServer); }

  zorvtest::LocalServer mServer;
  std::shared_ptr<cloudtest::Completions> mDone = cloudtest::Completions::Create();
};

// Parks a request, optionally queues another behind it, then lets the service and the chain go.
// The requests must end as unauthorized, once each, and nothing may keep the chain alive
// afterwards.
TEST_P(ReleasedChain, ParkedRequestsCompleteOnceAndTheChainIsFreed) {
  const ReleaseCase& c = GetParam();
  // Weak, so that the test can see the chain being freed without holding it.
  std::weak_ptr<zorvnet::http::RequestProcessor> chain;
  // Shared with the callback, which may run on another thread and is stored outside this scope.
  const auto asked = std::make_shared<std::atomic<int>>(0);
  const Guid parkedID = Guid::CreateUnique();
  const Guid queuedID = Guid::CreateUnique();
  const ImmutableString items(mServer.URL("/api/items"));
  {
    // The optional lets the test end the service at a chosen point inside the block.
    std::optional<TokenService> service(std::in_place);
    ASSERT_EQ(service->ConfigureRequestThrottling(c.throttle, c.throttle), 0);
    // The host never answers: the request stays parked until the chain is let go.
    ASSERT_EQ(service->ConfigureForAuthorizationProcessor(
                  Guid::CreateUnique(), [asked](const zorvcore::UTF8String&) { ++*asked; }, kTerminateRequest),
              0);
    ASSERT_EQ(service->SetAuthToken(zorvcore::Std8ToUTF8String("Bearer stale"), zorvnet::kHEADER_AUTHORIZATION), 0);
    const auto manager = ServiceManager::GetInstance(false);
    ASSERT_TRUE(manager);
    const auto head = manager->GetOrCreateProcessorChainForRequest(service->GetServiceInfo());
    ASSERT_TRUE(head);
    chain = head;
    auto* authorization = FindAuthorizationStage(head.get());
    ASSERT_NE(authorization, nullptr);

    ASSERT_EQ(service->HttpGet(parkedID, mDone->Function(), items, {}, {}, false), 0);
    // The request is sent asynchronously, so the test waits until it is parked and the token was
    // asked for. Releasing earlier would test a request still on its way.
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return authorization->GetParkedCount() == 1 && *asked == 1; }));
    if (c.queueBehindParked) {
      ASSERT_EQ(service->HttpGet(queuedID, mDone->Function(), items, {}, {}, false), 0);
    }
    // Nothing has completed so far, so the completions counted below come from the release.
    EXPECT_EQ(mDone->All().size(), 0u);
    // The local head still holds the chain here; the test's own reference goes at the end of the
    // block.
    service.reset();
  }
  const std::size_t expected = c.queueBehindParked ? 2 : 1;
  ASSERT_TRUE(mDone->WaitFor(expected));
  EXPECT_EQ(mDone->StatusOf(parkedID), zorvnet::kStatusUnauthorized);
  if (c.queueBehindParked) {
    EXPECT_EQ(mDone->StatusOf(queuedID), zorvnet::kStatusUnauthorized);
  }
  // Waited for rather than checked at once, as another thread may drop the last reference shortly
  // after the completion is delivered.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return chain.expired(); }));
  // Still 1 with a queued request: that one ends as unauthorized too, without a second question to
  // the host.
  EXPECT_EQ(*asked, 1);
  const auto counts = mDone->CountsByRequest();
  EXPECT_EQ(counts.size(), expected);
  for (const auto& [id, count] : counts) EXPECT_EQ(count, 1u);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReleasedChain,
                         testing::Values(ReleaseCase{"Unthrottled", 0, false},
                                         ReleaseCase{"OneAtATime", 1, false},
                                         ReleaseCase{"SecondWaitsInTheThrottle", 1, true}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// A manager that goes while a chain it built still holds a parked request: the request completes once and
// the chain is freed.
TEST(ReleasedChainOfManager, DestroyingTheManagerDeliversTheParkedRequest) {
  zorvtest::LocalServer server;
  cloudtest::ScriptItemsAPI(server);
  const auto done = cloudtest::Completions::Create();
  const auto asked = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<zorvnet::http::RequestProcessor> chain;
  const Guid id = Guid::CreateUnique();
  {
    // A manager of its own, not the shared instance, so that leaving the block destroys it.
    auto manager = std::make_shared<ServiceManager>();
    ServiceInfo info;
    info.mInstanceID = Guid::CreateUnique();
    info.mReadThrottle = 1;
    // Counts the question but supplies no token, which leaves the request parked.
    info.mNewAuthTokenFn = [asked](const zorvcore::UTF8String&) { ++*asked; };
    ASSERT_EQ(manager->RegisterService(info), 0);
    ASSERT_EQ(manager->SetAuthToken(info, zorvcore::Std8ToUTF8String("Bearer stale"), zorvnet::kHEADER_AUTHORIZATION), 0);
    // Declared after the manager and so released before it; the manager's destruction then has to
    // let go of the chain and deliver the request.
    const auto head = manager->GetOrCreateProcessorChainForRequest(info);
    chain = head;
    auto* authorization = FindAuthorizationStage(head.get());
    ASSERT_NE(authorization, nullptr);
    ASSERT_EQ(manager->HttpGet(info, id, done->Function(), ImmutableString(server.URL("/api/items")), {}, {}), 0);
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return authorization->GetParkedCount() == 1 && *asked == 1; }));
  }
  ASSERT_TRUE(done->WaitFor(1));
  EXPECT_EQ(done->StatusOf(id), zorvnet::kStatusUnauthorized);
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return chain.expired(); }));
  EXPECT_EQ(done->CountsByRequest().at(id), 1u);
}

}  // namespace
