// The SDK registry: registration rules, the consent answer, the session id, and what "terminating-state"
// does to it. The registry is process-wide: the terminating-state case clears it for the rest of this binary.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/InitializerRegistrar.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"

namespace zorvappsupport::analytics {
namespace {

using API = SDMAdvancedAnalyticsLibraryAPI;

// Drives the static functions of the SDK registry: setting, replacing and clearing its callbacks,
// asking for the session id, and moving the application to its terminating state. The callbacks
// live in process-wide state, so they outlast a case unless something clears them. This first case
// clears its own at the end, while the last one relies on the terminating state to clear them.
// Replacing a factory or an exit function is reported through an assertion and still takes effect.
TEST(SDMAdvancedAnalyticsLibraryAPI, RegisteringTwiceIsReportedAndTheSecondWins) {
  zorvcore::debug::ScAssertCapture asserts;
  API::SetFactory([](const AdvancedAPIConfigurationKeys&, const API::MetadataMap&, bool) -> API* { return nullptr; });
  int which = 0;
  API::SetFactory([&](const AdvancedAPIConfigurationKeys&, const API::MetadataMap&, bool) -> API* {
    which = 2;
    return nullptr;
  });
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "sFactory == nullptr");
  // The factories return null because only the side effect matters: `which` becomes 2 only if the
  // second one was stored.
  API::GetFactory()(AdvancedAPIConfigurationKeys{}, {}, false);
  EXPECT_EQ(which, 2);

  API::SetExit([&] { which = 3; });
  API::SetExit([&] { which = 4; });
  ASSERT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(asserts.Last()->condition, "sExitFn == nullptr");
  API::GetExit()();
  EXPECT_EQ(which, 4);

  API::SetDesktopAppUsageConsentStatusFn([] { return API::kConsentRefused; });
  API::SetDesktopAppUsageConsentStatusFn([] { return API::kConsentGiven; });
  // The count stays at 2: unlike the factory and the exit function, the consent function may be
  // replaced without a report.
  EXPECT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(API::GetDesktopAppUsageConsentStatus(), API::kConsentGiven);

  // Some of these lambdas refer to the local `which`, so the registry must let go of them before
  // the case returns. `asserts` is still capturing at this point.
  API::SetFactory(nullptr);
  API::SetExit(nullptr);
  API::SetDesktopAppUsageConsentStatusFn(nullptr);
  EXPECT_EQ(API::GetDesktopAppUsageConsentStatus(), API::kNoConsentFunction);
}

TEST(SDMAdvancedAnalyticsLibraryAPI, OneSessionIDForTheProcessEvenWhenFirstAskedByManyThreads) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    // The vector already has its full size and each thread writes only its own element, so the
    // writes need no lock.
    threads.emplace_back([&ids, index] { ids[index] = API::GetSessionID(); });
  }
  for (auto& thread : threads) thread.join();
  // A set keeps equal strings once, so size 1 means that all eight threads got the same id.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(API::GetSessionID(), ids[0]);
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << ids[0];
}

TEST(SDMAdvancedAnalyticsLibraryAPI, TerminatingStateNotifiesInReverseThenExitsThenClears) {
  zorvcore::config::RunInitializers();  // the registry's registrar subscribes to the app states
  std::vector<std::string> calls;
  for (const char* name : {"first", "second", "third"}) {
    API::RegisterDeletionNotifier([&calls, name] { calls.push_back(name); });
  }
  API::SetExit([&calls] { calls.push_back("exit"); });
  API::SetFactory([](const AdvancedAPIConfigurationKeys&, const API::MetadataMap&, bool) -> API* { return nullptr; });
  API::SetDesktopAppUsageConsentStatusFn([] { return API::kConsentGiven; });

  for (const auto state : {zorvcore::appstatemanager::kPrepareToQuit, zorvcore::appstatemanager::kWillTerminate}) {
    zorvcore::appstatemanager::SetState(state);
  }
  // The two earlier quit states must neither call the notifiers nor clear the factory.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(API::GetFactory());

  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kTerminating);
  // The notifiers run last registered first, and the exit function runs after them, so it is
  // called before the registry drops it.
  EXPECT_EQ(calls, (std::vector<std::string>{"third", "second", "first", "exit"}));
  EXPECT_FALSE(API::GetFactory());
  EXPECT_FALSE(API::GetExit());
  EXPECT_EQ(API::GetDesktopAppUsageConsentStatus(), API::kNoConsentFunction);

  API::RegisterDeletionNotifier([&calls] { calls.push_back("late"); });
  // The state is reset and announced a second time. `calls` stays at 4, three notifiers plus the
  // exit, so "late" never ran.
  zorvcore::appstatemanager::ResetAppStatesForTesting();
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kTerminating);
  EXPECT_EQ(calls.size(), 4u);  // the listener let go of itself
  zorvcore::appstatemanager::ResetAppStatesForTesting();
}

}  // namespace
}  // namespace zorvappsupport::analytics
