// Error events of the trail delivered through a started transport: what their own validation or delivery
// reports never becomes another error event.
#include <gtest/gtest.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Folders.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trail.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AnalyticsHost.h"
#include "FreshProcess.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics {
namespace {

namespace trovel = zorvcore::debug::trovel;
using testsupport::PathOf;
using testsupport::SignalRecorder;
using testsupport::ValueOf;
using zorvtest::ScAnalyticsHost;

constexpr const char* kErrorEvent = "OPERATIONAL|Stability|info|error-encountered";

void LeaveError(const char* message) {
  zorvcore::utility::Dictionary entry;
  entry.Set(trovel::kCheckpointCategory, "fake");
  entry.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
  entry.Set(zorvcore::debug::kDebugMessage, message);
  trovel::LeaveTrail(std::move(entry));
}

// The descriptions of the error events delivered so far, in order.
std::vector<std::string> ErrorEvents(const SignalRecorder& recorder) {
  std::vector<std::string> descriptions;
  for (const auto& delivery : recorder.Deliveries()) {
    if (PathOf(delivery.event) == kErrorEvent) {
      descriptions.push_back(ValueOf(delivery.event, "event.error_desc").value_or("(none)"));
    }
  }
  return descriptions;
}

// Leaves an error entry and waits for its event.
bool LeaveErrorAndWait(const SignalRecorder& recorder, const char* message) {
  LeaveError(message);
  return zorvtest::WaitUntil([&] {
    const auto descriptions = ErrorEvents(recorder);
    return std::find(descriptions.begin(), descriptions.end(), message) != descriptions.end();
  });
}

// In a fresh process (the limit of 100 error events is per process), with data dictionaries that know the
// events of start-up but not the error event: every error event fails validation and its assertion is
// reported. An error entry ("first") is left, delivered at once or, with `cached`, held by the transport until
// start-up and then replayed; then one more ("last"), whose event shows that everything left before it was
// passed. Answers the error events made of the validator's assertion.
std::string DeliverErrorEventsWithoutTheirRule(const std::filesystem::path& folder, bool cached) {
  namespace commondirs = zorvcore::filesupport::commondirs;
  const auto shipped = commondirs::GetCommonFolderPath(commondirs::CommonFolder::kResources) / "sdm_dictionaries";
  std::filesystem::create_directories(folder / "sdm_dictionaries");
  for (const char* file : {"analytics_internal.ddj", "app_lifecycle.ddj"}) {
    std::filesystem::copy_file(shipped / file, folder / "sdm_dictionaries" / file,
                               std::filesystem::copy_options::overwrite_existing);
  }
  commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kResources, folder);
  ScAnalyticsHost::PrepareProcess();  // connects the trail-to-event logger
  feature::SetEntitlementForFeatures(feature::kExternalUser);
  ScAnalyticsHost host;
  std::optional<SignalRecorder> debugging;
  SDMUsageLogger::WithTransportLogger(
      [&](SDMTransport* transport) { debugging.emplace(transport->GetDebuggingSignal()); });
  if (cached) LeaveError("first");
  SDMUsageLogger::SetOptOut(OptOut::kOptedIn);
  if (!host.WaitUntilStarted()) return "not started";
  for (const char* message : cached ? std::vector<const char*>{"last"} : std::vector<const char*>{"first", "last"}) {
    if (!LeaveErrorAndWait(*debugging, message)) return std::string("no event for ") + message;
  }
  const auto descriptions = ErrorEvents(*debugging);
  return std::to_string(std::count(descriptions.begin(), descriptions.end(), "inDataDictionaryResults.IsValid()")) +
         " of " + std::to_string(descriptions.size()) + " made of the assertion";
}

const bool kAtOnce = zorvtest::RegisterFreshProcessBody(
    "TrailErrors.AtOnce", [](const std::filesystem::path& folder) { return DeliverErrorEventsWithoutTheirRule(folder, false); });
const bool kReplayed = zorvtest::RegisterFreshProcessBody(
    "TrailErrors.Replayed", [](const std::filesystem::path& folder) { return DeliverErrorEventsWithoutTheirRule(folder, true); });

// In a fresh process with analytics started: error entries left while the shared pool (where the receiver's
// deliveries run) is busy, then at once the release of the system integration that a host's "terminating-state"
// brings, as when a command leaves errors and the host quits. The pool is let go 2 s later. Answers the error
// events delivered.
std::string ShutDownRightAfterErrorsWereLeft() {
  ScAnalyticsHost::PrepareProcess();
  feature::SetEntitlementForFeatures(feature::kExternalUser);
  ScAnalyticsHost host;
  std::optional<SignalRecorder> debugging;
  SDMUsageLogger::WithTransportLogger(
      [&](SDMTransport* transport) { debugging.emplace(transport->GetDebuggingSignal()); });
  SDMUsageLogger::SetOptOut(OptOut::kOptedIn);
  if (!host.WaitUntilStarted()) return "not started";

  const std::size_t threads = zorvcore::threads::GetCPUBoundThreadCount();
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> busy{0};
  for (std::size_t i = 0; i < threads; ++i) {
    zorvcore::threads::CallAsync(zorvcore::threads::GetCPUBoundExecutor(), [released, &busy] {
      ++busy;
      released.wait();
    });
  }
  if (!zorvtest::WaitUntil([&] { return busy == threads; })) return "pool not busy";
  std::thread releaser([&release] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    release.set_value();
  });
  for (const char* message : {"quit.1", "quit.2", "quit.3"}) LeaveError(message);
  SDMUsageLogger::ReleaseSystemIntegration();
  releaser.join();
  zorvtest::WaitUntil([&] { return ErrorEvents(*debugging).size() >= 3; }, zorvtest::Pump::kMainThread,
                      std::chrono::seconds(5));
  std::string delivered;
  for (const auto& description : ErrorEvents(*debugging)) delivered += description + " ";
  return delivered;
}

const bool kShutDown = zorvtest::RegisterFreshProcessBody(
    "TrailErrors.ShutDown", [](const std::filesystem::path&) { return ShutDownRightAfterErrorsWereLeft(); });

TEST(TrailErrorShutDown, ErrorsLeftJustBeforeTheReleaseStillBecomeEvents) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("TrailErrors.ShutDown", zorvtest::TestEnvironment::Root() / "shutdown"),
            "quit.1 quit.2 quit.3 ");
}

class TrailErrorDelivery : public ::testing::TestWithParam<const char*> {};

TEST_P(TrailErrorDelivery, WhatTheErrorEventsOwnDeliveryReportsIsNoErrorEvent) {
  const auto folder = zorvtest::TestEnvironment::Root() / GetParam();
  EXPECT_EQ(zorvtest::RunInFreshProcess(GetParam(), folder), "0 of 2 made of the assertion");
}

INSTANTIATE_TEST_SUITE_P(AtOnceAndReplayed, TrailErrorDelivery,
                         ::testing::Values("TrailErrors.AtOnce", "TrailErrors.Replayed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(12);
                         });

}  // namespace
}  // namespace zorvappsupport::analytics
