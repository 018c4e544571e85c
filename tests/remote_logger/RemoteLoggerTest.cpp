// The remote logger against a local TLS collector: the metadata record and its gates, the event payload and
// the request on the wire, the queue's bounds, one request at a time, lost batches, shut-down, the consent
// poll and the user-changed reaction. Every test case runs in a process of its own (ctest), so each starts
// with a record that was never set.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Json.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/TimeScale.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvcore/Trail.h>
#include <zorvnet/ConnectionMonitor.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "BetaFeatureSettings.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/src/EventLogger.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"
#include "zorvappsupport/analytics/src/SplunkLoggerRegistrar.h"
#include "zorvappsupport/analytics/src/SplunkStructuredLogger.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

namespace json = zorvcore::serialization;
using namespace zorvcore::literals;
using zorvcore::debug::ScDebugEntry;
using zorvtest::Answer;
using zorvtest::RecordedRequest;

std::any Message(int index) {
  std::any message = json::MakeJSONObject();
  json::AddToObject(message, "event.message", "m" + std::to_string(index));
  return message;
}

std::string Text(const std::any& object, const char* key) {
  const auto value = json::GetVariantInObject(object, key);
  return value ? zorvcore::UTF8ToStd8String(std::any_cast<zorvcore::UTF8String>(*value)) : "(absent)";
}

// The events of a recorded batch, in the order sent.
std::vector<std::any> Events(const RecordedRequest& request) {
  const auto body = json::JSONParse(std::string_view(request.body));
  if (!body) return {};
  std::vector<std::any> events;
  for (const auto& event : std::any_cast<const json::grammar::array&>(*json::GetVariantInObject(*body, "events"))) {
    events.push_back(*event);
  }
  return events;
}

// The "event.message" texts of a batch.
std::vector<std::string> Messages(const RecordedRequest& request) {
  std::vector<std::string> texts;
  for (const auto& event : Events(request)) texts.push_back(Text(*json::GetVariantInObject(event, "data"), "event.message"));
  return texts;
}

std::vector<std::string> Range(int first, int last) {
  std::vector<std::string> texts;
  for (int i = first; i <= last; ++i) texts.push_back("m" + std::to_string(i));
  return texts;
}

// The collector: a local TLS server at "/ingest/" named by both endpoint settings, each with its own server
// so that a test sees which one was used; the network counts as available; delays run 100 times faster.
class RemoteLogger : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zorvcore::threads::RegisterMainThread();
    zorvcore::config::RunInitializers();
  }

  RemoteLogger() {
    zorvnet::ConnectionMonitor::SetNetworkStateSource([this] { return mNetwork.load(); });
    for (auto* server : {&mProduction, &mStaging}) server->Script("POST", "/ingest/", [this](const RecordedRequest&) {
      return mAnswer();
    });
    InitializeSplunkLogger("the-project");
  }
  ~RemoteLogger() override { zorvnet::ConnectionMonitor::SetNetworkStateSource({}); }

  // The live logger, made here (tests release it at their end).
  std::shared_ptr<SplunkLoggerImplementation> mLogger = GetSplunkLogger(true);
  EventLogger& Sender() { return *mLogger->GetEventLogger(); }

  void LogAll(int first, int last) {
    for (int i = first; i <= last; ++i) mLogger->Log(Message(i), zorvcore::utility::GetSystemTimePoint());
  }
  // Waits until `count` requests have reached the server with their bodies.
  bool WaitForBodies(const zorvtest::LocalServer& server, std::size_t count) {
    return zorvtest::WaitUntil([&] {
      const auto requests = server.Requests();
      return requests.size() >= count &&
             std::all_of(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.bodyRead; });
    });
  }
  void Start(const char* authorization = "") {
    StartSplunkLogger("the-user"_u8, "the-session"_u8, zorvcore::Std8ToUTF8String(authorization), "the-project"_u8,
                      "mail@example.org"_u8, "Some Name"_u8);
  }

  zorvcore::threads::ScopedTimeScale mTimeScale{0.01};
  std::atomic<zorvnet::NetworkState> mNetwork{zorvnet::kNetworkStateAvailable};
  std::function<Answer()> mAnswer = [] { return Answer{200, "{}"}; };
  zorvtest::LocalServer mProduction{{.tls = true}};
  zorvtest::LocalServer mStaging{{.tls = true, .address = "127.0.0.2"}};
  zorvtest::ScTrustLocalCertificate mTrust;
  ScDebugEntry mProductionHost{"splunk.ingest.host.production", "127.0.0.1:" + std::to_string(mProduction.Port())};
  ScDebugEntry mStagingHost{"splunk.ingest.host.staging", "127.0.0.2:" + std::to_string(mStaging.Port())};
};

