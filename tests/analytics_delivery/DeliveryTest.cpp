// Analytics delivery as a host starts it: the facade, the system integration's gates and decisions, its
// switches, the remote logger's metadata, the opt-out after start-up, the release at the end, and the direct
// ingest request as the local TLS server records it.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Folders.h>
#include <zorvcore/Json.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trace.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../analytics_transport/RecordingSDKBinding.h"
#include "AnalyticsHost.h"
#include "BetaFeatureSettings.h"
#include "LocalServer.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMSendToIngest.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::PathOf;
using testsupport::SignalRecorder;
using testsupport::ValueOf;
using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;
using zorvtest::ScAnalyticsHost;
namespace usage = SDMUsageLogger;

// Starts analytics through the host object and checks the result at the transport's signals, the
// assertion capture and the local ingest server. Start-up waits for the dictionaries, for an
// opt-out decision and, when SDK keys are given, for the binding, and it advances through calls
// queued on the main thread. A test that wants the start-up's own events connects its Recorders
// before the decision is set; one that counts just its own events connects them after
// WaitUntilStarted. An event passes the debugging signal first and the uploading signal only if it
// may be sent.
constexpr const char* kLicensing = "APP|Lifecycle|licensing|complete";
constexpr const char* kApproved = "ZORVHOST|Session|settings|loaded";  // GLOBAL_APPROVED, "content.type"

std::size_t Count(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
}

// Logs one event the dictionary approves; the value lets a test tell its events apart.
void LogApproved(const char* value = "x") {
  SDMEvent event("ZORVHOST", "Session", "settings", "loaded", kThrowException);
  event.AddSDMData("content", "type", zorvcore::Std8ToUTF8String(value));
  usage::LogEvent(event);
}

// The recorders of the running transport's signals, connected before the decision is set.
struct Recorders {
  // Needs an installed system integration: without one the lambda is not run and both optionals
  // stay empty, so reading them would be undefined.
  Recorders() {
    usage::WithTransportLogger([this](SDMTransport* transport) {
      debugging.emplace(transport->GetDebuggingSignal());
      uploading.emplace(transport->GetUploadingSignal());
    });
  }
  std::optional<SignalRecorder> debugging;
  std::optional<SignalRecorder> uploading;
};

// The ingest endpoint: the local TLS server, trusted, named by "maruvo.ingest.host".
struct IngestServer {
  // The server comes first because the entry in host names its port. Members are destroyed in
  // reverse order, so the entry and the trust are withdrawn before the server stops.
  zorvtest::LocalServer server{{.tls = true}};
  zorvtest::ScTrustLocalCertificate trust;
  std::optional<ScDebugEntry> host;
  IngestServer() {
    // The answer is scripted before the host entry points anyone at the server, so no request can
    // arrive unscripted.
    server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
    host.emplace("maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port()));
  }
  // Waits until `count` requests have arrived with their bodies (a request is recorded before its body).
  bool WaitForBodies(std::size_t count) const {
    return zorvtest::WaitUntil([&] {
      const auto requests = server.Requests();
      // Every request that has arrived must have its body, also those beyond count. The result is
      // false when the wait runs out.
      return requests.size() >= count &&
             std::all_of(requests.begin(), requests.end(), [](const auto& request) { return request.bodyRead; });
    });
  }
  // The "data" paths of the recorded requests, once their bodies are in.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    // A wait that runs out is not an error here: a request still without its body is skipped
    // below.
    WaitForBodies(server.Requests().size());
    for (const auto& request : server.Requests()) {
      if (!request.bodyRead) continue;  // arrived after the wait: its body is still on its way
      namespace json = zorvcore::serialization;
      const auto document = json::JSONParseOrThrow(std::string_view(request.body));
      const auto& events = std::any_cast<const json::grammar::array&>(*json::GetVariantInObject(document, "events"));
      // Only the first event of a request is read; at() throws for an empty array.
      const auto data = json::GetVariantInObject(events.at(0), "data");
      std::string path;
      for (const char* key : {"event.workflow", "event.subcategory", "event.type", "event.subtype"}) {
        // Joins the four name parts in order, for example APP|Lifecycle|licensing|complete, which
        // makes the result comparable with the path constants.
        if (!path.empty()) path += '|';
        path += zorvcore::UTF8ToStd8String(
            std::any_cast<zorvcore::UTF8String>(*zorvcore::serialization::GetVariantInObject(data, key)));
      }
      paths.push_back(path);
    }
    return paths;
  }
};

class Delivery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zorvtest::UseBetaFeatureSettings();
    ScAnalyticsHost::PrepareProcess();
  }
  void SetUp() override {
    // Entitlement and licence are process-wide, and some tests change them, so they are set again
    // before each test.
    zorvtest::SwitchToExternalUser();
    LicenseInfo::RegisterLicenseInfo("user@MorvexID"_u8, "user@example.org"_u8, "free");
    // Empties the main-thread queue, so that work left by an earlier test or by the registration
    // does not run in the middle of this one.
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  }
};

// ---- The facade without a system integration -------------------------------------------------------------

