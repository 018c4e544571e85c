/*
 * Checks how the service manager turns a ServiceInfo into a chain of request processors and keeps
 * one chain for each instance id. Verbs send through that chain, and SetAuthToken stores a token
 * in its token stage if it has one. A chain can be had without registering the id, but
 * unregistering lets go of it. Apart from the test of the shared manager, each test has a manager
 * of its own, so ids and chains don't cross between tests.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>
#include <zorvnet/ThrottlingReadProcessor.h>
#include <zorvnet/ThrottlingWriteProcessor.h>

#include "Completions.h"
#include "ItemsAPI.h"
#include "LocalServer.h"
#include "zorvappsupport/cloudservice/CachedQISTokenAuthProcessor.h"
#include "zorvappsupport/cloudservice/ConnectivityErrorProcessor.h"
#include "zorvappsupport/cloudservice/ServiceFrameworkResults.h"
#include "zorvappsupport/cloudservice/ServiceManager.h"

namespace {

using namespace zorvappsupport::cloudservice;
using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::http::RequestProcessor;

// The id is the one field the manager insists on; the rest keep their defaults until a test sets
// them.
ServiceInfo WithUniqueID() {
  ServiceInfo info;
  info.mInstanceID = Guid::CreateUnique();
  return info;
}

// The stages of a chain from its head.
std::vector<RequestProcessor*> Stages(const std::shared_ptr<RequestProcessor>& head) {
  // Follows GetNext from stage to stage and stops after the first one that doesn't forward, which
  // is included as the last. The pointers don't own anything: they are valid only while something
  // else, here the manager, holds the chain.
  std::vector<RequestProcessor*> stages;
  for (RequestProcessor* stage = head.get(); stage != nullptr;) {
    stages.push_back(stage);
    const auto* forwarding = dynamic_cast<zorvnet::http::ForwardingProcessor*>(stage);
    stage = forwarding ? forwarding->GetNext().get() : nullptr;
  }
  return stages;
}

TEST(ServiceManager, SharedManagerLivesWhileHeld) {
  const auto first = ServiceManager::GetInstance(true);
  EXPECT_EQ(ServiceManager::GetInstance(true), first);
  EXPECT_EQ(ServiceManager::GetInstance(false), first);
  // The factory returns the same shared object through its interface type, hence the cast before
  // comparing.
  EXPECT_EQ(CreateServiceManager(), std::static_pointer_cast<IServiceManager>(first));
}

// The steps run in order on one manager. A taken id is refused, a released one can be registered
// again, and releasing an id that is no longer registered is refused too.
TEST(ServiceManager, RegistersAndUnregistersInstances) {
  ServiceManager manager;
  const ServiceInfo a = WithUniqueID();
  const ServiceInfo b = WithUniqueID();
  struct Step {
    bool registering;
    const ServiceInfo* info;
    Result expected;
  };
  const Step steps[] = {
      {true, &a, 0},  {true, &b, 0},  {true, &a, kResultRefusedByManager}, {false, &a, 0},
      {true, &a, 0},  {false, &a, 0}, {false, &b, 0},                      {false, &b, kResultRefusedByManager},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.registering ? manager.RegisterService(*step.info) : manager.UnregisterService(*step.info),
              step.expected);
  }
}

// A nil id is turned away on every path tried here: sending, setting a token and registering.
TEST(ServiceManager, NilInstanceIDGetsNoChain) {
  ServiceManager manager;
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(manager.HttpGet(ServiceInfo(), Guid::CreateUnique(), {}, ImmutableString("http://127.0.0.1/"), {}, {}),
            kResultNoChain);
  EXPECT_TRUE(asserts.Contains("invalid service info: instance ID is required"));
  EXPECT_EQ(manager.SetAuthToken(ServiceInfo(), {}, ImmutableString()), kResultRefusedByManager);
  EXPECT_EQ(manager.RegisterService(ServiceInfo()), kResultRefusedByManager);
  EXPECT_EQ(manager.RegisterService(ServiceInfo()), kResultRefusedByManager);
  EXPECT_EQ(asserts.Count(), 2u);  // the second registration is refused before the lookup
}

// The order is fixed: connectivity errors, write throttle, read throttle, an optional token stage,
// then the global processor that ends the chain. That makes 5 stages with a token stage and 4
// without.
TEST(ServiceManager, BuildsTheChainInOrderFromTheServiceInfo) {
  ServiceManager manager;
  struct Case {
    bool requiresQIS;
    bool newAuthTokenFn;
    const char* tokenStage;  // "cached", "plain" or "none"
  };
  // When a service both requires QIS and has a host callback, the cached stage wins, as the last
  // row shows.
  const Case cases[] = {
      {false, false, "none"}, {false, true, "plain"}, {true, false, "cached"}, {true, true, "cached"}};
  for (const Case& c : cases) {
    ServiceInfo info = WithUniqueID();
    info.mRequiresQIS = c.requiresQIS;
    if (c.newAuthTokenFn) info.mNewAuthTokenFn = [](const zorvcore::UTF8String&) {};
    // The two limits differ so that a mix-up of the read and write stages would be noticed.
    info.mReadThrottle = 3;
    info.mWriteThrottle = 4;
    info.mOnConnectivityError = kRetryRequest;
    // The returned head is dropped after this line; the manager's own reference keeps the stages
    // alive for the checks.
    const std::vector<RequestProcessor*> stages = Stages(manager.GetOrCreateProcessorChainForRequest(info));
    const bool hasTokenStage = std::string(c.tokenStage) != "none";
    ASSERT_EQ(stages.size(), hasTokenStage ? 5u : 4u) << c.tokenStage;
    const auto* head = dynamic_cast<ConnectivityErrorProcessor*>(stages[0]);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->GetRule(), kRetryRequest);
    const auto* write = dynamic_cast<zorvnet::http::ThrottlingWriteProcessor*>(stages[1]);
    const auto* read = dynamic_cast<zorvnet::http::ThrottlingReadProcessor*>(stages[2]);
    ASSERT_TRUE(write && read);
    EXPECT_EQ(write->GetLimit(), 4);
    EXPECT_EQ(read->GetLimit(), 3);
    EXPECT_EQ(stages.back(), zorvnet::http::GetGlobalRequestProcessor().get());
    if (hasTokenStage) {
      // The cached stage is also an AuthorizationProcessor, so the next cast succeeds for both
      // kinds and only this comparison tells them apart.
      EXPECT_EQ(dynamic_cast<CachedQISTokenAuthProcessor*>(stages[3]) != nullptr,
                std::string(c.tokenStage) == "cached");
      EXPECT_TRUE(dynamic_cast<zorvnet::http::AuthorizationProcessor*>(stages[3]));
      EXPECT_EQ(manager.SetAuthToken(info, zorvcore::Std8ToUTF8String("Bearer x"), zorvnet::kHEADER_AUTHORIZATION), 0);
      EXPECT_EQ(dynamic_cast<zorvnet::http::AuthorizationProcessor*>(stages[3])->GetAuthHeader().second,
                zorvcore::Std8ToUTF8String("Bearer x"));
    } else {
      // Without a token stage there is nowhere to keep the token, so it is refused.
      EXPECT_EQ(manager.SetAuthToken(info, zorvcore::Std8ToUTF8String("Bearer x"), zorvnet::kHEADER_AUTHORIZATION),
                kResultRefusedByManager);
    }
    // An empty header name is refused whether or not the chain has a token stage.
    EXPECT_EQ(manager.SetAuthToken(info, zorvcore::Std8ToUTF8String("Bearer x"), ImmutableString()), kResultRefusedByManager);
  }
}

TEST(ServiceManager, OneInstanceGetsOneChainEvenWhenThreadsRaceToBuildIt) {
  ServiceManager manager;
  const ServiceInfo info = WithUniqueID();
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only its own slot and no lock is needed.
  // The slots are read after the joins.
  std::vector<std::shared_ptr<RequestProcessor>> heads(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { heads[t] = manager.GetOrCreateProcessorChainForRequest(info); });
  }
  for (auto& thread : threads) thread.join();
  // The set keeps one entry per distinct pointer, so a size of 1 means that all eight threads got
  // the same chain.
  const std::set<std::shared_ptr<RequestProcessor>> distinct(heads.begin(), heads.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_EQ(manager.GetOrCreateProcessorChainForRequest(info), heads[0]);
}

TEST(ServiceManager, AChainBuiltBeforeZorvnetRestartsStillSends) {
  zorvtest::LocalServer server;
  cloudtest::ScriptItemsAPI(server);
  ServiceManager manager;
  const ServiceInfo info = WithUniqueID();
  const ImmutableString echo(server.URL("/api/echo"));
  const auto done = cloudtest::Completions::Create();
  const Guid before = Guid::CreateUnique();
  ASSERT_EQ(manager.HttpGet(info, before, done->Function(), echo, {}, {}), 0);
  ASSERT_TRUE(done->WaitFor(1));
  // The first request has completed before the shutdown. The second uses the same manager and id,
  // so it goes through the chain built earlier, which must still reach the network.
  zorvnet::Shutdown();
  const Guid after = Guid::CreateUnique();
  ASSERT_EQ(manager.HttpGet(info, after, done->Function(), echo, {}, {}), 0);
  ASSERT_TRUE(done->WaitFor(2));
  EXPECT_EQ(done->StatusOf(before), 200);
  EXPECT_EQ(done->StatusOf(after), 200);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(ServiceManager, UnregisteringLetsGoOfTheChain) {
  ServiceManager manager;
  ServiceInfo info = WithUniqueID();
  info.mNewAuthTokenFn = [](const zorvcore::UTF8String&) {};
  ASSERT_EQ(manager.RegisterService(info), 0);
  // Held weakly on purpose: with a shared_ptr here the chain would outlive the unregistering and
  // the last check could not pass.
  const std::weak_ptr<RequestProcessor> head = manager.GetOrCreateProcessorChainForRequest(info);
  EXPECT_EQ(manager.UnregisterService(info), 0);
  EXPECT_TRUE(head.expired());
}

}  // namespace
