// The SDK road end to end in a test process, as a host runs it: the binding's initializer among the
// registrars, the configuration keys handed over with the usage logger's settings, events logged through the
// facade reaching the TLS ingest server in the binding's batches, and the binding drained at
// "terminating-state". Each run is a fresh process: the terminating state empties the SDK registry for good.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/MainThread.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AnalyticsHost.h"
#include "FreshProcess.h"
#include "LocalServer.h"
#include "MaruvoTestSupport.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"
#include "zorvmaruvo/MaruvoBinding.h"

namespace zorvmaruvo {
namespace {

namespace analytics = zorvappsupport::analytics;
using namespace zorvcore::literals;

constexpr int kEvents = 5;

void LogApproved(int index) {
  analytics::SDMEvent event("ZORVHOST", "Session", "settings", "loaded", analytics::kThrowException);
  event.AddSDMData("content", "type", zorvcore::Std8ToUTF8String("road-" + std::to_string(index)));
  analytics::SDMUsageLogger::LogEvent(event);
}

// Runs a session through the SDK and describes what the server received: how many of the logged events
// arrived, and whether every request and event carried the binding's key, session and user and none of the
// transport's own identity keys; then the binding's counts.
std::string RunRoad(std::optional<analytics::OptOut> decision, std::vector<int> answers) {
  zorvtest::LocalServer server{{.tls = true}};
  zorvtest::ScTrustLocalCertificate trust;
  const zorvcore::debug::ScDebugEntry host("maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port()));
  auto answered = std::make_shared<std::atomic<std::size_t>>(0);
  server.Script("POST", "/ingest", [answered, answers](const zorvtest::RecordedRequest&) {
    const std::size_t turn = answered->fetch_add(1);
    return zorvtest::Answer{answers.at(std::min(turn, answers.size() - 1)), "{}"};
  });

  zorvtest::ScAnalyticsHost::PrepareProcess();
  zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kExternalUser);
  zorvappsupport::LicenseInfo::RegisterLicenseInfo("road@MorvexID"_u8, "road@example.org"_u8, "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  std::string summary;
  {
    zorvtest::ScAnalyticsHost analyticsHost({.decision = decision, .keys = zorvtest::TestKeys("road-project")});
    if (!zorvtest::ScAnalyticsHost::WaitUntilStarted()) return "not started";
    summary += "decision " + std::to_string(static_cast<int>(analytics::SDMUsageLogger::GetOptOut())) + "; ";
    for (int i = 0; i < kEvents; ++i) LogApproved(i);
    // The batch waits its delay of 1 s: the terminating state's drain sends it.
    summary += std::to_string(server.Requests().size()) + " requests before state 7; ";
    zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kTerminating);
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  }
  std::set<std::string> arrived;  // a retried batch arrives twice
  bool identity = true;
  const auto batches = zorvtest::ReadBatches(server);
  for (const auto& batch : batches) {
    identity = identity && batch.apiKey == zorvtest::TestGuid(0, 0, 0);
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
      const auto& data = batch.events[i];
      if (data.at("event.workflow") == "ZORVHOST") arrived.insert(data.at("event.guid"));
      identity = identity && data.at("event.session_guid") == analytics::SDMAdvancedAnalyticsLibraryAPI::GetSessionID() &&
                 data.at("event.user_guid") == "road@MorvexID" && !data.contains("user.service_level") &&
                 batch.projects[i] == "road-project" && batch.environments[i] == "prod";
    }
  }
  const SenderCounts counts = GetBindingCounts();
  summary += std::to_string(arrived.size()) + " of " + std::to_string(kEvents) + " arrived in " +
             std::to_string(batches.size()) + " requests" +
             (identity ? ", the binding's identity" : ", WRONG identity") + "; queued " +
             std::to_string(counts.queued) + ", retries " + std::to_string(counts.retries) + ", batches dropped " +
             std::to_string(counts.batchesDropped);
  return summary;
}

const bool kDeferred = zorvtest::RegisterFreshProcessBody(
    "MaruvoRoad.Deferred", [](const std::filesystem::path&) { return RunRoad(std::nullopt, {200}); });
const bool kHostDecision = zorvtest::RegisterFreshProcessBody(
    "MaruvoRoad.HostDecision", [](const std::filesystem::path&) { return RunRoad(analytics::OptOut::kOptedIn, {200}); });
const bool kServerErrors = zorvtest::RegisterFreshProcessBody(
    "MaruvoRoad.ServerErrors", [](const std::filesystem::path&) {
      return RunRoad(analytics::OptOut::kOptedIn, {500, 200});
    });
const bool kRefused = zorvtest::RegisterFreshProcessBody(
    "MaruvoRoad.Refused", [](const std::filesystem::path&) { return RunRoad(analytics::OptOut::kOptedIn, {400}); });

TEST(MaruvoRoad, WithTheDecisionDeferredToTheSDKEventsArriveThroughTheBinding) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("MaruvoRoad.Deferred"),
            "decision 3; 0 requests before state 7; 5 of 5 arrived in 1 requests, the binding's identity; queued 0, retries 0, batches dropped 0");
}

// Here the binding was ready before the host decided: the host's decision replaces the SDK's, with the report
// of a second decision (zorvhost decides before the binding's initializer, see the host's test).
TEST(MaruvoRoad, WithALaterHostDecisionEventsArriveThroughTheBinding) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("MaruvoRoad.HostDecision"),
            "decision 2; 0 requests before state 7; 5 of 5 arrived in 1 requests, the binding's identity; queued 0, retries 0, batches dropped 0");
}

TEST(MaruvoRoad, AServerErrorIsRetriedAndTheBatchArrives) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("MaruvoRoad.ServerErrors"),
            "decision 2; 0 requests before state 7; 5 of 5 arrived in 2 requests, the binding's identity; queued 0, retries 1, batches dropped 0");
}

TEST(MaruvoRoad, ABadRequestIsNotRetriedAndTheBatchIsCountedAsDropped) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("MaruvoRoad.Refused"),
            "decision 2; 0 requests before state 7; 5 of 5 arrived in 1 requests, the binding's identity; queued 0, retries 0, batches dropped 1");
}

}  // namespace
}  // namespace zorvmaruvo