TEST_F(Delivery, WithoutSystemIntegrationEverythingAnswersNothing) {
  ScAssertCapture asserts;
  usage::LogEvent("APP", "Facade", "before", "init-hook");
  bool called = false;
  EXPECT_FALSE(usage::WithTransportLogger([&](SDMTransport*) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(usage::IsLogging());
  EXPECT_FALSE(usage::UserOptedIn());
  EXPECT_EQ(usage::GetOptOut(), OptOut::kWaitingToBeSet);
  usage::SetOptOut(OptOut::kOptedIn);
  // The decision is dropped: the facade still answers as if none had been made.
  EXPECT_EQ(usage::GetOptOut(), OptOut::kWaitingToBeSet);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(Delivery, AMalformedNameIsReportedEvenWithoutSystemIntegration) {
  ScAssertCapture asserts;
  usage::LogEvent("APP", "Facade", "Upper", "case");
  // The name is checked while the event is built, before the facade looks for a transport. The
  // well-formed call in the previous test reports nothing.
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message), "Exception Caught in SDMUsageLogger::LogEvent(helper)");
}

TEST_F(Delivery, TheLastSettingsHandedOverWin) {
  IngestServer ingest;
  // The host hands over its own settings afterwards; if these first ones survived, the requests
  // below would carry first-key.
  usage::InitializeSDMUsageLogger("first-key", "first-project", kIfStablePrerelease,
                                  AdvancedAPIConfigurationKeys{});
  {
    ScAnalyticsHost host({.apiKey = "second-key", .project = "second-project", .decision = OptOut::kOptedIn});
    ASSERT_TRUE(host.WaitUntilStarted());
    ASSERT_TRUE(ingest.WaitForBodies(1));  // no SDK keys any more: nothing waits for a binding
  }
  for (const auto& request : ingest.server.Requests()) EXPECT_EQ(request.Header("x-api-key"), "second-key");
}

TEST_F(Delivery, AReleasedSystemIntegrationIsNotStartedByItsQueuedCalls) {
  // Declared outside the block, so the counts can still be read after the transport is gone.
  std::optional<Recorders> recorders;
  {
    ScAnalyticsHost host;  // released while its dictionary load and the check after it are still queued
    recorders.emplace();
    LogApproved("cached");
  }
  usage::SetOptOut(OptOut::kOptedIn);  // nothing installed: ignored
  // Gives the calls queued by the released integration time to run; they have to notice the
  // release and start nothing.
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));
  EXPECT_EQ(recorders->debugging->Count(), 0u);  // the cached event was dropped with its transport
  EXPECT_FALSE(usage::WithTransportLogger([](SDMTransport*) {}));
}

// ---- The facade's value texts -------------------------------------------------------------------------

struct ValueCase {
  const char* name;
  // A function, because the overload of LogEvent is picked by the type of the value.
  std::function<void()> log;
  const char* text;
};

class FacadeValues : public Delivery, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(FacadeValues, WriteEventValue) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  // Connected after start-up, so the start-up's events are not counted and exactly one event is
  // expected.
  Recorders recorders;
  ScAssertCapture asserts;
  GetParam().log();
  ASSERT_EQ(recorders.debugging->Count(), 1u);
  EXPECT_EQ(PathOf(recorders.debugging->Event(0)), "ZORVHOST|Session|command|test-run");
  EXPECT_EQ(ValueOf(recorders.debugging->Event(0), "event.value"), GetParam().text);
  EXPECT_EQ(asserts.Count(), 0u);  // the rule lists "event.value"
}

constexpr const char* kV[] = {"ZORVHOST", "Session", "command", "test-run"};

INSTANTIATE_TEST_SUITE_P(
    Types, FacadeValues,
    ::testing::Values(
        ValueCase{"NegativeInt", [] { usage::LogEvent(kV[0], kV[1], kV[2], kV[3], -5); }, "-5"},
        ValueCase{"LargestUnsigned", [] { usage::LogEvent(kV[0], kV[1], kV[2], kV[3], 4294967295u); }, "4294967295"},
        ValueCase{"FloatOneAndHalf", [] { usage::LogEvent(kV[0], kV[1], kV[2], kV[3], 1.5f); }, "1.5"},
        ValueCase{"FloatTenth", [] { usage::LogEvent(kV[0], kV[1], kV[2], kV[3], 0.1f); }, "0.10000000149"},
        ValueCase{"DoubleTenth", [] { usage::LogEvent(kV[0], kV[1], kV[2], kV[3], 0.1); }, "0.10000000000000001"},
        ValueCase{"Text", [] { usage::LogEvent(kV[0], kV[1], kV[2], kV[3], "as given"_u8); }, "as given"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(Delivery, AnExceptionOfTheTransportIsReportedAndTheNextEventGoesThrough) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Recorders recorders;
  // The counter is declared before the connection, so the slot is disconnected before the counter
  // it refers to goes away.
  int calls = 0;
  zorvcore::messaging::ScopedConnection throwing;
  usage::WithTransportLogger([&](SDMTransport* transport) {
    throwing = transport->GetDebuggingSignal().Connect([&](const SDMEvent&, const SDMEventStatus&) {
      if (++calls == 1) throw std::runtime_error("slot failed");
    }, 0);
  });
  ScAssertCapture asserts;
  LogApproved("first");
  LogApproved("second");
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message), "Exception Caught in SDMUsageLogger::LogEvent");
  // The exception stopped the first event in the debugging signal, which comes before the
  // uploading signal, so only the second one arrives there.
  ASSERT_EQ(recorders.uploading->Count(), 1u);
  EXPECT_EQ(ValueOf(recorders.uploading->Event(0), "content.type"), "second");
}

