// Analytics over the application's life: the app states it logs, the concentrator's flushes (every 30
// minutes, at "prepare-to-quit-state" and "will-terminate-state"), the release at "terminating-state", uploads
// that race the release, and a process that ends without ever reaching "terminating-state".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/TimeScale.h>
#include <zorvcore/Trace.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../analytics_transport/RecordingSDKBinding.h"
#include "AnalyticsHost.h"
#include "FreshProcess.h"
#include "LocalServer.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/SDMUsageLoggerInternal.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::PathOf;
using testsupport::SignalRecorder;
using testsupport::ValueOf;
using zorvcore::appstatemanager::AppState;
using zorvcore::debug::ScAssertCapture;
using zorvtest::ScAnalyticsHost;
namespace appstate = zorvcore::appstatemanager;
namespace usage = SDMUsageLogger;

// Four parts joined by "|", in the order of the SDMEvent constructor arguments. It must match the
// event LogTick builds, because MergedTickCounts finds its events by comparing this text.
constexpr const char* kTick = "ZORVHOST|Session|heartbeat|tick";         // GLOBAL_APPROVED, lists "event.count"
constexpr const char* kApproved = "ZORVHOST|Session|settings|loaded";  // GLOBAL_APPROVED, lists "content.type"

// The kConcentrate priority makes the event a candidate for merging: equal ticks wait in the
// concentrator and come out of a flush as one event whose "event.count" holds their number.
void LogTick() {
  SDMEvent event("ZORVHOST", "Session", "heartbeat", "tick", kThrowException);
  event.SetEventPriority(kConcentrate);
  usage::LogEvent(event);
}

// This event keeps its default priority, so the tests use it as the counterpart to the merged
// tick.
void LogApproved() {
  SDMEvent event("ZORVHOST", "Session", "settings", "loaded", kThrowException);
  event.AddSDMData("content", "type", "x"_u8);
  usage::LogEvent(event);
}

// For kTerminating this gives "APP|State|enter|terminating-state", the path under which the
// recorders list that state.
std::string StateEvent(AppState state) {
  return std::string("APP|State|enter|") + appstate::GetAppStateName(state);
}

// The merged "tick" events the signal delivered (not the immediate copies), as their "event.count" values.
std::vector<std::string> MergedTickCounts(const SignalRecorder& recorder) {
  std::vector<std::string> counts;
  for (const auto& delivery : recorder.Deliveries()) {
    // One LogTick call can show up twice, at once with its kConcentrate priority and later inside
    // a merged event with another priority. Testing the path alone would count both.
    if (PathOf(delivery.event) == kTick && delivery.event.GetEventPriority() != kConcentrate) {
      // A merged event without a count still gets an entry, so a missing value fails the
      // comparison visibly instead of shortening the list.
      counts.push_back(ValueOf(delivery.event, "event.count").value_or("(none)"));
    }
  }
  return counts;
}

// App states are process-wide, so they are reset on both sides of each test; otherwise a state set
// by one test could reach the next.
class Lifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ScAnalyticsHost::PrepareProcess(); }
  void SetUp() override {
    feature::SetEntitlementForFeatures(feature::kExternalUser);
    LicenseInfo::RegisterLicenseInfo("user@MorvexID"_u8, "user@example.org"_u8, "free");
    // Work already queued on the main thread runs here, before the reset, so it does not fall into
    // the middle of the test.
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    appstate::ResetAppStatesForTesting();
  }
  void TearDown() override { appstate::ResetAppStatesForTesting(); }

  // Connects recorders to the running transport's signals.
  void Record() {
    // The callback runs only while a transport is installed, so call this after WaitUntilStarted
    // and before logging: a recorder sees nothing delivered before it was connected.
    usage::WithTransportLogger([this](SDMTransport* transport) {
      mDebugging.emplace(transport->GetDebuggingSignal());
      mUploading.emplace(transport->GetUploadingSignal());
    });
    ASSERT_TRUE(mDebugging);
  }

  // The recorders belong to the fixture and the host to the test body, so what was recorded can
  // still be read after the release.
  std::optional<SignalRecorder> mDebugging;
  std::optional<SignalRecorder> mUploading;
};

// ---- App states -----------------------------------------------------------------------------------------

