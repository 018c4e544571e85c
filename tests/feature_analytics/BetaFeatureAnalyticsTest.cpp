// The analytics events of beta features as the transport's debugging signal shows them: the feature list
// that the start-up hook logs for an internal user only, and the engagement event that MarkFeatureUsed logs
// once per enabled feature.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AnalyticsHost.h"
#include "BetaFeatureSettings.h"
#include "FreshProcess.h"
#include "HostRun.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/sdm/src/BetaFeatureAnalytics.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/SDMUsageLoggerInternal.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::feature {
namespace {

namespace usage = analytics::SDMUsageLogger;
using analytics::testsupport::PathOf;
using analytics::testsupport::SignalRecorder;
using analytics::testsupport::ValueOf;
using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;

constexpr auto kVisible = static_cast<VisibilityInAllClientApps>(1);
constexpr const char* kFeatureListPath = "SESSION|Beta Feature|defaults|build";
constexpr const char* kEngagementPath = "OPERATIONAL|Beta Feature|info|beta-feature-engagement";
// Must match the four arguments that CloseAndWait hands to LogEvent, joined by bars. If they
// differ, the wait runs until its timeout.
constexpr const char* kClosingPath = "APP|Lifecycle|licensing|complete";

// No test uses this variable by name; the feature is reached through its id, as in
// MarkFeatureUsed("fa-used").
const BetaFeature sUsed("fa-used", kPublicBeta, "Used", "Used one", "FA-1", kVisible, kTakesEffectImmediately,
                        kEnabledByDefault);
// StartUpAs spells out this feature's id, FA-2, stage and UI name in the JSON it searches for, so
// a change here needs the same change there.
const BetaFeature sLater("fa-later", kPublicBeta, "Later", "Later one", "FA-2", kVisible, kTakesEffectImmediately,
                         kEnabledByDefault);

// Starts from the current identity, so apart from isBetaPrime the fields keep their values.
zorvcore::config::ClientIdentity BetaBuild() {
  zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
  identity.isBetaPrime = true;
  return identity;
}

// What a started transport uploads goes to a local TLS server.
struct LocalIngest {
  LocalIngest() { server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"}); }
  // Declared before the host entry because that entry reads the server's port. Members are
  // destroyed in reverse, so the redirection and the certificate trust end before the server does.
  zorvtest::LocalServer server{{.tls = true}};
  const zorvtest::ScTrustLocalCertificate trust;
  const ScDebugEntry host{"maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port())};
};

// Logs a last event and waits until the signal has delivered it: every event logged before it is in.
bool CloseAndWait(const SignalRecorder& recorder) {
  // Call this once per recorder: the wait looks through the recorded paths, so a closing event
  // from an earlier call would end it at once.
  usage::LogEvent("APP", "Lifecycle", "licensing", "complete");
  return zorvtest::WaitUntil(
      [&] {
        const auto paths = recorder.Paths();
        return std::find(paths.begin(), paths.end(), kClosingPath) != paths.end();
      },
      zorvtest::Pump::kMainThread);
}

// The running transport's debugging signal, recorded; none without a transport.
std::optional<SignalRecorder> RecordDebugging() {
  // Stays empty when WithTransportLogger does not run the callback, so callers test the result
  // before using it.
  std::optional<SignalRecorder> recorder;
  usage::WithTransportLogger(
      [&](analytics::SDMTransport* transport) { recorder.emplace(transport->GetDebuggingSignal()); });
  return recorder;
}

// Keeps duplicates and the order of delivery, so the result's size is the event count and its
// order can be compared.
std::vector<SignalRecorder::Delivery> DeliveriesOf(const SignalRecorder& recorder, const std::string& path) {
  std::vector<SignalRecorder::Delivery> found;
  for (const auto& delivery : recorder.Deliveries()) {
    if (PathOf(delivery.event) == path) found.push_back(delivery);
  }
  return found;
}

TEST(BetaFeatureAnalytics, FeatureListOfAnEmptyMapAndOfAnUnknownStage) {
  // An empty map still yields the attribute, as an empty JSON list; a missing value would not
  // compare equal to "[]".
  EXPECT_EQ(ValueOf(analytics::sdm::MakeBetaFeatureEvent({}), "zorv.beta_features"), "[]");
  BetaFeatureMap features;
  // The cast makes a stage outside the named ones. The event is expected to list it as "Released"
  // and to raise one assertion that reports the 9.
  features.emplace("odd", BetaFeature::MakeBetaFeatureTestFixture("odd", static_cast<FeatureStage>(9), "Odd",
                                                                  "Odd one", "ODD-1", kVisible, kRequiresRestart,
                                                                  kEnabledByDefault));
  // Opened after the fixture is built, so the count of one covers the making of the event alone.
  ScAssertCapture capture;
  const analytics::SDMEvent event = analytics::sdm::MakeBetaFeatureEvent(features);
  EXPECT_EQ(ValueOf(event, "zorv.beta_features"),
            R"([{"feature_id":"odd","jira_id":"ODD-1","stage":"Released","ui_name":"Odd"}])");
  // Fatal on purpose: the next line dereferences the last report, which exists only if something
  // was captured.
  ASSERT_EQ(capture.Count(), 1u);
  const auto report = *capture.Last();
  EXPECT_EQ(report.condition, "feature.second.GetStage() == zorvappsupport::feature::FeatureStage::kReleased");
  EXPECT_EQ(report.function, "zorvappsupport::analytics::sdm::MakeBetaFeatureEvent");
  // Details carry an "expression: value" line for each reported value. The newline in the searched
  // text pins the end of the value, so "odd" cannot match a longer id.
  EXPECT_NE(report.details.find("feature.second.GetID(): odd\n"), std::string::npos) << report.details;
  EXPECT_NE(report.details.find("zorvcore::utility::toUtype(feature.second.GetStage()): 9\n"), std::string::npos);
  EXPECT_FALSE(report.callstack.empty());
}

TEST(BetaFeatureAnalytics, MarkFeatureUsedLogsOncePerEnabledFeature) {
  zorvtest::UseBetaFeatureSettings();
  zorvtest::ScAnalyticsHost::PrepareProcess();
  zorvcore::config::ScClientIdentity identity(BetaBuild());
  SetEntitlementForFeatures(kInternalUser);
  // Declared before the host and so destroyed after it: the host can still reach the local server
  // while it shuts down.
  const LocalIngest ingest;
  zorvtest::ScAnalyticsHost host({.decision = analytics::OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  std::optional<SignalRecorder> debugging = RecordDebugging();
  ASSERT_TRUE(debugging);

  ScAssertCapture capture;
  MarkFeatureUsed("fa-used");
  MarkFeatureUsed("fa-used");
  {
    // The override lasts only to the closing brace. The call inside must not use up the feature's
    // single event, which the next enabled call is to log.
    ScDebugEntry off(GetDebugDatabaseOverrideKey("fa-later"), "0");
    MarkFeatureUsed("fa-later");  // disabled: nothing logged, nothing recorded
  }
  MarkFeatureUsed("fa-later");
  MarkFeatureUsed("fa-later");
  // Checked before the bad ids below, to show that repeated and disabled features raise no
  // assertion.
  EXPECT_EQ(capture.Count(), 0u);
  // An unknown id and a null id raise one assertion each, taking the count from 0 to 2, and
  // neither adds an engagement event.
  MarkFeatureUsed("fa-unknown");
  MarkFeatureUsed(nullptr);
  EXPECT_EQ(capture.Count(), 2u);
  ASSERT_TRUE(CloseAndWait(*debugging));

  std::vector<std::string> values;
  for (const auto& delivery : DeliveriesOf(*debugging, kEngagementPath)) {
    // The placeholder turns a missing value into a readable mismatch in the final comparison.
    values.push_back(ValueOf(delivery.event, "event.value").value_or("(none)"));
    EXPECT_TRUE(delivery.status.mValidationResults.IsValid()) << values.back();
  }
  // Seven calls leave two events, in the order of each feature's first enabled call: the repeats,
  // the disabled call and the two bad ids add none.
  EXPECT_EQ(values, (std::vector<std::string>{"fa-used", "fa-later"}));
}

// A host's start in a fresh process: the user's class handed over, then analytics set up and the
// registrars run. Answers how many feature-list events the debugging signal showed, whether they passed
// the dictionaries and which of this file's features they listed.
std::string StartUpAs(FeatureEntitlement entitlement) {
  zorvtest::UseBetaFeatureSettings();
  const LocalIngest ingest;
  // Set before the registrars run, because the start-up hook decides by the user's class whether
  // to log the list.
  SetEntitlementForFeatures(entitlement);
  usage::InitializeSDMUsageLogger("test-api-key", "test-project", analytics::kIfStablePrerelease);
  zorvcore::threads::RegisterMainThread();
  zorvcore::config::RunInitializers();
  // Connected before the opt-in below, so the recorder is already listening when the transport
  // starts to deliver.
  std::optional<SignalRecorder> debugging = RecordDebugging();
  if (!debugging) return "no transport";
  usage::SetOptOut(analytics::OptOut::kOptedIn);
  std::string account;
  // The closing event is logged only once the transport has started. A failure here still goes
  // through the shutdown below.
  if (!zorvtest::ScAnalyticsHost::WaitUntilStarted() || !CloseAndWait(*debugging)) {
    account = "not started";
  } else {
    const auto lists = DeliveriesOf(*debugging, kFeatureListPath);
    account = std::to_string(lists.size()) + " lists";
    // One good list gives "1 lists" + ", valid" + ", lists fa-later"; without a list the text
    // stays "0 lists".
    for (const auto& delivery : lists) {
      const std::string json = ValueOf(delivery.event, "zorv.beta_features").value_or("");
      account += std::string(delivery.status.mValidationResults.IsValid() ? ", valid" : ", invalid") + ", " +
                 (json.find(R"({"feature_id":"fa-later","jira_id":"FA-2","stage":"Public Beta","ui_name":"Later"})")
                      != std::string::npos ? "lists fa-later" : "without fa-later");
    }
  }
  // The recorder goes first, while the transport whose signal it listens to is still there.
  debugging.reset();
  usage::ReleaseSystemIntegration();
  usage::ShutdownHook();
  zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::milliseconds(5000));
  return account;
}

// The constant exists to run the registration during static initialization. Its name must equal
// the one given to RunInFreshProcess.
const bool kStartUpInternal = zorvtest::RegisterFreshProcessBody(
    "StartUpInternal", [](const std::filesystem::path&) { return StartUpAs(kInternalUser); });
const bool kStartUpExternal = zorvtest::RegisterFreshProcessBody(
    "StartUpExternal", [](const std::filesystem::path&) { return StartUpAs(kExternalUser); });

TEST(BetaFeatureAnalytics, StartUpListsTheFeaturesForAnInternalUserOnly) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("StartUpInternal"), "1 lists, valid, lists fa-later");
  // "0 lists" also proves that the transport started and the closing event arrived, since other
  // outcomes return a different text.
  EXPECT_EQ(zorvtest::RunInFreshProcess("StartUpExternal"), "0 lists");
}

// The sample host with the user's class in its settings: its console dump (fed by the debugging signal)
// shows the feature list of an internal user only.
TEST(BetaFeatureAnalytics, HostPrintsTheFeatureListForAnInternalUserOnly) {
  for (const bool internal : {true, false}) {
    SCOPED_TRACE(internal ? "internal" : "external");
    const auto settings = zorvtest::TestEnvironment::Root() / "features.settings";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the host reads it. The second round overwrites the first round's file.
    std::ofstream(settings) << "[identity]\nname=Zorv Sample Host\nshort_name=zorvhost\ncompany=Morvex\n"
                               "version=1.0.0\nbuild=1.Local\nvek_code=ZHST\nlanguage=en_US\n"
                               "[analytics]\napi_key=host-key\nproject=host-project\nproverbial_bit=1\ndecision=out\n"
                               "[user]\nmorvex_id=user@MorvexID\nemail=user@example.org\nservice_level=free\n"
                            << "internal=" << (internal ? "true" : "false") << "\n"
                            << "[debug]\nzorvappsupport.betafeature.InternalEmailDomain=" << zorvtest::kInternalDomain
                            << "\nzorvappsupport.betafeature.SimulatedInternalMorvexID=host@"
                            << zorvtest::kInternalDomain
                            << "\nmaruvo.print.to.console.requires.relaunch=true\n[trace]\nsdm.analytics=1\n";
    const zorvtest::HostRun run = zorvtest::RunHost({"--settings=" + settings.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The tab ends the path, so a longer path with the same beginning does not count. The feature
    // sought belongs to the host, not to this file.
    const bool listed = run.err.find("SESSION|Beta Feature|defaults|build\t") != std::string::npos &&
                        run.err.find(R"("feature_id":"use-maruvo-for-nps")") != std::string::npos;
    EXPECT_EQ(listed, internal) << run.err;
    // Without this check an empty dump would pass as the external user's correct result.
    EXPECT_NE(run.err.find("APP|State|enter|app-running-state\t"), std::string::npos);  // the dump works
  }
}

}  // namespace
}  // namespace zorvappsupport::feature