TEST_F(Delivery, EachNamedAppStateIsLogged) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Recorders recorders;
  // Clears states reached earlier in the process, so that the running state counts as newly
  // entered.
  zorvcore::appstatemanager::ResetAppStatesForTesting();
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kAppRunning);
  zorvcore::appstatemanager::ResetAppStatesForTesting();
  // The full list is compared, so neither reset may log an event of its own.
  ASSERT_EQ(recorders.uploading->Paths(), std::vector<std::string>{"APP|State|enter|app-running-state"});
  EXPECT_EQ(ValueOf(recorders.uploading->Event(0), "content.type"), "app-state-manager");
}

// ---- Decisions and gates ------------------------------------------------------------------------------

struct DecisionCase {
  const char* name;
  OptOut decision;
  // Value of the debug entry that makes analytics send whatever the user decided.
  bool alwaysSend;
  // Whether start-up is expected to log and upload its licensing event.
  bool logging;
};

class Decisions : public Delivery, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decisions, StartWithOrWithoutLogging) {
  const DecisionCase& testCase = GetParam();
  IngestServer ingest;
  ScDebugEntry alwaysSend("sdm.logging.always.send2", testCase.alwaysSend ? "true" : "false");
  ScAnalyticsHost host;
  // Connected before the decision, because the licensing event is logged during start-up.
  Recorders recorders;
  ScAssertCapture asserts;
  usage::SetOptOut(testCase.decision);
  ASSERT_TRUE(host.WaitUntilStarted());
  EXPECT_EQ(usage::GetOptOut(), testCase.decision);
  EXPECT_EQ(Count(recorders.debugging->Paths(), kLicensing), testCase.logging ? 1u : 0u);
  EXPECT_EQ(Count(recorders.uploading->Paths(), kLicensing), testCase.logging ? 1u : 0u);
  LogApproved();
  // The debugging signal fires even with logging off; only the upload depends on the decision.
  EXPECT_EQ(Count(recorders.debugging->Paths(), kApproved), 1u);
  if (testCase.logging) {
    ASSERT_TRUE(ingest.WaitForBodies(3));  // the dictionary timing, the licensing event, this one
    const auto paths = ingest.Paths();
    EXPECT_EQ(Count(paths, kLicensing), 1u);
    EXPECT_EQ(Count(paths, kApproved), 1u);
  }
  usage::ReleaseSystemIntegration();
  // Counted after the release, so an extra event sent at the end would show as a fourth request.
  EXPECT_EQ(ingest.server.Requests().size(), testCase.logging ? 3u : 0u);
  // Only an undecided answer is reported, once for the start-up's question.
  EXPECT_EQ(asserts.Contains("mOptOut != OptOut::kWaitingToBeSet && mOptOutReady"),
            testCase.decision == OptOut::kWaitingToBeSet);
}

// The always-send entry outweighs both a missing decision and an opt-out. Deferring to the SDK
// counts as permission here, although no SDK keys are given.
INSTANTIATE_TEST_SUITE_P(
    Table, Decisions,
    ::testing::Values(DecisionCase{"Undecided", OptOut::kWaitingToBeSet, false, false},
                      DecisionCase{"UndecidedAlwaysSend", OptOut::kWaitingToBeSet, true, true},
                      DecisionCase{"OptedOut", OptOut::kOptedOut, false, false},
                      DecisionCase{"OptedOutAlwaysSend", OptOut::kOptedOut, true, true},
                      DecisionCase{"OptedIn", OptOut::kOptedIn, false, true},
                      DecisionCase{"DeferredToSDK", OptOut::kDeferredToSDK, false, true}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST_F(Delivery, NothingStartsBeforeTheDecisionAndEventsWaitForIt) {
  ScAnalyticsHost host;
  Recorders recorders;
  LogApproved("early");
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));  // the dictionaries are in by now
  EXPECT_EQ(recorders.debugging->Count(), 0u);
  usage::SetOptOut(OptOut::kOptedIn);
  ASSERT_TRUE(host.WaitUntilStarted());
  // The event logged before the decision was held back and is now uploaded exactly once.
  EXPECT_EQ(Count(recorders.uploading->Paths(), kApproved), 1u);
}

TEST_F(Delivery, ASecondDecisionIsReportedAndStartsNothingNew) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Recorders recorders;
  ScAssertCapture asserts;
  // Even the same answer counts as a second decision. No second licensing event means that
  // start-up did not run again.
  usage::SetOptOut(OptOut::kOptedIn);
  EXPECT_TRUE(asserts.Contains("mOptOutReady == false && mOptOut == OptOut::kWaitingToBeSet"));
  EXPECT_EQ(Count(recorders.debugging->Paths(), kLicensing), 0u);
}