// ---- Lifecycle and metadata --------------------------------------------------------------------------------

TEST_F(RemoteLogger, MessagesLoggedBeforeAnyStartGoOutAfterItWithItsMetadata) {
  LogAll(1, 3);
  EXPECT_TRUE(mProduction.Requests().empty());
  Start("Bearer the-token");
  ASSERT_TRUE(WaitForBodies(mProduction, 1));
  const RecordedRequest request = mProduction.Requests()[0];
  EXPECT_EQ(request.path, "/ingest/");
  EXPECT_EQ(request.Header("x-api-key"), "the-project");
  EXPECT_EQ(request.Header("authorization"), "Bearer the-token");
  EXPECT_EQ(request.Header("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(Messages(request), Range(1, 3));
  for (const auto& event : Events(request)) {
    EXPECT_EQ(Text(event, "project"), "the-project");
    EXPECT_EQ(Text(event, "environment"), "prod");
    EXPECT_EQ(Text(event, "ingesttype"), "maruvo");
    EXPECT_EQ(Text(event, "time").size(), 24u);
    const std::any data = *json::GetVariantInObject(event, "data");
    EXPECT_EQ(Text(data, "event.user_guid"), "the-user");
    EXPECT_EQ(Text(data, "event.session_guid"), "the-session");
    EXPECT_EQ(Text(data, "zorv.user_email"), "mail@example.org");
    EXPECT_EQ(Text(data, "zorv.user_name"), "Some Name");
    EXPECT_EQ(Text(data, "event.category"), "DESKTOP");
  }
  EXPECT_TRUE(mStaging.Requests().empty());
}

TEST_F(RemoteLogger, StagingSendsToTheStagingEndpointWithoutAnEmptyAuthorization) {
  cloudservice::SetIsStagingEnvironment(true);
  Start();
  LogAll(1, 1);
  ASSERT_TRUE(WaitForBodies(mStaging, 1));
  cloudservice::SetIsStagingEnvironment(false);
  const RecordedRequest request = mStaging.Requests()[0];
  EXPECT_EQ(request.headers.count("authorization"), 0u);
  EXPECT_EQ(Text(Events(request).at(0), "environment"), "stage");
  EXPECT_TRUE(mProduction.Requests().empty());
}

TEST_F(RemoteLogger, AfterAResetLogDropsAndNothingIsSent) {
  Start();
  ResetSplunkLoggerMetadata();
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  EXPECT_TRUE(metadata.isSet && !metadata.isEnabled && metadata.isHeadless && metadata.isStaging);
  EXPECT_TRUE(metadata.userGuid.empty() && metadata.projectId.empty());
  LogAll(1, 5);
  EXPECT_EQ(Sender().QueuedCount(), 0u);
  Start();  // enabled again: new messages go out, the dropped ones never
  LogAll(6, 6);
  ASSERT_TRUE(WaitForBodies(mProduction, 1));
  EXPECT_EQ(Messages(mProduction.Requests()[0]), Range(6, 6));
}

TEST_F(RemoteLogger, AMessageLoggedWhileTerminatingIsDropped) {
  LogAll(1, 1);
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kTerminating);
  LogAll(2, 3);
  zorvcore::appstatemanager::ResetAppStatesForTesting();
  EXPECT_EQ(Sender().QueuedCount(), 1u);
}

TEST_F(RemoteLogger, AStartBeforeAnyInstanceStartsNothingAndANewInstanceOnlyQueues) {
  StopSplunkStructuredLogger();  // the library's own holder lets go
  mLogger.reset();
  EXPECT_EQ(GetSplunkLogger(false), nullptr);
  Start();
  mLogger = GetSplunkLogger(true);
  LogAll(1, 2);
  Sender().TrySendLogs();  // not started: the pass cannot send
  EXPECT_EQ(Sender().QueuedCount(), 2u);
  EXPECT_TRUE(mProduction.Requests().empty());
  EXPECT_EQ(CreateSplunkLogger(), std::static_pointer_cast<SplunkLogger>(mLogger));  // the live one
}

TEST_F(RemoteLogger, TwoStartupsMakeOneChainAndOneMonitorStart) {
  Start();
  mLogger->Startup();
  EXPECT_TRUE(zorvnet::ConnectionMonitor::IsStarted());
  mLogger->Shutdown();
  EXPECT_FALSE(zorvnet::ConnectionMonitor::IsStarted());  // one Start, one Stop
}

// ---- Queue and delivery ------------------------------------------------------------------------------------

TEST_F(RemoteLogger, The251stMessageDropsTheOldest) {
  LogAll(1, 251);
  EXPECT_EQ(Sender().QueuedCount(), 250u);
  EXPECT_EQ(Sender().GetCounts().droppedOverflow, 1u);
  Start();
  ASSERT_TRUE(WaitForBodies(mProduction, 1));
  EXPECT_EQ(Messages(mProduction.Requests()[0]), Range(2, 251));
}

TEST_F(RemoteLogger, WithAReplyHeld125MessagesStayAnd126GoOut) {
  std::atomic<int> answered{0};
  mAnswer = [&answered] { return Answer{200, "{}", "application/json", {}, {}, answered++ == 0 ? Answer::Hold::kAnswer : Answer::Hold::kNo}; };
  Start();
  LogAll(1, 1);
  ASSERT_TRUE(mProduction.WaitForHeld(1));
  LogAll(2, 126);
  Sender().TrySendLogs();
  EXPECT_EQ(Sender().QueuedCount(), 125u);
  LogAll(127, 127);
  Sender().TrySendLogs();
  EXPECT_EQ(Sender().QueuedCount(), 0u);
  mProduction.Release();  // the write throttle lets the second batch go once the first is answered
  ASSERT_TRUE(WaitForBodies(mProduction, 2));
  EXPECT_EQ(Messages(mProduction.Requests()[1]), Range(2, 127));
}

TEST_F(RemoteLogger, WithoutTheNetworkNothingIsSent) {
  mNetwork = zorvnet::kNetworkStateUnavailable;
  Start();
  LogAll(1, 3);
  Sender().TrySendLogs();
  EXPECT_FALSE(Sender().CanSendLogs());
  EXPECT_EQ(Sender().QueuedCount(), 3u);
  EXPECT_TRUE(mProduction.Requests().empty());
  mNetwork = zorvnet::kNetworkStateAvailable;
  Sender().TrySendLogs();
  ASSERT_TRUE(WaitForBodies(mProduction, 1));
  EXPECT_EQ(Messages(mProduction.Requests()[0]), Range(1, 3));
}

struct FailureCase {
  const char* name;
  Answer answer;
};

class LostBatch : public RemoteLogger, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LostBatch, IsCountedAndTheNextPassSendsWhatQueuedSince) {
  std::atomic<int> answered{0};
  mAnswer = [&answered] { return answered++ == 0 ? GetParam().answer : Answer{200, "{}"}; };
  LogAll(1, 2);
  Start();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return Sender().GetCounts().batchesFailed == 1; }));
  EXPECT_EQ(Sender().GetCounts().messagesLost, 2u);
  LogAll(3, 4);
  // The lost messages never come back; the new ones follow in order (in one batch or two).
  std::vector<std::string> later;
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    later.clear();
    const auto requests = mProduction.Requests();
    for (std::size_t i = 1; i < requests.size(); ++i) {
      if (!requests[i].bodyRead) return false;
      for (const auto& text : Messages(requests[i])) later.push_back(text);
    }
    return later.size() >= 2;
  }));
  EXPECT_EQ(later, Range(3, 4));
  EXPECT_EQ(Sender().GetCounts().batchesFailed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostBatch,
                         ::testing::Values(FailureCase{"Status500", Answer{500, "{}"}},
                                           FailureCase{"DroppedConnection", Answer{200, "{\"a\":1}", "application/json", {}, {}, Answer::Hold::kNo, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteLogger, ShutdownWithAReplyHeldReturnsAndNothingIsSentLater) {
  mAnswer = [] { return Answer{200, "{}", "application/json", {}, {}, Answer::Hold::kAnswer}; };
  Start();
  LogAll(1, 1);
  ASSERT_TRUE(mProduction.WaitForHeld(1));
  mLogger->Shutdown();  // the held request is cancelled and awaited
  LogAll(2, 3);
  Sender().TrySendLogs();
  mProduction.Release();
  EXPECT_EQ(Sender().QueuedCount(), 2u);
  EXPECT_EQ(mProduction.Requests().size(), 1u);
  EXPECT_FALSE(zorvnet::ConnectionMonitor::IsStarted());
}

// A failing collector must not make its own traffic grow: nothing on the delivery path leaves a trail entry
// or a structured record (either would come back as a message), and no trace holds the credential.
TEST_F(RemoteLogger, DeliveryLeavesNoTrailEntryRecordOrCredential) {
  namespace trovel = zorvcore::debug::trovel;
  mAnswer = [] { return Answer{500, "{}"}; };
  std::mutex mutex;
  std::vector<std::string> names;
  const trovel::ScTrailConnection trail(trovel::ReceiverWithFunctionOnExecutor([&](const trovel::TrailBatch& batch) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : batch) {
      const auto name = entry.mData.Get(trovel::kCheckpointName);
      names.push_back(name ? zorvcore::UTF8ToStd8String(name->AsUTF8String()) : "(unnamed)");
    }
  }));
  zorvcore::logging::ScLogCapture records;
  zorvcore::debug::ScTraceLevel everyChannel("*", 9);
  zorvcore::debug::ScTraceCapture traces;
  Start("Bearer the-token");
  LogAll(1, 2);
  // Both messages delivered (and lost): they may go in one batch or in two.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return Sender().GetCounts().messagesLost >= 2; }));
  EXPECT_EQ(Sender().QueuedCount(), 0u);  // checked before the marker, which the logger takes as a message too
  zorvcore::debug::trovel::TrailMarker("end-of-delivery");  // the trail keeps its order: anything left before
  ASSERT_TRUE(zorvtest::WaitUntil([&] {                      // it arrives first
    std::lock_guard<std::mutex> lock(mutex);
    return !names.empty() && names.back() == "end-of-delivery";
  }));
  EXPECT_EQ(names, std::vector<std::string>{"end-of-delivery"});
  EXPECT_EQ(records.Count(), 0u);
  EXPECT_NE(traces.Text().find("/ingest/"), std::string::npos);  // the requests were traced
  EXPECT_EQ(traces.Text().find("the-token"), std::string::npos);
}

// ---- Consent poll and user changes -------------------------------------------------------------------------

struct ConsentCase {
  int status;
  bool subscribes;
  bool resets;
};

class ConsentPoll : public RemoteLogger, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ConsentPoll, EndsWithItsReaction) {
  const ConsentCase testCase = GetParam();
  std::atomic<int> asked{0};
  SDMAdvancedAnalyticsLibraryAPI::SetDesktopAppUsageConsentStatusFn([&asked, testCase] {
    // The first answer is 0 (not known yet): the poll asks again 10000 ms (scaled) later.
    return static_cast<SDMAdvancedAnalyticsLibraryAPI::DesktopAppUsageConsentStatus>(asked++ == 0 ? 0 : testCase.status);
  });
  zorvtest::SwitchToExternalUser();
  SplunkLoggerAsyncPollDesktopAppUsageConsentStatusImpl(30000);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return asked == 2; }, zorvtest::Pump::kMainThread));
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));
  EXPECT_EQ(asked, 2);  // the poll ended
  LicenseInfo::RegisterLicenseInfo("someone@MorvexID"_u8, "someone@example.org"_u8, "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  EXPECT_EQ(metadata.isSet, testCase.subscribes || testCase.resets);
  EXPECT_EQ(metadata.isEnabled, testCase.subscribes);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(metadata.userGuid), testCase.subscribes ? "someone@MorvexID" : "");
  DisconnectSplunkLoggerUserChanged();
  SDMAdvancedAnalyticsLibraryAPI::SetDesktopAppUsageConsentStatusFn({});
}