// In a fresh process, where the SDK interface still listens for "terminating-state" (it does so once per
// process): every state in `kStates` is set, and the answer names the states logged, whether analytics was
// still installed afterwards, the number of states counted as unlogged and what was traced of them.
std::string SetEveryStateInThisProcess(bool sdk) {
  // Declared before the host so that it is in place when analytics starts and is destroyed after
  // it.
  std::optional<zorvtest::ScRecordingSDKBinding> binding;
  if (sdk) binding.emplace();
  ScAnalyticsHost::PrepareProcess();
  feature::SetEntitlementForFeatures(feature::kExternalUser);
  ScAnalyticsHost host({.decision = OptOut::kOptedIn, .sdkKeys = sdk});
  if (binding) binding->Complete();
  if (!host.WaitUntilStarted()) return "not started";
  std::optional<SignalRecorder> debugging;
  usage::WithTransportLogger([&](SDMTransport* transport) { debugging.emplace(transport->GetDebuggingSignal()); });
  // Tracing is raised and captured only after the start, so the text examined below comes from the
  // state changes.
  zorvcore::debug::ScTraceLevel level("zorvappsupport", 5);
  zorvcore::debug::ScTraceCapture trace;
  // The order matters: kTerminating triggers the release, and the two states after it are the ones
  // expected to go unlogged.
  for (const AppState state : {appstate::kInitialized, appstate::kEventLoopRunning, appstate::kAppRunning,
                               appstate::kActivated, appstate::kDeactivated, appstate::kWillSleep, appstate::kDidWakeUp,
                               appstate::kPrepareToQuit, appstate::kWillTerminate, appstate::kEventLoopTerminated,
                               appstate::kTerminating, appstate::kFastExit, appstate::kWillTerminateInitializers}) {
    appstate::SetState(state);
  }
  std::string answer;
  for (const auto& path : debugging->Paths()) {
    // The prefix is 16 characters long, so "APP|State|enter|activated-state" adds "activated-state
    // " to the answer. Events that are not app states are skipped.
    if (path.rfind("APP|State|enter|", 0) == 0) answer += path.substr(16) + " ";
  }
  const std::string traced = trace.Text("zorvappsupport");
  const auto mentions = [&](const char* name) { return traced.find(name) != std::string::npos ? "yes" : "no"; };
  // An empty callback serves as a probe: the call returns whether a transport was there to run it
  // on.
  answer += std::string("| installed ") + (usage::WithTransportLogger([](SDMTransport*) {}) ? "yes" : "no");
  answer += " | unlogged " + std::to_string(usage::GetUnloggedAppStateCount());
  answer += std::string(" | traced fast-exit ") + mentions("fast-exit-state") + ", will-terminate-initializers " +
            mentions("will-terminate-initializers");
  // The test compares this text as a whole, so a change to its wording or spacing must be made in
  // the expected string too.
  return answer;
}

// The initializer runs during static initialization, which registers the body under its name
// before a fresh process looks for it. The same name must appear in the suite's parameter list.
const bool kEveryStateWithoutSDK = zorvtest::RegisterFreshProcessBody(
    "Lifecycle.EveryStateWithoutSDK", [](const std::filesystem::path&) { return SetEveryStateInThisProcess(false); });
const bool kEveryStateWithSDK = zorvtest::RegisterFreshProcessBody(
    "Lifecycle.EveryStateWithSDK", [](const std::filesystem::path&) { return SetEveryStateInThisProcess(true); });

class AppStates : public Lifecycle, public ::testing::WithParamInterface<const char*> {};

// Thirteen states are set: eleven are logged, the last being "terminating-state" itself, and two
// are counted as unlogged. Only the first of those two, "fast-exit-state", leaves a trace. The
// answer must be the same with and without the SDK.
TEST_P(AppStates, EveryNamedStateIsLoggedUntilTheReleaseAndLaterOnesAreCountedAndTracedOnce) {
  EXPECT_EQ(zorvtest::RunInFreshProcess(GetParam()),
            "initialized-state event-loop-running-state app-running-state activated-state deactivated-state "
            "will-sleep-state did-wake-up-state prepare-to-quit-state will-terminate-state "
            "event-loop-terminated-state terminating-state | installed no | unlogged 2 | "
            "traced fast-exit yes, will-terminate-initializers no");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSDK, AppStates,
                         ::testing::Values("Lifecycle.EveryStateWithoutSDK", "Lifecycle.EveryStateWithSDK"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain the dot in the parameter, so a short name
                           // is derived. "EveryStateWithoutSDK" does not end with "WithSDK" and
                           // becomes "NoSDK".
                           return std::string(info.param).ends_with("WithSDK") ? "SDK" : "NoSDK";
                         });

// ---- The concentrator's flushes -------------------------------------------------------------------------