struct SDKGateCase {
  const char* name;
  // Empty when the host leaves the decision to the SDK.
  std::optional<OptOut> hostDecision;
  OptOut decisionAfter;
  bool logging;
};

class SDKGate : public Delivery, public ::testing::WithParamInterface<SDKGateCase> {};

TEST_P(SDKGate, WaitsForTheBindingAndKeepsTheHostsDecision) {
  const SDKGateCase& testCase = GetParam();
  zorvtest::ScRecordingSDKBinding binding;
  ScAnalyticsHost host({.sdkKeys = true});
  Recorders recorders;
  ScAssertCapture asserts;
  if (testCase.hostDecision) usage::SetOptOut(*testCase.hostDecision);
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));
  // The dictionaries have had time to load and the decision may be set, yet the transport must not
  // be complete before the binding answers.
  usage::WithTransportLogger([](SDMTransport* transport) { EXPECT_FALSE(transport->FinishInitComplete()); });
  binding.Complete();
  ASSERT_TRUE(host.WaitUntilStarted());
  // With no host decision the result is kDeferredToSDK; a decision already made is not
  // overwritten.
  EXPECT_EQ(usage::GetOptOut(), testCase.decisionAfter);
  EXPECT_EQ(Count(recorders.uploading->Paths(), kLicensing), testCase.logging ? 1u : 0u);
  EXPECT_EQ(asserts.Count(), 0u);
  usage::ReleaseSystemIntegration();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SDKGate,
    ::testing::Values(SDKGateCase{"NoHostDecision", std::nullopt, OptOut::kDeferredToSDK, true},
                      SDKGateCase{"HostOptedIn", OptOut::kOptedIn, OptOut::kOptedIn, true},
                      SDKGateCase{"HostOptedOut", OptOut::kOptedOut, OptOut::kOptedOut, false}),
    [](const ::testing::TestParamInfo<SDKGateCase>& info) { return std::string(info.param.name); });

// A binding that fails ends the SDK gate as a missing factory does: start-up goes on once, without the SDK and
// without uploads, and the console still prints; the failure is reported once by the transport.
TEST_F(Delivery, AFailedBindingEndsTheSDKGateOnceAndStartUpGoesOn) {
  // A reachable server makes the zero requests at the end meaningful: an upload would have been
  // recorded.
  IngestServer ingest;
  ScDebugEntry console("maruvo.print.to.console.requires.relaunch", "true");
  zorvcore::debug::ScTraceLevel level("sdm.analytics", 1);
  zorvcore::debug::ScTraceCapture capture;
  zorvtest::ScRecordingSDKBinding binding(zorvtest::BindingBehaviour::kFails);
  ScAnalyticsHost host({.sdkKeys = true});
  Recorders recorders;
  ScAssertCapture asserts;
  // Delivers the failure; until then the gate stays closed.
  binding.Complete();
  ASSERT_TRUE(host.WaitUntilStarted());
  EXPECT_EQ(usage::GetOptOut(), OptOut::kDeferredToSDK);
  usage::WithTransportLogger(
      [](SDMTransport* transport) { EXPECT_EQ(transport->GetAdvancedAPIStatus(), kInitializationError); });
  LogApproved("after the failure");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  // The event still reaches the debugging signal and the console, but the uploading signal stays
  // silent.
  EXPECT_EQ(Count(recorders.debugging->Paths(), kApproved), 1u);
  EXPECT_EQ(recorders.uploading->Count(), 0u);
  EXPECT_EQ(Count(recorders.debugging->Paths(), kLicensing), 0u);
  EXPECT_NE(capture.Text("sdm.analytics").find("\tcontent.type : after the failure\r\n"), std::string::npos);
  std::size_t transportReports = 0;
  for (const auto& report : asserts.Reports()) {
    // A match adds 1, so the sum counts the transport's reports among any others.
    transportReports += zorvcore::UTF8ToStd8String(report.message).starts_with("Unhandled exception: ");
  }
  EXPECT_EQ(transportReports, 1u);
  EXPECT_FALSE(asserts.Contains("Maruvo SDK intended but not initialized"));
  usage::ReleaseSystemIntegration();
  EXPECT_EQ(ingest.server.Requests().size(), 0u);
}

// Only the host's own second decision before start-up ends is a contract violation; an opt-out after start-up
// and a host decision after the SDK deferred to itself are not.
struct LaterDecisionCase {
  const char* name;
  bool sdkFirst;                // SDK keys, the binding ready before the host decides
  std::vector<OptOut> before;   // the host's decisions while start-up still waits (for the binding)
  std::vector<OptOut> after;    // the host's decisions once it has started
  bool reported;
  OptOut decision;
  bool uploads;                 // an event logged at the end is uploaded
};

class LaterDecisions : public Delivery, public ::testing::WithParamInterface<LaterDecisionCase> {};