INSTANTIATE_TEST_SUITE_P(Statuses, ConsentPoll,
                         ::testing::Values(ConsentCase{1, true, false}, ConsentCase{2, false, true},
                                           ConsentCase{3, false, false}, ConsentCase{4, false, true},
                                           ConsentCase{5, false, false}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// The registrar waits for the SDK binding's initializer; its first poll runs 10000 ms (scaled) after it.
TEST_F(RemoteLogger, TheRegistrarPollsOnceTheSDKBindingHasCompleted) {
  std::atomic<int> asked{0};
  SDMAdvancedAnalyticsLibraryAPI::SetDesktopAppUsageConsentStatusFn([&asked] {
    ++asked;
    return SDMAdvancedAnalyticsLibraryAPI::kConsentRefused;
  });
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));
  EXPECT_EQ(asked, 0);  // no binding yet: no poll
  const zorvcore::config::InitializerRegistrar binding("zorvmaruvo-sdk-binding", 4, [] { return true; }, {}, {});
  zorvcore::config::RunInitializers();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return asked == 1; }, zorvtest::Pump::kMainThread));
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  EXPECT_TRUE(metadata.isSet && !metadata.isEnabled);  // refused: reset
  SDMAdvancedAnalyticsLibraryAPI::SetDesktopAppUsageConsentStatusFn({});
}