TEST_F(Lifecycle, TheConcentratorIsFlushedEveryThirtyMinutes) {
  // Declared ahead of the host so that the shorter interval already applies when analytics starts
  // and lasts until the host is gone.
  const zorvcore::threads::ScopedTimeScale fast(0.001);  // 30 minutes last 1.8 s
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Record();
  LogTick();
  LogTick();
  // The wait is on the uploading signal because it is served last; once it has the event, the
  // debugging recorder has it too.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return MergedTickCounts(*mUploading).size() == 1; }));
  EXPECT_EQ(MergedTickCounts(*mDebugging), std::vector<std::string>{"2"});
  LogTick();  // merged anew, and flushed by the next round
  // The flush delivers on its own thread, to the uploading signal after the debugging one.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return MergedTickCounts(*mUploading).size() == 2; }));
  // The second count is "1", which shows that a flush empties the concentrator. A running total
  // would give "3".
  EXPECT_EQ(MergedTickCounts(*mDebugging), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(MergedTickCounts(*mUploading), (std::vector<std::string>{"2", "1"}));
}

// The parameter is the quit state under test, so each state has to cause the flush by itself.
class QuitFlushes : public Lifecycle, public ::testing::WithParamInterface<AppState> {};

TEST_P(QuitFlushes, TheConcentratorIsFlushedWhenTheApplicationQuits) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Record();
  for (int i = 0; i < 3; ++i) LogTick();
  // A state that does not flush comes first, to show that a state change alone is not enough. The
  // interval is not scaled here, so the timer does not interfere.
  appstate::SetState(appstate::kAppRunning);
  EXPECT_TRUE(MergedTickCounts(*mDebugging).empty());
  appstate::SetState(GetParam());
  // There is no wait after SetState, so the test requires the flush to have reached both signals
  // by the time SetState returns.
  EXPECT_EQ(MergedTickCounts(*mDebugging), std::vector<std::string>{"3"});
  EXPECT_EQ(MergedTickCounts(*mUploading), std::vector<std::string>{"3"});
}

INSTANTIATE_TEST_SUITE_P(States, QuitFlushes, ::testing::Values(appstate::kPrepareToQuit, appstate::kWillTerminate),
                         [](const ::testing::TestParamInfo<AppState>& info) {
                           return info.param == appstate::kPrepareToQuit ? "PrepareToQuit" : "WillTerminate";
                         });

// ---- The release at "terminating-state" -----------------------------------------------------------------

TEST_F(Lifecycle, TerminatingStateFlushesThenReleases) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Record();
  LogTick();
  LogTick();
  appstate::SetState(appstate::kTerminating);
  // The count of "2" can only arrive if the flush runs before the release, since nothing is
  // delivered afterwards.
  EXPECT_EQ(MergedTickCounts(*mUploading), std::vector<std::string>{"2"});
  const auto uploaded = mUploading->Paths();
  // The state event is logged ahead of the release as well, and exactly once.
  EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), StateEvent(appstate::kTerminating)), 1);
  EXPECT_FALSE(usage::IsLogging());
  // Taken after the release, so that both a tick, whose immediate copy would show at once, and an
  // ordinary event can be checked against it.
  const std::size_t delivered = mDebugging->Count();
  LogTick();
  LogApproved();
  EXPECT_EQ(mDebugging->Count(), delivered);  // dropped: nothing is installed any more
}

// An event whose broadcast started before the release reaches the debugging signal only: once the release has
// begun no upload starts, so the ingest never asks a facade that has nothing installed any more.
TEST_F(Lifecycle, AnUploadThatRacesTheReleaseIsNotSent) {
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  Record();
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  // Declared after the mutex, the condition and the flags its handler refers to, so it is
  // destroyed, and disconnects, before they are.
  zorvcore::messaging::ScopedConnection holding;
  usage::WithTransportLogger([&](SDMTransport* transport) {
    holding = transport->GetDebuggingSignal().Connect(
        [&](const SDMEvent& event, const SDMEventStatus&) {
          // Other events pass through, so only the event logged by the second thread is held.
          if (PathOf(event) != kApproved) return;
          std::unique_lock lock(mutex);
          inside = true;
          changed.notify_all();
          // Waiting gives up the mutex, which lets the test thread set the flag. The predicate
          // covers spurious wakeups, and the time limit keeps a failing run from hanging.
          changed.wait_for(lock, zorvtest::kWaitLimit, [&] { return released; });
        },
        0);
  });
  const std::size_t uploadedBefore = mUploading->Count();
  ScAssertCapture asserts;
  // The handler blocks the thread that broadcasts, so logging needs a thread of its own while this
  // one performs the release.
  std::thread logging([] { LogApproved(); });
  {
    std::unique_lock lock(mutex);
    // From here on the event is known to be inside the debugging broadcast, so the release is
    // certain to begin in the middle of a delivery.
    ASSERT_TRUE(changed.wait_for(lock, zorvtest::kWaitLimit, [&] { return inside; }));
  }
  // The handler is let go only after this call returns, so the release must not wait for the
  // running broadcast; if it did, the handler would sit out its whole time limit.
  usage::ReleaseSystemIntegration();
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so the change cannot slip in between the handler's check of the flag and
    // its wait.
    released = true;
  }
  changed.notify_all();
  // The broadcast is finished only after the join; reading the upload count earlier could miss a
  // late upload.
  logging.join();
  holding.Disconnect();
  EXPECT_FALSE(asserts.Contains("should not call SendIngestEvent when opted-out"));
  EXPECT_EQ(mUploading->Count(), uploadedBefore);
}