TEST_P(LaterDecisions, OnlyASecondDecisionOfTheHostIsReported) {
  const LaterDecisionCase& testCase = GetParam();
  zorvtest::ScRecordingSDKBinding binding;
  // Without a host decision the SDK decides first; otherwise the host has opted in before the
  // binding is ready.
  ScAnalyticsHost host({.decision = testCase.sdkFirst ? std::nullopt : std::optional(OptOut::kOptedIn),
                        .sdkKeys = true});
  ScAssertCapture asserts;
  // The binding is not complete yet, so start-up still waits, and after the host's opt-in a
  // further decision counts as a second one.
  for (const OptOut decision : testCase.before) usage::SetOptOut(decision);
  binding.Complete();
  ASSERT_TRUE(host.WaitUntilStarted());
  Recorders recorders;
  for (const OptOut decision : testCase.after) usage::SetOptOut(decision);
  EXPECT_EQ(asserts.Contains("mOptOutReady == false && mOptOut == OptOut::kWaitingToBeSet"), testCase.reported);
  EXPECT_EQ(usage::GetOptOut(), testCase.decision);
  LogApproved();
  EXPECT_EQ(Count(recorders.uploading->Paths(), kApproved), testCase.uploads ? 1u : 0u);
  usage::ReleaseSystemIntegration();
}

// A reported decision can still take effect: in SecondBeforeStartUp the opt-out replaces the
// earlier opt-in and stops the upload. After start-up, a change from opt-in to opt-out is accepted
// silently, while a repeated opt-in is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaterDecisions,
    ::testing::Values(
        LaterDecisionCase{"OptOutAfterStartUp", false, {}, {OptOut::kOptedOut}, false, OptOut::kOptedOut, false},
        LaterDecisionCase{"SDKFirstThenOptIn", true, {}, {OptOut::kOptedIn}, false, OptOut::kOptedIn, true},
        LaterDecisionCase{"SDKFirstThenOptOut", true, {}, {OptOut::kOptedOut}, false, OptOut::kOptedOut, false},
        LaterDecisionCase{"SecondBeforeStartUp", false, {OptOut::kOptedOut}, {}, true, OptOut::kOptedOut, false},
        LaterDecisionCase{"OptInAgainAfterStartUp", false, {}, {OptOut::kOptedIn}, true, OptOut::kOptedIn, true}),
    [](const ::testing::TestParamInfo<LaterDecisionCase>& info) { return std::string(info.param.name); });

// ---- Switches -----------------------------------------------------------------------------------------

TEST_F(Delivery, ConsoleSwitchPrintsEventsAlsoForAUserWhoOptedOut) {
  ScDebugEntry console("maruvo.print.to.console.requires.relaunch", "true");
  zorvcore::debug::ScTraceLevel level("sdm.analytics", 1);
  // The capture outlives the host, so text printed while the host shuts down is included.
  zorvcore::debug::ScTraceCapture capture;
  {
    ScAnalyticsHost host({.decision = OptOut::kOptedOut});
    ASSERT_TRUE(host.WaitUntilStarted());
    LogApproved("printed");
  }
  EXPECT_NE(capture.Text("sdm.analytics").find("ZORVHOST|Session|settings|loaded\t"), std::string::npos);
  EXPECT_NE(capture.Text("sdm.analytics").find("\tcontent.type : printed\r\n"), std::string::npos);
}

TEST_F(Delivery, WithoutTheConsoleSwitchNothingIsPrinted) {
  // The channel itself is open, so the empty text can only come from the missing switch.
  zorvcore::debug::ScTraceLevel level("sdm.analytics", 1);
  zorvcore::debug::ScTraceCapture capture;
  {
    ScAnalyticsHost host({.decision = OptOut::kOptedIn});
    ASSERT_TRUE(host.WaitUntilStarted());
    LogApproved();
  }
  EXPECT_EQ(capture.Text("sdm.analytics"), "");
}

TEST_F(Delivery, DictionaryAssertSwitchSetsTheSendingPolicy) {
  for (const bool on : {false, true}) {
    // Both values are written out, so the pass with false does not depend on an entry set
    // elsewhere.
    ScDebugEntry entry("sdm.logging.disable.dictionary.asserts", on ? "true" : "false");
    ScAnalyticsHost host({.decision = OptOut::kOptedIn});
    ASSERT_TRUE(host.WaitUntilStarted());
    usage::WithTransportLogger([&](SDMTransport* transport) {
      EXPECT_EQ(transport->GetDictionaryViolationPolicy(), on ? DictionaryViolationPolicy::kSendErrorEvent
                                                              : DictionaryViolationPolicy::kAssertAndSendErrorEvent);
    });
  }
}

TEST_F(Delivery, IngestWithAnSDKOnlyWhenBothTransportsAreAsked) {
  for (const bool both : {false, true}) {
    IngestServer ingest;
    ScDebugEntry entry("maruvo.send.events.via.both.transports", both ? "true" : "false");
    zorvtest::ScRecordingSDKBinding binding;
    ScAnalyticsHost host({.sdkKeys = true});
    binding.Complete();
    ASSERT_TRUE(host.WaitUntilStarted());
    LogApproved();
    usage::ReleaseSystemIntegration();
    if (both) {
      // The request may still be under way after the release, so the test waits for it.
      EXPECT_TRUE(zorvtest::WaitUntil([&] { return Count(ingest.Paths(), kApproved) == 1; }));
    } else {
      // Absence cannot be waited for; the pause gives an unwanted request time to arrive.
      zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(200));
      EXPECT_EQ(ingest.server.Requests().size(), 0u);
    }
    // At least the licensing event and the approved one.
    EXPECT_GE(binding.Record().Count(), 2u);  // the SDK got the events either way
  }
}