struct UserCase {
  const char* name;
  const char* projectID;
  feature::FeatureEntitlement entitlement;
  bool enabled;
  const char* email;
};

class UserChange : public RemoteLogger, public ::testing::WithParamInterface<UserCase> {};

TEST_P(UserChange, EnablesForTheUserOrResets) {
  const UserCase testCase = GetParam();
  InitializeSplunkLogger(testCase.projectID);
  zorvtest::UseBetaFeatureSettings();
  if (testCase.entitlement == feature::kInternalUser) {
    feature::SetEntitlementForFeatures(feature::kInternalUser);
  } else {
    zorvtest::SwitchToExternalUser();
  }
  LogAll(1, 1);
  LicenseInfo::LicenseInfoData record;
  record.mUserGUID = "u@MorvexID"_u8;
  record.mUserEmail = "u@example.org"_u8;
  record.mUserName = "U Name"_u8;
  OnSplunkLoggerUserChanged(record);
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  EXPECT_TRUE(metadata.isSet);
  EXPECT_EQ(metadata.isEnabled, testCase.enabled);
  EXPECT_EQ(zorvcore::UTF8ToStd8String(metadata.userEmail), testCase.email);
  if (!testCase.enabled) {
    EXPECT_TRUE(metadata.userGuid.empty());
    return;
  }
  EXPECT_EQ(zorvcore::UTF8ToStd8String(metadata.sessionGuid), SDMAdvancedAnalyticsLibraryAPI::GetSessionID());
  ASSERT_TRUE(WaitForBodies(mProduction, 1));  // the reaction started the live logger
  const std::any data = *json::GetVariantInObject(Events(mProduction.Requests()[0]).at(0), "data");
  EXPECT_EQ(Text(data, "event.user_guid"), "u@MorvexID");
  EXPECT_EQ(Text(data, "zorv.user_name"), *testCase.email ? "U Name" : "(absent)");
  EXPECT_EQ(Text(data, "zorv.user_email"), *testCase.email ? testCase.email : "(absent)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserChange,
    ::testing::Values(UserCase{"Internal", "the-project", feature::kInternalUser, true, "u@example.org"},
                      UserCase{"External", "the-project", feature::kExternalUser, true, ""},
                      UserCase{"NoProjectID", "", feature::kInternalUser, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvappsupport::analytics
