/*
 * Exercises a service's configuration rules on a bare subclass of the base class, then runs whole
 * cloud calls against a local server. A service takes one successful configuration, and the
 * resulting ServiceInfo selects the manager's processor chain that its HTTP verbs send through.
 * The network tests start requests, wait on a shared completion counter, and only then read the
 * outcomes and the requests the server recorded. Instance ids and client ids are made afresh where
 * the shared manager is involved, so chains and cached tokens of one test don't serve another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvnet/HTTPConstants.h>

#include "Completions.h"
#include "ExampleService.h"
#include "ItemsAPI.h"
#include "LocalPorts.h"
#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/ServiceFrameworkResults.h"
#include "zorvappsupport/cloudservice/ServiceManager.h"

namespace {

using namespace zorvappsupport::cloudservice;
using cloudtest::ItemsResource;
using cloudtest::ItemsService;
using zorvtest::TokenHost;
using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvcore::Std8ToUTF8String;

// Scopes compare without regard to insertion order: the tests build the pair as a, b and expect it
// to equal b, a.
Scopes MakeScopes(const char* a, const char* b) {
  Scopes scopes;
  scopes.Insert(ImmutableString(a));
  scopes.Insert(ImmutableString(b));
  return scopes;
}

// The client id enters the instance id of a service with cached tokens. A fresh one therefore
// gives a test its own chain and an empty token cache, which the exact counts of token calls below
// depend on.
std::string UniqueClientID() {
  return "client-" + zorvcore::UTF8ToStd8String(Guid::CreateUnique().AsUTF8String());
}

// A service with nothing of its own, to reach the base class.
class PlainService : public ServiceBase, public std::enable_shared_from_this<PlainService> {
 public:
  // The lock yields an empty pointer unless a shared_ptr owns the object, as is the case for the
  // PlainService objects the tests put on the stack.
  operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() override { return weak_from_this().lock(); }
  using ServiceBase::AppendBasicHeaders;
  using ServiceBase::FetchQISTokenAsync;
  using ServiceBase::ServiceBase;
  using ServiceBase::SetAuthToken;
};

// Reads the defaults, configures once, then shows that each later configuring call is refused,
// reports an assert and leaves the stored values as they were.
TEST(ServiceBase, ConfigureFillsTheServiceInfoOnce) {
  PlainService service;
  EXPECT_TRUE(service.GetDiscoveryURL().empty());
  EXPECT_TRUE(service.GetServiceInfo().mInstanceID.IsNil());
  EXPECT_EQ(service.GetServiceInfo().mReadThrottle, 10);
  EXPECT_EQ(service.GetServiceInfo().mOnConnectivityError, kTerminateRequest);
  const Guid id = Guid::CreateUnique();
  ASSERT_EQ(service.Configure(id, Std8ToUTF8String("client"), Std8ToUTF8String("secret"), MakeScopes("a", "b"),
                              kTerminateRequest),
            0);
  const ServiceInfo info = service.GetServiceInfo();
  EXPECT_EQ(info.mInstanceID, id);
  EXPECT_EQ(info.mClientID, ImmutableString("client"));
  EXPECT_EQ(info.mClientSecret, ImmutableString("secret"));
  // Built in the opposite order on purpose, to show that the stored scopes are a set and not a
  // list.
  EXPECT_EQ(info.mScopes, MakeScopes("b", "a"));
  EXPECT_FALSE(info.mRequiresQIS);
  EXPECT_TRUE(service.GetDiscoveryURL().empty());

  // The capture starts after the successful Configure, so the count of 3 belongs to the three
  // refused calls alone, one report each.
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(service.Configure(Guid::CreateUnique(), Std8ToUTF8String("other"), Std8ToUTF8String("secret"),
                              MakeScopes("a", "b"), kRetryRequest),
            kResultConfigurationRefused);
  EXPECT_EQ(service.ConfigureRequestThrottling(1, 1), kResultConfigurationRefused);
  EXPECT_EQ(service.ConfigureForRecoverableErrorProcessor({zorvnet::kStatusNotFound}), kResultConfigurationRefused);
  EXPECT_EQ(asserts.Count(), 3u);
  EXPECT_TRUE(asserts.Contains("trying to configure an already configured service"));
  // The id is still the first one and the read throttle still the default 10, not the 1 offered
  // above, so a refused call changes nothing.
  EXPECT_EQ(service.GetServiceInfo().mInstanceID, id);
  EXPECT_EQ(service.GetServiceInfo().mReadThrottle, 10);
}

// Missing input gives the same result code as a second configuration, but without an assert
// report. The first call lacks scopes, the second both a client id and a discovery URL. Neither
// uses up the single configuration, so the throttling call that follows still succeeds.
TEST(ServiceBase, EmptyInputsAreRefusedWithoutReport) {
  zorvcore::debug::ScAssertCapture asserts;
  PlainService service;
  EXPECT_EQ(service.Configure(Guid::CreateUnique(), Std8ToUTF8String("c"), Std8ToUTF8String("s"), Scopes(),
                              kTerminateRequest),
            kResultConfigurationRefused);
  EXPECT_EQ(service.ConfigureForCachedQISTokenAuthProcessor(ImmutableString("h"), {}, Std8ToUTF8String("s"),
                                                            MakeScopes("a", "b"), ImmutableString(), kRetryRequest),
            kResultConfigurationRefused);
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(service.ConfigureRequestThrottling(2, 3), 0);  // still unconfigured
  // The second argument is the write limit: 2, 3 gives a write throttle of 3.
  EXPECT_EQ(service.GetServiceInfo().mWriteThrottle, 3);
}

// The instance id is derived from the configuration, so that equal services meet in one chain.
// Each false row differs from the first service in a single field, which proves that host,
// discovery URL, client id and connectivity rule all enter the id. The secret is the same
// throughout, so the table says nothing about it.
TEST(ServiceBase, EqualCachedConfigurationsShareAnInstanceID) {
  struct Variant {
    const char* host;
    const char* discovery;
    const char* client;
    OnConnectivityError rule;
    bool sameAsFirst;
  };
  const Variant variants[] = {
      {"svc.example", "https://svc.example/discovery", "client", kRetryRequest, true},
      {"other.example", "https://svc.example/discovery", "client", kRetryRequest, false},
      {"svc.example", "https://svc.example/other", "client", kRetryRequest, false},
      {"svc.example", "https://svc.example/discovery", "client2", kRetryRequest, false},
      {"svc.example", "https://svc.example/discovery", "client", kTerminateRequest, false},
  };
  PlainService first;
  ASSERT_EQ(first.ConfigureForCachedQISTokenAuthProcessor(ImmutableString("svc.example"), Std8ToUTF8String("client"),
                                                          Std8ToUTF8String("secret"), MakeScopes("a", "b"),
                                                          ImmutableString("https://svc.example/discovery"),
                                                          kRetryRequest),
            0);
  EXPECT_EQ(first.GetDiscoveryURL(), ImmutableString("https://svc.example/discovery"));
  EXPECT_TRUE(first.GetServiceInfo().mRequiresQIS);
  EXPECT_FALSE(first.GetServiceInfo().mInstanceID.IsNil());
  for (const Variant& v : variants) {
    // A new service for each row, because a configured one would refuse the next configuration.
    PlainService other;
    // The scopes go in reversed here, so the row that must share the id also shows that their
    // order doesn't count.
    ASSERT_EQ(other.ConfigureForCachedQISTokenAuthProcessor(ImmutableString(v.host), Std8ToUTF8String(v.client),
                                                            Std8ToUTF8String("secret"), MakeScopes("b", "a"),
                                                            ImmutableString(v.discovery), v.rule),
              0);
    EXPECT_EQ(other.GetServiceInfo().mInstanceID == first.GetServiceInfo().mInstanceID, v.sameAsFirst) << v.host;
  }
}

// A service configured for host tokens holds its id in the manager until it is destroyed. The test
// reads this from outside: registering a bare ServiceInfo with the same id is refused while the id
// is taken and succeeds once it is free.
TEST(ServiceBase, AuthorizationConfigurationRegistersUntilDestroyed) {
  // Holding the manager here keeps it alive after the service is gone, so the last two checks ask
  // the same object.
  const auto manager = ServiceManager::GetInstance(true);
  const Guid id = Guid::CreateUnique();
  ServiceInfo sameID;
  sameID.mInstanceID = id;
  {
    PlainService service(manager);
    ASSERT_EQ(service.ConfigureForAuthorizationProcessor(id, [](const zorvcore::UTF8String&) {}, kTerminateRequest), 0);
    const ServiceInfo info = service.GetServiceInfo();
    // In this mode the host supplies tokens through the callback, so client id, secret and scopes
    // stay empty.
    EXPECT_TRUE(info.mClientID.empty() && info.mClientSecret.empty() && info.mScopes.IsEmpty());
    EXPECT_TRUE(info.mNewAuthTokenFn);
    EXPECT_EQ(manager->RegisterService(sameID), kResultRefusedByManager);
    {
      // A second service with the same id is refused, and going away it leaves the first one's registration.
      PlainService duplicate(manager);
      EXPECT_EQ(duplicate.ConfigureForAuthorizationProcessor(id, [](const zorvcore::UTF8String&) {}, kTerminateRequest),
                kResultRefusedByManager);
    }
    // The duplicate's destructor must not unregister an id it never got. If it did, this call
    // would succeed and return 0.
    EXPECT_EQ(manager->RegisterService(sameID), kResultRefusedByManager);
  }
  // The service's destructor has released the id. The unregistering after it takes back the entry
  // this check just made.
  EXPECT_EQ(manager->RegisterService(sameID), 0);
  EXPECT_EQ(manager->UnregisterService(sameID), 0);
}

// Without a client id no API key header is added, and without scopes no token is fetched. The
// token callbacks call FAIL because a refused fetch must answer by its result code alone.
TEST(ServiceBase, BasicHeadersAndTokenFetchNeedAClient) {
  PlainService service;
  zorvnet::HTTPHeaders headers{{zorvnet::kHEADER_XAPI_KEY, ImmutableString("present")}};
  service.AppendBasicHeaders(headers);
  EXPECT_EQ(headers.size(), 1u);
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(service.FetchQISTokenAsync([](zorvcore::Result, const zorvcore::UTF8String&) { FAIL(); }, false), kResultNoScopes);
  EXPECT_TRUE(asserts.Contains("Scopes not set in Service, cannot fetch token"));

  ASSERT_EQ(service.Configure(Guid::CreateUnique(), Std8ToUTF8String("client"), Std8ToUTF8String("secret"),
                              MakeScopes("a", "b"), kTerminateRequest),
            0);
  service.AppendBasicHeaders(headers);
  // The header is appended beside the one already present and doesn't replace it, so a configured
  // service turns a count of 1 into 2.
  EXPECT_EQ(headers.count(zorvnet::kHEADER_XAPI_KEY), 2u);
  // No token provider is registered.
  EXPECT_EQ(service.FetchQISTokenAsync([](zorvcore::Result, const zorvcore::UTF8String&) { FAIL(); }, false),
            kResultNoTokenSource);
}

// A null manager shows up in two ways: a verb returns a result code, while the configuration that
// must register its id with the manager throws and names the absent interface.
TEST(ServiceBase, WithoutManagerVerbsFail) {
  PlainService service{std::shared_ptr<IServiceManager>()};
  EXPECT_EQ(service.HttpGet(Guid::CreateUnique(), {}, ImmutableString("http://127.0.0.1/"), {}, {}, true),
            kResultNoChain);
  try {
    service.ConfigureForAuthorizationProcessor(Guid::CreateUnique(), {}, kTerminateRequest);
    FAIL() << "no exception";
  } catch (const zorvcore::null_pointer_exception& error) {
    EXPECT_EQ(error.GetTypeName(), "zorvappsupport::cloudservice::IServiceManager");
  }
}

// The whole road of a cloud call: the example service, the shared manager's chain, the token cache, the host
// and the local server.
class ExampleServiceTest : public ::testing::Test {
 protected:
  // Gives each test a scripted server. Tests that care which token is accepted script it again
  // with that token.
  ExampleServiceTest() { cloudtest::ScriptItemsAPI(mServer); }
  // The result starts at 1, so a load that never completed can't be taken for success, which is 0.
  struct Outcome {
    Result result = 1;
    std::shared_ptr<ItemsResource> items;
  };

  // Starts a load and returns before it has finished. The returned outcome may be read only after
  // mDone has counted the completion. The callback shares ownership of the outcome and of the
  // counter and doesn't capture the fixture.
  std::shared_ptr<Outcome> Load(const std::shared_ptr<ItemsService>& service) {
    auto outcome = std::make_shared<Outcome>();
    auto done = mDone;
    const Guid id = Guid::CreateUnique();
    EXPECT_EQ(service->LoadItems(id,
                                 [outcome, done, id](Result result, const std::shared_ptr<ItemsResource>& items) {
                                   outcome->result = result;
                                   outcome->items = items;
                                   // Signalling comes last, after both fields are written;
                                   // otherwise a waiting test could wake up and read an unfilled
                                   // outcome.
                                   done->Function()(id, items->GetResponse());
                                 }),
              0);
    return outcome;
  }

  zorvtest::LocalServer mServer;
  std::shared_ptr<cloudtest::Completions> mDone = cloudtest::Completions::Create();
};

TEST_F(ExampleServiceTest, LoadsItemsWithTheClientIDAsAPIKey) {
  TokenHost host;
  // The server accepts the first token the host hands out, so the load needs no second attempt and
  // exactly one request is expected.
  cloudtest::ScriptItemsAPI(mServer, TokenHost::Token(1));
  const std::string clientID = UniqueClientID();
  const auto service = std::make_shared<ItemsService>(mServer.URL(""), clientID);
  const auto outcome = Load(service);
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(outcome->result, 0);
  ASSERT_TRUE(outcome->items->IsLoaded());
  EXPECT_EQ(outcome->items->GetDTO().mCount, 2);
  EXPECT_EQ(outcome->items->GetLinkRelation(ImmutableString("self")).mHref.AsStringView(),
            "http://127.0.0.1/api/v1/items");
  EXPECT_EQ(outcome->items->GetService(), service);
  const auto seen = mServer.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("x-api-key"), clientID);
  // Headers are appended without replacing, so adding the API key twice along the way would show
  // here as 2.
  EXPECT_EQ(seen[0].headers.count("x-api-key"), 1u);
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer token-1");
}

// Two service objects with equal configuration get the same instance id, hence the same chain and
// the same token cache.
TEST_F(ExampleServiceTest, EqualServicesShareOneChainAndOneTokenStage) {
  TokenHost host;
  cloudtest::ScriptItemsAPI(mServer, TokenHost::Token(1));
  const std::string clientID = UniqueClientID();
  const auto first = std::make_shared<ItemsService>(mServer.URL(""), clientID);
  const auto second = std::make_shared<ItemsService>(mServer.URL(""), clientID);
  ASSERT_EQ(first->GetServiceInfo().mInstanceID, second->GetServiceInfo().mInstanceID);
  const auto manager = ServiceManager::GetInstance(false);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->GetOrCreateProcessorChainForRequest(first->GetServiceInfo()),
            manager->GetOrCreateProcessorChainForRequest(second->GetServiceInfo()));
  // The loads run one after the other: the second starts when the first one's token is already
  // cached, so a single token call proves the sharing.
  Load(first);
  ASSERT_TRUE(mDone->WaitFor(1));
  Load(second);
  ASSERT_TRUE(mDone->WaitFor(2));
  EXPECT_EQ(host.Calls(), 1u);
}

// The server accepts only the second token, so both loads are rejected with the first. One forced
// token call must serve both: with the ordinary first fetch that makes 2 token calls, and two
// loads sent twice make 4 requests.
TEST_F(ExampleServiceTest, TwoConcurrent401sGiveOneTokenRequestAndBothLoad) {
  TokenHost host;
  cloudtest::ScriptItemsAPI(mServer, TokenHost::Token(2), cloudtest::Rejected::kHeld);
  const auto service = std::make_shared<ItemsService>(mServer.URL(""), UniqueClientID());
  const auto a = Load(service);
  const auto b = Load(service);
  // Both rejected requests are held until the two have arrived. This makes sure that both carried
  // the old token; otherwise the second might start after the renewal and never see a 401.
  ASSERT_TRUE(mServer.WaitForHeld(2));
  mServer.Release();
  ASSERT_TRUE(mDone->WaitFor(2));
  EXPECT_EQ(a->result, 0);
  EXPECT_EQ(b->result, 0);
  EXPECT_EQ(host.ForcedCalls(), 1u);
  EXPECT_EQ(host.Calls(), 2u);
  EXPECT_EQ(mServer.Requests().size(), 4u);
  // The retry stays hidden from the caller: each request id completes once, not once per attempt.
  for (const auto& [id, count] : mDone->CountsByRequest()) EXPECT_EQ(count, 1u);
}

// A failed connection still delivers a response object, marked as a connectivity error, so the
// load ends with the unsuccessful-status code and not with the one for a missing response.
TEST_F(ExampleServiceTest, ConnectivityFailureEndsTheRequestUnderTheTerminateRule) {
  TokenHost host;
  const auto service = std::make_shared<ItemsService>(zorvtest::URLWithoutListener(), UniqueClientID());
  const auto outcome = Load(service);
  ASSERT_TRUE(mDone->WaitFor(1));
  EXPECT_EQ(outcome->result, kResultUnsuccessfulStatus);
  EXPECT_TRUE(zorvnet::Response::IsNetworkConnectivityError(outcome->items->GetResponse()));
}

// The host sets its own token, and a 401 makes the chain ask it for another. The callback refers
// to locals of this test, so every request is waited for before the scope ends.
TEST_F(ExampleServiceTest, HostTokensReachTheWireAndAnswerA401) {
  cloudtest::ScriptItemsAPI(mServer, "fresh");
  PlainService service;
  std::atomic<int> asked{0};
  ASSERT_EQ(service.ConfigureForAuthorizationProcessor(
                Guid::CreateUnique(),
                [&](const zorvcore::UTF8String& rejected) {
                  // The callback receives the whole rejected header value, scheme included, not
                  // the bare token.
                  EXPECT_EQ(zorvcore::UTF8ToStd8String(rejected), "Bearer host-token");
                  ++asked;
                  // Setting the new token from inside the callback is what answers the 401: the
                  // waiting GET is then sent again with it.
                  service.SetAuthToken(zorvcore::Std8ToUTF8String("Bearer fresh"), zorvnet::kHEADER_AUTHORIZATION);
                },
                kTerminateRequest),
            0);
  ASSERT_EQ(service.SetAuthToken(zorvcore::Std8ToUTF8String("Bearer host-token"), zorvnet::kHEADER_AUTHORIZATION), 0);
  const ImmutableString echo(mServer.URL("/api/echo"));
  const auto body = zorvcore::utility::RecycledMemory::CreateCopy(std::string_view("{}"));
  EXPECT_EQ(service.HttpPost(Guid::CreateUnique(), mDone->Function(), echo, body, {}, {}, true), 0);
  EXPECT_EQ(service.HttpPatch(Guid::CreateUnique(), mDone->Function(), echo, body, {}, {}, true), 0);
  // POST and PATCH must finish before the GET starts. The echo route takes the old token, and the
  // wait fixes them as the first two recorded requests, in either order.
  ASSERT_TRUE(mDone->WaitFor(2));
  const Guid id = Guid::CreateUnique();
  EXPECT_EQ(service.HttpGet(id, mDone->Function(), ImmutableString(mServer.URL("/api/items")), {}, {}, true), 0);
  ASSERT_TRUE(mDone->WaitFor(3));
  EXPECT_EQ(mDone->StatusOf(id), 200);
  EXPECT_EQ(asked.load(), 1);
  const auto seen = mServer.Requests();
  // POST, PATCH, the refused GET and its repetition make 4, so index 3 is the attempt with the
  // fresh token.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer host-token");
  EXPECT_EQ(seen[1].Header("authorization"), "Bearer host-token");
  EXPECT_EQ(seen[3].Header("authorization"), "Bearer fresh");
  EXPECT_EQ(seen[0].headers.count("x-api-key"), 0u);  // no client id, no API key
}

}  // namespace