TEST_F(Delivery, NoIngestWithoutBothIngestTexts) {
  IngestServer ingest;
  {
    // The project text keeps the host's default; the empty key alone switches the ingest off.
    ScAnalyticsHost host({.apiKey = "", .decision = OptOut::kOptedIn});
    ASSERT_TRUE(host.WaitUntilStarted());
    LogApproved();
  }
  EXPECT_EQ(ingest.server.Requests().size(), 0u);
}

// ---- The remote logger's metadata ---------------------------------------------------------------------

struct RemoteLoggerCase {
  const char* name;
  OptOut decision;
  std::string projectID;
  std::string userID;
  feature::FeatureEntitlement entitlement;
  bool enabled;
};

class RemoteLogger : public Delivery, public ::testing::WithParamInterface<RemoteLoggerCase> {};

TEST_P(RemoteLogger, GetsTheUserAndSessionOrIsReset) {
  const RemoteLoggerCase& testCase = GetParam();
  // Replaces the licence from SetUp, so that the empty user ID can be tested.
  LicenseInfo::RegisterLicenseInfo(zorvcore::Std8ToUTF8String(testCase.userID), "user@example.org"_u8, "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  feature::SetEntitlementForFeatures(testCase.entitlement);
  SetSplunkLoggerProjectID(testCase.projectID);
  // Starting the logger with known values first means that an empty user later proves a reset, not
  // just a logger that was never started.
  StartSplunkLogger("before"_u8, "before"_u8, {}, "before"_u8, {}, {});
  {
    ScAnalyticsHost host({.decision = testCase.decision});
    ASSERT_TRUE(host.WaitUntilStarted());
    const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
    EXPECT_EQ(metadata.isEnabled, testCase.enabled);
    if (testCase.enabled) {
      // An empty user ID does not disable the logger; a fixed ID takes its place.
      const std::string expectedUser = testCase.userID.empty() ? "NOPERSONGUID@MorvexID" : testCase.userID;
      EXPECT_EQ(zorvcore::UTF8ToStd8String(metadata.userGuid), expectedUser);
      EXPECT_EQ(zorvcore::UTF8ToStd8String(metadata.projectId), testCase.projectID);
      // The e-mail address is passed on for internal users only.
      EXPECT_EQ(zorvcore::UTF8ToStd8String(metadata.userEmail),
                testCase.entitlement == feature::kInternalUser ? "user@example.org" : "");
      // A GUID as text: 32 hex digits and 4 hyphens.
      EXPECT_EQ(metadata.sessionGuid.size(), 36u);
    } else {
      EXPECT_TRUE(metadata.userGuid.empty());
    }
  }
  // The logger's state is global and would carry over into the next test.
  SetSplunkLoggerProjectID("");
  ResetSplunkLoggerMetadata();
}

// Two separate reasons switch the logger off: no project ID, or a user who opted out.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteLogger,
    ::testing::Values(
        RemoteLoggerCase{"InternalUser", OptOut::kOptedIn, "splunk", "user@MorvexID", feature::kInternalUser, true},
        RemoteLoggerCase{"ExternalUser", OptOut::kOptedIn, "splunk", "user@MorvexID", feature::kExternalUser, true},
        RemoteLoggerCase{"NoUserID", OptOut::kOptedIn, "splunk", "", feature::kExternalUser, true},
        RemoteLoggerCase{"NoProjectID", OptOut::kOptedIn, "", "user@MorvexID", feature::kExternalUser, false},
        RemoteLoggerCase{"OptedOut", OptOut::kOptedOut, "splunk", "user@MorvexID", feature::kExternalUser, false}),
    [](const ::testing::TestParamInfo<RemoteLoggerCase>& info) { return std::string(info.param.name); });

TEST_F(Delivery, DeferredDecisionLeavesTheRemoteLoggerAlone) {
  SetSplunkLoggerProjectID("splunk");
  StartSplunkLogger("before"_u8, "before"_u8, {}, "before"_u8, {}, {});
  {
    ScAnalyticsHost host({.decision = OptOut::kDeferredToSDK});
    ASSERT_TRUE(host.WaitUntilStarted());
    // Neither reset nor refilled: the deferred decision must not touch the values set before.
    EXPECT_EQ(zorvcore::UTF8ToStd8String(GetSplunkLoggerMetadata().userGuid), "before");
  }
  SetSplunkLoggerProjectID("");
  ResetSplunkLoggerMetadata();
}

// ---- Dictionary-load failure ----------------------------------------------------------------------------