// ---- The end of a process that never reached "terminating-state" ----------------------------------------

// A child that starts analytics, merges three events and returns from main: static destruction follows with
// the merged events still waiting and the ingest pointed at the parent's server.
const bool kEndsWithMergedEvents =
    zorvtest::RegisterFreshProcessBody("Lifecycle.EndsWithMergedEvents", [](const std::filesystem::path& folder) {
      std::string port;
      std::ifstream(folder / "port") >> port;
      // Redirected before analytics starts, and to a file, because the message of interest is
      // written after this body has returned its answer.
      const int errors = ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(errors, STDERR_FILENO);  // what the end of the process says, for the parent to read
      auto& settings = zorvcore::debug::DebugDatabase::Instance();
      // The settings come before the logger is initialized, so the ingest uses the local server
      // and its certificate from the first request.
      settings.SetEntry("maruvo.ingest.host", "127.0.0.1:" + port);
      settings.SetEntry("zorvnet.ca_bundle", (folder / "ca.pem").string());
      zorvcore::debug::SetTraceLevel("zorvappsupport", 5);
      ScAnalyticsHost::PrepareProcess();
      feature::SetEntitlementForFeatures(feature::kExternalUser);
      LicenseInfo::RegisterLicenseInfo("user@MorvexID"_u8, "user@example.org"_u8, "free");
      // Analytics is started by direct calls, not through a ScAnalyticsHost object, so no host is
      // destroyed when this body returns and the end is left to static destruction.
      usage::InitializeSDMUsageLogger("key", "project", kIfStablePrerelease);
      usage::InitHook();
      usage::SetOptOut(OptOut::kOptedIn);
      if (!ScAnalyticsHost::WaitUntilStarted()) return std::string("not started");
      // No quit state follows and the interval is not scaled, so nothing flushes these three
      // ticks.
      for (int i = 0; i < 3; ++i) LogTick();
      return std::string("merged");
    });

TEST_F(Lifecycle, AProcessThatEndsWithoutTerminatingStateDropsItsMergedEventsAndEndsCleanly) {
  // The server would accept an upload, so a missing tick means it was not sent rather than
  // refused.
  zorvtest::LocalServer ingest{{.tls = true}};
  ingest.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const auto folder = zorvtest::TestEnvironment::Root() / "ending-child";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the port is on disk before the
  // child reads it.
  std::ofstream(folder / "port") << ingest.Port();
  std::filesystem::copy_file(zorvtest::LocalCertificate::Get().certificateFile, folder / "ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  // "merged" only confirms that the body ran to its end; the drop is checked through the error
  // output below.
  EXPECT_EQ(zorvtest::RunInFreshProcess("Lifecycle.EndsWithMergedEvents", folder), "merged");
  std::stringstream errors;
  errors << std::ifstream(folder / "stderr.txt").rdbuf();
  EXPECT_NE(errors.str().find("3 merged analytics events were not sent"), std::string::npos) << errors.str();
  // Sanitizer reports carry "Sanitizer" in their name or, for undefined behaviour, the words
  // "runtime error". Either would reveal a fault during static destruction.
  EXPECT_EQ(errors.str().find("Sanitizer"), std::string::npos) << errors.str();
  EXPECT_EQ(errors.str().find("runtime error"), std::string::npos) << errors.str();
  // Requests for other events are allowed. "heartbeat" is part of the tick's path, so it would
  // appear in the body if a tick had been uploaded.
  for (const auto& request : ingest.Requests()) EXPECT_EQ(request.body.find("heartbeat"), std::string::npos);
}

}  // namespace
}  // namespace zorvappsupport::analytics
