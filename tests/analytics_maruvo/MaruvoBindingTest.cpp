// The analytics SDK binding on its own: the factory's choice of GUID and endpoint, the consent setting, the
// identity the instance gives each event, and its sender's batches, retries, bound and drain against the local
// TLS ingest server.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/TimeScale.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "MaruvoTestSupport.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"
#include "zorvmaruvo/MaruvoBinding.h"
#include "zorvmaruvo/MaruvoSDK.h"

namespace zorvmaruvo {
namespace {

namespace analytics = zorvappsupport::analytics;
using namespace zorvcore::literals;
using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;
using zorvtest::TestGuid;
using zorvtest::TestKeys;

// Sets the staging switch for one scope.
struct ScStaging {
  // The switch returns to false and not to its earlier value, so these scopes are not meant to be
  // nested.
  explicit ScStaging(bool staging) { zorvappsupport::cloudservice::SetIsStagingEnvironment(staging); }
  ~ScStaging() { zorvappsupport::cloudservice::SetIsStagingEnvironment(false); }
};

// The two flags are what the client is; the two numbers are the indices of the GUID that must
// follow from them. Codeline 1 goes with the beta prime flag and environment 1 with staging.
struct FactoryCase {
  const char* name;
  bool betaPrime;
  bool staging;
  int codeline;
  int environment;
  const char* environmentText;
};

class MaruvoFactory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(MaruvoFactory, TakesTheGuidOfThisPlatformCodelineAndEnvironment) {
  const FactoryCase& testCase = GetParam();
  // The current identity is copied and one flag changed, so the rest of it stays as the test
  // program set it.
  auto identity = zorvcore::config::GetClientIdentity();
  identity.isBetaPrime = testCase.betaPrime;
  const zorvcore::config::ScClientIdentity scopedIdentity(identity);
  // The identity, the staging switch and the host setting must all be in place before
  // MakeInstance, which derives the GUID and the endpoint from them.
  const ScStaging staging(testCase.staging);
  const ScDebugEntry host("maruvo.ingest.host", "127.0.0.1:4431");
  ScAssertCapture asserts;
  std::unique_ptr<analytics::SDMAdvancedAnalyticsLibraryAPI> instance(MakeInstance(TestKeys("the-project"), {}, false));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(asserts.Count(), 0u);
  // The cast is to a reference on purpose: an instance of another type throws and fails the test,
  // where a pointer cast would give null and crash on the next use.
  const auto& endpoint = dynamic_cast<MaruvoSDK&>(*instance).Endpoint();
  // The platform index is 0 in all four cases; only codeline and environment vary.
  EXPECT_EQ(endpoint.apiKey, TestGuid(0, testCase.codeline, testCase.environment));
  // The setting holds just host and port. The scheme and the "/ingest" path are added by the
  // factory.
  EXPECT_EQ(endpoint.url, "https://127.0.0.1:4431/ingest");
  EXPECT_EQ(endpoint.project, "the-project");
  EXPECT_EQ(endpoint.environment, testCase.environmentText);
  EXPECT_NE(instance->GetDescription().find("https://127.0.0.1:4431/ingest"), std::string::npos);
}

// The four rows are every combination of the two flags, so a factory that mixed up the two indices
// would fail in the rows where they differ.
INSTANTIATE_TEST_SUITE_P(Cases, MaruvoFactory,
                         ::testing::Values(FactoryCase{"StableProduction", false, false, 0, 0, "prod"},
                                           FactoryCase{"StableStaging", false, true, 0, 1, "stage"},
                                           FactoryCase{"BetaPrimeProduction", true, false, 1, 0, "prod"},
                                           FactoryCase{"BetaPrimeStaging", true, true, 1, 1, "stage"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaruvoFactoryKeys, WithoutTheClientsGuidMakesNoInstanceAndReports) {
  auto keys = TestKeys();
  // This removes the one GUID that the default identity and production select. The others remain,
  // so a null answer also shows that the factory does not fall back to a neighbouring key.
  keys.mKeys.erase({analytics::PlatformSpecifier{0}, analytics::CodelineSpecifier::kStable,
                    analytics::EnvironmentSpecifier{0}});
  ScAssertCapture asserts;
  EXPECT_EQ(MakeInstance(keys, {}, false), nullptr);
  EXPECT_TRUE(asserts.Contains("no SDK instance"));
}

TEST(MaruvoFactoryKeys, ChecksTheKeysAgainstTheirSelection) {
  auto keys = TestKeys();
  // A key set that contradicts its selection is reported but does not stop the factory: the key it
  // needs is still there, so an instance is made. In the test above the needed key itself is gone
  // and nothing is made.
  keys.mCodelineSelection = analytics::CodelineSelection::kStableOnly;  // eight keys do not fit
  ScAssertCapture asserts;
  std::unique_ptr<analytics::SDMAdvancedAnalyticsLibraryAPI> instance(MakeInstance(keys, {}, false));
  EXPECT_NE(instance, nullptr);
  EXPECT_GT(asserts.Count(), 0u);
}

// Only the exact lower-case words count. Other spelling, empty text and an absent setting all mean
// that consent is not yet known, so neither a yes nor a no is ever inferred from them.
TEST(MaruvoConsent, FollowsTheSetting) {
  const std::vector<std::pair<std::optional<std::string>, analytics::SDMAdvancedAnalyticsLibraryAPI::DesktopAppUsageConsentStatus>>
      cases{{"granted", analytics::SDMAdvancedAnalyticsLibraryAPI::kConsentGiven},
            {"refused", analytics::SDMAdvancedAnalyticsLibraryAPI::kConsentRefused},
            {"Granted", analytics::SDMAdvancedAnalyticsLibraryAPI::kConsentNotYetKnown},
            {"", analytics::SDMAdvancedAnalyticsLibraryAPI::kConsentNotYetKnown},
            {std::nullopt, analytics::SDMAdvancedAnalyticsLibraryAPI::kConsentNotYetKnown}};
  for (const auto& [value, expected] : cases) {
    const ScDebugEntry entry("zorvmaruvo.consent", value);
    EXPECT_EQ(ConsentStatus(), expected) << value.value_or("(none)");
  }
}

// ---- The instance and its sender against the ingest server -----------------------------------------------

class MaruvoSending : public ::testing::Test {
 protected:
  // Posts are accepted unless a test says otherwise. Tests that need retries or held answers
  // script the same path again before their sender has anything to send.
  MaruvoSending() { mServer.Script("POST", "/ingest", zorvtest::Answer{200, "{}"}); }

  // This goes around the factory, so sender tests depend neither on the GUID choice nor on the
  // host setting, and the fixed "the-guid" can be looked for in the batches.
  std::shared_ptr<MaruvoSender> MakeSender() {
    return std::make_shared<MaruvoSender>(SenderEndpoint{"https://127.0.0.1:" + std::to_string(mServer.Port()) +
                                                             "/ingest",
                                                         "the-guid", "the-project", "prod"});
  }

  // The index makes each event recognizable on the server, which is how order and the choice of
  // the dropped event are checked.
  static analytics::IngestEntry Entry(int index) {
    return {{{"event.index", zorvcore::Std8ToUTF8String(std::to_string(index))}}, "time"_u8};
  }

  static std::vector<std::size_t> Sizes(const std::vector<zorvtest::IngestBatch>& batches) {
    std::vector<std::size_t> sizes;
    for (const auto& batch : batches) sizes.push_back(batch.events.size());
    return sizes;
  }

  zorvtest::LocalServer mServer{{.tls = true}};
  zorvtest::ScTrustLocalCertificate mTrust;
  // Waiting times shrink to a twentieth, so the one-second batch delay takes about 50 ms. A test
  // that has to observe the delay itself sets the scale back.
  zorvcore::threads::ScopedTimeScale mFast{0.05};
};

TEST_F(MaruvoSending, TheInstanceAddsTheSDKsIdentityAndTheMetadataWhereMissing) {
  zorvappsupport::LicenseInfo::RegisterLicenseInfo("someone@MorvexID"_u8, "someone@example.org"_u8, "free");
  const ScDebugEntry host("maruvo.ingest.host", "127.0.0.1:" + std::to_string(mServer.Port()));
  // The metadata covers both situations: event.category is missing from the event and gets filled
  // in, while source.name is set on the event below and must win over the metadata.
  std::unique_ptr<analytics::SDMAdvancedAnalyticsLibraryAPI> instance(MakeInstance(
      TestKeys(), {{"event.category", "metadata-category"_u8}, {"source.name", "metadata-name"_u8}}, false));
  ASSERT_NE(instance, nullptr);
  analytics::SDMEvent event("SDK", "Test", "identity", "check", analytics::kThrowException);
  event.AddSDMData("source", "name", "event-name"_u8);
  event.SetEventPriority(analytics::kImmediate);  // sent at once, without the batch delay
  instance->SendEvent(event, analytics::SDMEventStatus(analytics::ValidationResults{}));
  // Sending happens away from the calling thread, so the body has to be waited for before the
  // batches are read.
  ASSERT_TRUE(zorvtest::WaitForBodies(mServer, 1));
  const auto batch = zorvtest::ReadBatches(mServer).at(0);
  ASSERT_EQ(batch.events.size(), 1u);
  const auto& data = batch.events[0];
  EXPECT_EQ(batch.apiKey, TestGuid(0, 0, 0));
  EXPECT_EQ(data.at("event.session_guid"), analytics::SDMAdvancedAnalyticsLibraryAPI::GetSessionID());
  // The user is the id given to RegisterLicenseInfo above; the mail address registered with it is
  // not what is sent here.
  EXPECT_EQ(data.at("event.user_guid"), "someone@MorvexID");
  EXPECT_EQ(data.at("event.category"), "metadata-category");
  EXPECT_EQ(data.at("source.name"), "event-name");  // the event's own value stays
  // The event's own GUID goes through unchanged, so the copy on the server can be matched with the
  // one held here.
  EXPECT_EQ(data.at("event.guid"), zorvcore::UTF8ToStd8String(event.GetData().at("event.guid")));
  EXPECT_EQ(batch.projects.at(0), "sdk-project");
  EXPECT_EQ(batch.environments.at(0), "prod");
}

TEST_F(MaruvoSending, AUserWithoutAnAtSignIsSentAsNoPerson) {
  // The id counts as a person only with an at sign in it. Without one the fixed NOPERSONGUID value
  // is sent, so the odd text itself does not reach the server.
  zorvappsupport::LicenseInfo::RegisterLicenseInfo("no-at-sign"_u8, ""_u8, "");
  const ScDebugEntry host("maruvo.ingest.host", "127.0.0.1:" + std::to_string(mServer.Port()));
  std::unique_ptr<analytics::SDMAdvancedAnalyticsLibraryAPI> instance(MakeInstance(TestKeys(), {}, false));
  ASSERT_NE(instance, nullptr);
  analytics::SDMEvent event("SDK", "Test", "identity", "check", analytics::kThrowException);
  instance->SendEvent(event, analytics::SDMEventStatus(analytics::ValidationResults{}));
  // The event has no immediate priority, so it would wait for the batch delay; the flush sends it
  // now.
  instance->FlushPendingEvents();
  ASSERT_TRUE(zorvtest::WaitForBodies(mServer, 1));
  EXPECT_EQ(zorvtest::ReadBatches(mServer).at(0).events.at(0).at("event.user_guid"), "NOPERSONGUID@MorvexID");
}

TEST_F(MaruvoSending, BatchesHoldAHundredEventsAndTheRestGoesAfterTheDelay) {
  const auto sender = MakeSender();
  // The count is chosen to give both triggers: two batches of 100 go because they are full, and
  // the last 50 go because the delay runs out.
  for (int i = 0; i < 250; ++i) sender->Queue(Entry(i), false);
  ASSERT_TRUE(zorvtest::WaitForBodies(mServer, 3));
  const auto batches = zorvtest::ReadBatches(mServer);
  EXPECT_EQ(Sizes(batches), (std::vector<std::size_t>{100, 100, 50}));
  // The number runs on across the batches, so it proves that events keep their order from 0 to 249
  // and that none is lost or sent twice.
  int expected = 0;
  for (const auto& batch : batches) {
    EXPECT_EQ(batch.apiKey, "the-guid");
    for (const auto& event : batch.events) EXPECT_EQ(event.at("event.index"), std::to_string(expected++));
  }
  // The server has recorded the third body before the sender has handled its answer, so the
  // sender's counters need a wait of their own.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return sender->Counts().sent == 250; }));
  const auto counts = sender->Counts();
  EXPECT_EQ(counts.batchesSent, 3u);
  EXPECT_EQ(counts.dropped, 0u);
  EXPECT_EQ(counts.queued, 0u);
}

TEST_F(MaruvoSending, AFewEventsWaitForTheBatchDelay) {
  // The fixture's scale would cut the delay to about 50 ms, well inside the 300 ms sleep below,
  // and the check that nothing was sent would fail.
  zorvcore::threads::ScopedTimeScale slow(1.0);
  const auto sender = MakeSender();
  sender->Queue(Entry(0), false);
  sender->Queue(Entry(1), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(mServer.Requests().size(), 0u);  // the delay is 1 s after the first event
  // Both events arrive in one body: the second joins the batch already waiting and starts no delay
  // of its own.
  ASSERT_TRUE(zorvtest::WaitForBodies(mServer, 1));
  EXPECT_EQ(Sizes(zorvtest::ReadBatches(mServer)), (std::vector<std::size_t>{2}));
}

struct RetryCase {
  const char* name;
  std::vector<int> answers;  // the statuses answered in turn; 0 drops the connection
  std::size_t requests;      // posts the server saw
  std::uint64_t retries;
  bool sent;
};

class MaruvoRetries : public MaruvoSending, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(MaruvoRetries, FollowTheAnswer) {
  const RetryCase& testCase = GetParam();
  // The handler is called by the server while the test thread goes on, so the turn counter is
  // atomic, and it is shared so that each copy of the handler counts on the same number.
  auto answered = std::make_shared<std::atomic<std::size_t>>(0);
  mServer.Script("POST", "/ingest", [answered, answers = testCase.answers](const zorvtest::RecordedRequest&) {
    const std::size_t turn = answered->fetch_add(1);
    // When the list is used up, its last answer repeats. {500} therefore answers 500 on every
    // turn, while {500, 503, 200} reaches 200 on the third.
    const int status = answers.at(std::min(turn, answers.size() - 1));
    // Zero is no status that could be sent, so 200 fills the field while the drop flag closes the
    // connection without an answer.
    zorvtest::Answer answer{status == 0 ? 200 : status, "{}"};
    answer.drop = status == 0;
    return answer;
  });
  const auto sender = MakeSender();
  sender->Queue(Entry(7), true);
  // A batch ends exactly once, either sent or dropped, so a sum of 1 means that no further retry
  // will come and the counters below are final.
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    const auto counts = sender->Counts();
    return counts.batchesSent + counts.batchesDropped == 1;
  }));
  const auto counts = sender->Counts();
  EXPECT_EQ(mServer.Requests().size(), testCase.requests);
  EXPECT_EQ(counts.retries, testCase.retries);
  EXPECT_EQ(counts.sent, testCase.sent ? 1u : 0u);
  EXPECT_EQ(counts.dropped, testCase.sent ? 0u : 1u);
  EXPECT_EQ(counts.batchesDropped, testCase.sent ? 0u : 1u);
}

// A server error or a lost connection is tried again up to three times, so an endless 500 makes 1
// + 3 = 4 posts before the batch is dropped. Status 400 and 302 end the batch at the first post,
// as the same request would be answered the same way.
INSTANTIATE_TEST_SUITE_P(Cases, MaruvoRetries,
                         ::testing::Values(RetryCase{"Accepted", {200}, 1, 0, true},
                                           RetryCase{"ServerErrorThenAccepted", {500, 503, 200}, 3, 2, true},
                                           RetryCase{"DroppedConnectionThenAccepted", {0, 200}, 2, 1, true},
                                           RetryCase{"ServerErrorEveryTime", {500}, 4, 3, false},
                                           RetryCase{"BadRequestIsNotRetried", {400}, 1, 0, false},
                                           RetryCase{"RedirectIsNotRetried", {302}, 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaruvoSending, PastTheBoundTheOldestEventIsDroppedAndCounted) {
  const auto sender = MakeSender();
  // Sending must be stopped before the loop, or batches would leave the queue while it fills and
  // the bound would not be reached.
  sender->Suspend();
  // One more than fits, so exactly one event has to go.
  const int total = static_cast<int>(MaruvoSender::kMaxQueued) + 1;
  for (int i = 0; i < total; ++i) sender->Queue(Entry(i), false);
  auto counts = sender->Counts();
  EXPECT_EQ(counts.queued, MaruvoSender::kMaxQueued);
  EXPECT_EQ(counts.dropped, 1u);
  EXPECT_EQ(mServer.Requests().size(), 0u);  // nothing goes out while suspended
  sender->Resume();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sender->Counts().sent == MaruvoSender::kMaxQueued; }));
  // The quotient is the number of full batches that a full queue makes.
  ASSERT_TRUE(zorvtest::WaitForBodies(mServer, MaruvoSender::kMaxQueued / MaruvoSender::kBatchSize));
  // The first event on the server is number 1, so it was number 0, the oldest, that made room and
  // not the newest that was turned away.
  EXPECT_EQ(zorvtest::ReadBatches(mServer).at(0).events.at(0).at("event.index"), "1");
}

TEST_F(MaruvoSending, DrainSendsWhatIsQueuedAndThenTakesNoMore) {
  const auto sender = MakeSender();
  // Thirty events do not fill a batch, so without the drain they would wait for the delay.
  for (int i = 0; i < 30; ++i) sender->Queue(Entry(i), false);
  EXPECT_TRUE(sender->Drain(std::chrono::milliseconds(5000)));
  EXPECT_EQ(sender->Counts().sent, 30u);  // answered before Drain returned
  // Even an immediate event is refused after the drain. It is counted as dropped rather than lost
  // in silence, and the queue stays empty.
  sender->Queue(Entry(30), true);
  const auto counts = sender->Counts();
  EXPECT_EQ(counts.queued, 0u);
  EXPECT_EQ(counts.dropped, 1u);
}

TEST_F(MaruvoSending, DrainGivesUpAtItsLimitAndCountsWhatIsLeft) {
  // The server takes the request but keeps its answer back until Release, which leaves a batch on
  // its way for as long as the test needs.
  mServer.Script("POST", "/ingest", zorvtest::Answer{.status = 200, .body = "{}", .hold = zorvtest::Answer::Hold::kAnswer});
  const auto sender = MakeSender();
  for (int i = 0; i < 150; ++i) sender->Queue(Entry(i), false);  // one batch goes at once, 50 wait behind it
  // The drain must not start before the first batch has reached the server. Otherwise it would be
  // open how many of the 150 are still queued when the limit passes.
  ASSERT_TRUE(mServer.WaitForHeld(1));
  EXPECT_FALSE(sender->Drain(std::chrono::milliseconds(200)));
  // Only the 50 still in the queue count as dropped. The 100 on their way are left out, because
  // their answer may still come.
  EXPECT_EQ(sender->Counts().dropped, 50u);
  mServer.Release();
  // The late answer still counts: the held batch is booked as sent although the drain had already
  // returned false.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sender->Counts().sent == 100; }));
  // The 50 given up stay given up; a second request would mean that events counted as dropped had
  // been sent after all.
  EXPECT_EQ(mServer.Requests().size(), 1u);
}

}  // namespace
}  // namespace zorvmaruvo