TEST_F(Delivery, ADictionaryLoadFailureIsReportedOnceAndStartUpCompletes) {
  const auto folder = zorvtest::TestEnvironment::Root() / "broken-resources";
  std::filesystem::create_directories(folder / "sdm_dictionaries");
  // The temporary stream closes at the end of the statement, so the unfinished JSON is on disk
  // before the host loads the folder.
  std::ofstream(folder / "sdm_dictionaries" / "broken.ddj") << "{\"Events\": [ not json";
  namespace commondirs = zorvcore::filesupport::commondirs;
  // Kept to be restored below; otherwise the tests that follow would load the broken folder.
  const auto resources = commondirs::GetCommonFolderPath(commondirs::CommonFolder::kResources);
  commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kResources, folder);
  ScAssertCapture asserts;
  {
    ScAnalyticsHost host({.decision = OptOut::kOptedIn});
    ASSERT_TRUE(host.WaitUntilStarted());
    Recorders recorders;
    LogApproved();
    // Start-up went on despite the unreadable dictionary, and events still reach the debugging
    // signal.
    EXPECT_EQ(Count(recorders.debugging->Paths(), kApproved), 1u);
  }
  commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kResources, resources);
  std::size_t loadReports = 0;
  for (const auto& report : asserts.Reports()) {
    loadReports += zorvcore::UTF8ToStd8String(report.message).starts_with(
        "Exception reading bundled data dictionaries from disk: ");
  }
  EXPECT_EQ(loadReports, 1u);
}

// ---- Opt-out after start-up and the release at the end --------------------------------------------------

TEST_F(Delivery, AnOptOutAfterStartUpStopsUploadsForGood) {
  IngestServer ingest;
  SetSplunkLoggerProjectID("splunk");
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  // Makes sure the logger was on, so that the check after the opt-out shows a change.
  ASSERT_TRUE(GetSplunkLoggerMetadata().isEnabled);
  Recorders recorders;
  ScAssertCapture asserts;
  usage::SetOptOut(OptOut::kOptedOut);
  // The logger is reset within SetOptOut itself, with no pump in between.
  EXPECT_FALSE(GetSplunkLoggerMetadata().isEnabled);
  LogApproved("after opt-out");
  // Opting in again does not bring uploads back: both later events show up in debugging, neither
  // in uploading.
  usage::SetOptOut(OptOut::kOptedIn);
  LogApproved("after opt-in again");
  // An assertion reported meanwhile may come back as an error event of the trail.
  EXPECT_EQ(Count(recorders.debugging->Paths(), kApproved), 2u);
  EXPECT_EQ(recorders.uploading->Count(), 0u);
  usage::ReleaseSystemIntegration();
  EXPECT_EQ(Count(ingest.Paths(), kApproved), 0u);
  SetSplunkLoggerProjectID("");
}

TEST_F(Delivery, MergedEventsFlushedAtReleaseAreUploaded) {
  IngestServer ingest;
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  ScAssertCapture asserts;
  for (int i = 0; i < 3; ++i) {
    SDMEvent event("ZORVHOST", "Session", "heartbeat", "tick", kThrowException);
    // Concentrated events with the same name are merged and held back, so the three become one
    // event with a count of 3 when the release flushes them.
    event.SetEventPriority(kConcentrate);
    usage::LogEvent(event);
  }
  usage::ReleaseSystemIntegration();
  // Waits for the merged request, which also guarantees that the find_if below has a match.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return Count(ingest.Paths(), "ZORVHOST|Session|heartbeat|tick") == 1; }));
  const auto requests = ingest.server.Requests();
  const auto tick = std::find_if(requests.begin(), requests.end(), [](const zorvtest::RecordedRequest& request) {
    return request.body.find("heartbeat") != std::string::npos;
  });
  EXPECT_NE(tick->body.find(R"("event.count":"3")"), std::string::npos);
  // The flush must happen while the user still counts as opted in; were the integration gone
  // first, the send would be reported and dropped.
  EXPECT_FALSE(asserts.Contains("should not call SendIngestEvent when opted-out"));
  EXPECT_FALSE(usage::IsLogging());  // released
}

// ---- The ingest request -------------------------------------------------------------------------------

TEST(IngestKey, JoinsTwoPartsOrNamesTheKeyUndefined) {
  // Two non-empty parts are joined as given, spaces included, with -win- between them; a null or
  // empty part on either side yields the fixed text.
  EXPECT_EQ(BuildIngestKey("Front", "Back"), "Front-win-Back");
  EXPECT_EQ(BuildIngestKey(" a ", "B"), " a -win-B");
  EXPECT_EQ(BuildIngestKey(nullptr, "b"), "undefined-key");
  EXPECT_EQ(BuildIngestKey("a", nullptr), "undefined-key");
  EXPECT_EQ(BuildIngestKey("", "b"), "undefined-key");
  EXPECT_EQ(BuildIngestKey("a", ""), "undefined-key");
}

// The data object as written by hand: every value a string, keys in byte order (no value here needs escaping).
std::string DataText(const SDMEvent& event) {
  std::string text = "{";
  for (const auto& [key, value] : event.GetData()) {
    // A size above 1 means that something follows the opening brace, so a comma is due:
    // {"a":"1","b":"2"}.
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":\"" + zorvcore::UTF8ToStd8String(value) + '"';
  }
  return text + "}";
}

TEST_F(Delivery, TheIngestRequestByteForByte) {
  IngestServer ingest;
  ScAnalyticsHost host({.apiKey = "the-key", .project = "the-project", .decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  // Once the two start-up requests are in, the next one recorded must be this test's event, and
  // back() finds it.
  ASSERT_TRUE(ingest.WaitForBodies(2));  // the dictionary timing and the licensing event
  Recorders recorders;
  SDMEvent event("ZORVHOST", "Session", "settings", "loaded", kThrowException);
  event.AddSDMData("content", "type", "very private"_u8, kUGCPIIObfuscated);
  usage::LogEvent(event);
  ASSERT_TRUE(ingest.WaitForBodies(3));
  ASSERT_EQ(recorders.uploading->Count(), 1u);
  // The event as the signal carried it, since the transport changes what was logged, for instance
  // the private value.
  const SDMEvent uploaded = recorders.uploading->Event(0);
  const zorvtest::RecordedRequest request = ingest.server.Requests().back();

  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ingest");
  EXPECT_EQ(request.Header("x-api-key"), "the-key");
  EXPECT_EQ(request.Header("cache-control"), "no-cache");
  EXPECT_EQ(request.Header("content-type"), "application/json");
  std::multiset<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  // The whole set is compared, so an added or doubled header fails the test.
  EXPECT_EQ(names, (std::multiset<std::string>{"cache-control", "content-length", "content-type", "host", "x-api-key"}));
  // Date, time with milliseconds and an offset without a colon, such as 03:04:05.678+0100,
  // followed by the closing brackets at the very end of the body.
  const std::regex timeMember(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}"\}\]\}$)re");
  EXPECT_TRUE(std::regex_search(request.body, timeMember)) << request.body;
  // The exact text runs up to the opening quote of the time, whose value is not known in advance;
  // the pattern above covers the rest.
  const std::string expected =
      R"({"events":[{"data":)" + DataText(uploaded) +
      R"(,"environment":"prod","ingesttype":"maruvo","project":"the-project","requestHeaders":{"connection":"",)"
      R"("content-length":"","content-type":"","host":"","user-agent":"zorvappsupport-online-0.1.0","x-app-name":"",)"
      R"("x-forwarded-for":"","x-forwarded-host":"","x-forwarded-port":"","x-forwarded-proto":"","x-request-id":""},)"
      R"("time":")";
  EXPECT_EQ(request.body.substr(0, expected.size()), expected);
  EXPECT_EQ(request.body.find("very private"), std::string::npos);
  EXPECT_NE(request.body.find("\"zorv.session_sequence\":\""), std::string::npos);
  // The counts are process-wide and include earlier tests, hence a lower bound.
  EXPECT_GE(GetIngestCounts().handedOver, 3u);
}

TEST_F(Delivery, TwoConnectionsSendEveryUploadedEventTwice) {
  IngestServer ingest;
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  SDMTransport transport(kIfStablePrerelease, nullptr, nullptr, nullptr);
  // The true forces sending; without a system integration the user does not count as opted in.
  // Each call adds a connection of its own, so one event leaves twice.
  EnableSendToIngest(transport, "k", "p", true);
  EnableSendToIngest(transport, "k", "p", true);
  transport.FinishInitAndStartSendingEvents({}, "session");
  transport.LogEvent(testsupport::Event("ZORVHOST", "Session", "settings", "loaded"));
  ASSERT_TRUE(ingest.WaitForBodies(2));
  // Leaves time for a third request to show up before counting.
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(ingest.Paths(), kApproved), 2u);
}

TEST_F(Delivery, AnOptedOutUserWithoutForceIsReportedAndNotSent) {
  IngestServer ingest;
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  SDMTransport transport(kIfStablePrerelease, nullptr, nullptr, nullptr);
  EnableSendToIngest(transport, "k", "p", false);  // no system integration: not opted in
  transport.FinishInitAndStartSendingEvents({}, "session");
  // Installed after start-up, so that only the report for the logged event is counted.
  ScAssertCapture asserts;
  transport.LogEvent(testsupport::Event("ZORVHOST", "Session", "settings", "loaded"));
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message), "should not call SendIngestEvent when opted-out");
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(200));
  EXPECT_EQ(ingest.server.Requests().size(), 0u);
}

TEST_F(Delivery, FailedAnswersAreCounted) {
  zorvtest::LocalServer server{{.tls = true}};
  zorvtest::ScTrustLocalCertificate trust;
  server.Script("POST", "/ingest", zorvtest::Answer{500, "{}"});
  ScDebugEntry hostEntry("maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port()));
  // The counters run through the whole process, so only the differences are compared.
  const IngestCounts before = GetIngestCounts();
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  SDMTransport transport(kIfStablePrerelease, nullptr, nullptr, nullptr);
  EnableSendToIngest(transport, "k", "p", true);
  transport.FinishInitAndStartSendingEvents({}, "session");
  transport.LogEvent(testsupport::Event("ZORVHOST", "Session", "settings", "loaded"));
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return GetIngestCounts().failed == before.failed + 1; }));
  // An event counts as handed over even if the server answers 500; failed is counted in addition,
  // not instead.
  EXPECT_EQ(GetIngestCounts().handedOver, before.handedOver + 1);
}

}  // namespace
}  // namespace zorvappsupport::analytics
