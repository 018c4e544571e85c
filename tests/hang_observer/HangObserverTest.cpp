// The hang observer on the trail: subscription by app state and user, the ping, and spin dumps of main-thread
// hangs, with trail entries left by the test and with the core's hang monitor and a blocked main thread.

#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/HangMonitor.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Spindump.h>
#include <zorvcore/Trace.h>
#include <zorvcore/Trail.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BetaFeatureSettings.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/src/HangMonitorObserver.h"

namespace {

namespace fs = std::filesystem;
namespace appstate = zorvcore::appstatemanager;
namespace trovel = zorvcore::debug::trovel;
using zorvappsupport::analytics::HangMonitor::GetHangMonitorObserver;
using zorvcore::debug::ScDebugEntry;

constexpr const char* kDumpTrace = "Created dump file at ";

// The error_code overload makes a folder that does not exist count as 0 instead of throwing, which
// matters where no dump has been written.
std::size_t FilesIn(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); ++it) ++count;
  return count;
}

// The path traced after "Created dump file at ", empty when there is none.
std::string TracedPath(const zorvcore::debug::ScTraceCapture& traces) {
  const std::string text = traces.Text("zorvappsupport");
  const auto at = text.find(kDumpTrace);
  if (at == std::string::npos) return {};
  const auto start = at + std::string(kDumpTrace).size();
  // From "Created dump file at /a/b\r\n" this takes "/a/b". Without a line end, npos minus start
  // is still larger than what remains, so substr returns the rest of the text.
  return text.substr(start, text.find("\r\n", start) - start);
}

// A started observer (its init hook has run) with the app at state 2: the event loop runs.
class HangObserver : public ::testing::Test {
 protected:
  // Runs once per suite, so again for HangEntry, which inherits it; StartHangObserver has to
  // return true both times. The thread that runs the tests becomes the main thread.
  static void SetUpTestSuite() {
    zorvcore::threads::RegisterMainThread();
    zorvtest::UseBetaFeatureSettings();
    ASSERT_TRUE(zorvappsupport::analytics::HangMonitor::StartHangObserver());
  }
  HangObserver() {
    // App states belong to the process and the previous test left them at kWillTerminate, so they
    // are reset before being raised again.
    appstate::ResetAppStatesForTesting();
    appstate::SetState(appstate::kInitialized);
    appstate::SetState(appstate::kEventLoopRunning);
  }
  // Ends the subscription while the members still exist, so the dump folder setting is in force
  // until the observer has let go.
  ~HangObserver() override { appstate::SetState(appstate::kWillTerminate); }

  void SubscribeAsInternal() {
    // The entitlement comes first because the kind of user is judged when the app reaches
    // kAppRunning. A failed ASSERT here leaves only this helper; the calling test goes on.
    zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kInternalUser);
    appstate::SetState(appstate::kAppRunning);
    ASSERT_TRUE(GetHangMonitorObserver().IsSubscribed());
  }

  // Must stay above mDumpFolder: members are initialised in order of declaration, and the setting
  // is made from this path.
  const fs::path mDumps = zorvtest::TestEnvironment::Root() / "hang-dumps";
  ScDebugEntry mDumpFolder{zorvcore::debug::kSpindumpFolderSetting, mDumps.string()};
  zorvcore::debug::ScTraceLevel mTraceLevel{"zorvappsupport", 5};
};

TEST_F(HangObserver, IsRegisteredUnderItsNameWithFlags4) {
  EXPECT_EQ(GetHangMonitorObserver().GetName(), "zorvappsupport::analytics::hangmonitorobserver");
  EXPECT_EQ(GetHangMonitorObserver().GetContextFlags(), 4u);
  EXPECT_TRUE(GetHangMonitorObserver().GetPrerequisites().empty());
}

TEST_F(HangObserver, SubscribesOnceAtAppRunningForInternalUsersOnlyAndLeavesAtWillTerminate) {
  // Other receivers may be connected already, so the test compares with this number and not with
  // zero.
  const std::size_t receivers = trovel::GetTrailChannel().ReceiverCount();
  zorvtest::SwitchToExternalUser();
  appstate::SetState(appstate::kAppRunning);
  EXPECT_FALSE(GetHangMonitorObserver().IsSubscribed());
  EXPECT_EQ(trovel::GetTrailChannel().ReceiverCount(), receivers);
  appstate::SetState(appstate::kWillTerminate);  // finds none

  appstate::ResetAppStatesForTesting();
  zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kInternalUser);
  appstate::SetState(appstate::kAppRunning);
  // The repeated state must not connect a second receiver: the count below is the starting number
  // plus 1, not plus 2.
  appstate::SetState(appstate::kAppRunning);
  EXPECT_TRUE(GetHangMonitorObserver().IsSubscribed());
  EXPECT_EQ(trovel::GetTrailChannel().ReceiverCount(), receivers + 1);
  appstate::SetState(appstate::kWillTerminate);
  EXPECT_FALSE(GetHangMonitorObserver().IsSubscribed());
  EXPECT_EQ(trovel::GetTrailChannel().ReceiverCount(), receivers);
}

// One row of the table: what the entry and the settings say, then what is expected. A ping needs
// only a running event loop; a dump also needs the main thread, the timeline "begin" and a switch
// of exactly "true".
struct EntryCase {
  const char* name;
  bool eventLoopRunning;
  bool mainThread;
  const char* timeline;
  const char* dumpSwitch;
  bool ping;
  bool dump;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const EntryCase& testCase, std::ostream* out) { *out << testCase.name; }

class HangEntry : public HangObserver, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(HangEntry, PingsAndDumpsAsTheEntryAndTheSwitchSay) {
  const EntryCase testCase = GetParam();
  SubscribeAsInternal();
  const ScDebugEntry dumpSwitch("CreateSpinDumpOnHang", testCase.dumpSwitch);
  // Takes the app state back without passing kWillTerminate, so the observer stays subscribed and
  // still counts the entry. What changes is the state it sees while handling it.
  if (!testCase.eventLoopRunning) {
    appstate::ResetAppStatesForTesting();
    appstate::SetState(appstate::kInitialized);
  }
  // Capturing starts before the entry is left, so the trace with the dump path can't be missed.
  const zorvcore::debug::ScTraceCapture traces;
  const std::uint32_t mainThread = zorvcore::threads::GetCurrentMainThreadID();
  zorvcore::utility::Dictionary entry;
  entry.Set(trovel::kCheckpointCategory, trovel::kCheckpointCategory_Hang);
  // The main thread's ID plus one stands for a different thread; only the inequality matters.
  entry.Set(zorvcore::debug::kDebugThreadID, static_cast<std::int64_t>(testCase.mainThread ? mainThread : mainThread + 1));
  entry.Set(zorvcore::debug::kHangTimeline, testCase.timeline);
  trovel::LeaveTrail(entry);
  // The checks below follow at once, so an entry may be counted only after its ping is queued and
  // its dump is written. Each case waits for exactly 1, so the count must not carry over between
  // tests.
  ASSERT_TRUE(zorvtest::WaitUntil([] { return GetHangMonitorObserver().HangEntryCount() == 1; }));

  // The wait above does not pump the main thread. With pumping, the ping could already have run
  // and nothing would be pending here.
  EXPECT_EQ(GetHangMonitorObserver().IsPingPending(), testCase.ping);
  EXPECT_EQ(FilesIn(mDumps), testCase.dump ? 1u : 0u);
  const std::string path = TracedPath(traces);
  EXPECT_EQ(!path.empty(), testCase.dump);
  if (testCase.dump) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  // The ping runs on the main thread and leaves nothing pending.
  EXPECT_TRUE(zorvtest::WaitUntil([] { return !GetHangMonitorObserver().IsPingPending(); },
                                  zorvtest::Pump::kMainThread));
}

// Each later row differs from the first in a single input, so a failing case points to the one
// condition that was misjudged.
INSTANTIATE_TEST_SUITE_P(
    Table, HangEntry,
    ::testing::Values(EntryCase{"MainThreadBeginTrue", true, true, "begin", "true", true, true},
                      EntryCase{"CapitalTrue", true, true, "begin", "TRUE", true, false},
                      EntryCase{"DigitOne", true, true, "begin", "1", true, false},
                      EntryCase{"SwitchMissing", true, true, "begin", "", true, false},
                      EntryCase{"HangEnd", true, true, "end", "true", true, false},
                      EntryCase{"OtherThread", true, false, "begin", "true", true, false},
                      EntryCase{"OutsideTheEventLoop", false, true, "begin", "true", false, false}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(HangObserver, EntriesOfOtherCategoriesAreSkipped) {
  SubscribeAsInternal();
  const ScDebugEntry dumpSwitch("CreateSpinDumpOnHang", "true");
  zorvcore::utility::Dictionary marker;
  marker.Set(trovel::kCheckpointCategory, trovel::kCheckpointCategory_Marker);
  marker.Set(zorvcore::debug::kDebugThreadID, static_cast<std::int64_t>(zorvcore::threads::GetCurrentMainThreadID()));
  // Main thread and begin, with the switch on: apart from its category, this entry has all that
  // makes a dump.
  marker.Set(zorvcore::debug::kHangTimeline, zorvcore::debug::kHangBegin);
  trovel::LeaveTrail(marker);
  zorvcore::utility::Dictionary otherThread;
  otherThread.Set(trovel::kCheckpointCategory, trovel::kCheckpointCategory_Hang);
  otherThread.Set(zorvcore::debug::kDebugThreadID, std::int64_t{1});
  trovel::LeaveTrail(otherThread);  // behind the marker on the serial executor
  // Once the second entry is counted, the marker before it has been handled too, so the empty dump
  // folder is a settled result.
  ASSERT_TRUE(zorvtest::WaitUntil([] { return GetHangMonitorObserver().HangEntryCount() == 1; }));
  EXPECT_EQ(FilesIn(mDumps), 0u);
}

// Hang entries left from several threads while the subscription comes and goes: every batch handled while
// subscribed, none racing the app-state function.
TEST_F(HangObserver, EntriesFromManyThreadsWhileTheSubscriptionComesAndGoes) {
  zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kInternalUser);
  std::atomic<bool> stop{false};
  std::vector<std::thread> leavers;
  for (int i = 0; i < 4; ++i) {
    // Each thread leaves entries without a pause. They carry no timeline, so they cause pings but
    // no dumps.
    leavers.emplace_back([&stop] {
      zorvcore::utility::Dictionary entry;
      entry.Set(trovel::kCheckpointCategory, trovel::kCheckpointCategory_Hang);
      entry.Set(zorvcore::debug::kDebugThreadID, std::int64_t{1});
      while (!stop) trovel::LeaveTrail(entry);
    });
  }
  for (int round = 0; round < 20; ++round) {
    appstate::SetState(appstate::kAppRunning);
    // EXPECT, not ASSERT: an early return would destroy threads that are still joinable, which
    // ends the process.
    EXPECT_TRUE(GetHangMonitorObserver().IsSubscribed());
    // Read after subscribing, so a higher count proves that an entry was handled in this very
    // round.
    const std::uint64_t before = GetHangMonitorObserver().HangEntryCount();
    EXPECT_TRUE(zorvtest::WaitUntil([before] { return GetHangMonitorObserver().HangEntryCount() > before; }));
    appstate::SetState(appstate::kWillTerminate);
    EXPECT_FALSE(GetHangMonitorObserver().IsSubscribed());
    // Without the reset the next round could not go through kAppRunning afresh; the event loop
    // state lets its entries ping again.
    appstate::ResetAppStatesForTesting();
    appstate::SetState(appstate::kEventLoopRunning);
  }
  stop = true;
  for (auto& leaver : leavers) leaver.join();
  // Runs the ping that may still be queued, so none is left pending for a later test.
  EXPECT_TRUE(zorvtest::WaitUntil([] { return !GetHangMonitorObserver().IsPingPending(); },
                                  zorvtest::Pump::kMainThread));
}

// A real hang: the monitor's begin entry for the blocked main thread makes a dump with a section per thread.
TEST_F(HangObserver, AMainThreadHangWritesADumpOfEveryThreadAndTracesItsPath) {
  SubscribeAsInternal();
  const ScDebugEntry dumpSwitch("CreateSpinDumpOnHang", "true");
  const zorvcore::debug::ScTraceCapture traces;
  // The limit is 100 ms and this thread then waits without pumping, so the monitor sees it as
  // hung. Subscription, switch and trace capture are in place by now, since the begin entry comes
  // only once.
  zorvcore::debug::StartHangMonitor(std::chrono::milliseconds(100));
  // The main thread does not pump while it waits: that is the hang.
  const bool dumped = zorvtest::WaitUntil([&] { return !TracedPath(traces).empty(); });
  // Lets the main thread respond again and run the queued ping before the monitor stops. The
  // result is asserted only after that, so a failure does not leave the monitor running for later
  // tests.
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));
  zorvcore::debug::StopHangMonitor();
  ASSERT_TRUE(dumped);

  const std::string path = TracedPath(traces);
  EXPECT_EQ(fs::path(path).parent_path(), mDumps);
  std::ifstream file(path);
  std::string line, header;
  std::getline(file, header);
  std::size_t sections = 0, mainFrames = 0;
  bool inMain = false;
  // The trailing space keeps thread 12 from matching the header of thread 123.
  const std::string mainHeader = "Thread " + std::to_string(zorvcore::threads::GetCurrentMainThreadID()) + " ";
  while (std::getline(file, line)) {
    // rfind with position 0 tests only the start of the line. Each header sets inMain anew, so
    // indented lines count as frames only within the main thread's section.
    if (line.rfind("Thread ", 0) == 0) {
      ++sections;
      inMain = line.rfind(mainHeader, 0) == 0;
      if (inMain) {
        EXPECT_NE(line.find("(main thread)"), std::string::npos) << line;
      }
    } else if (inMain && line.rfind("  ", 0) == 0) {
      ++mainFrames;
    }
  }
  // The header states the number of threads, which must equal the sections found. The comma and
  // space in front keep 5 from matching "15 threads".
  EXPECT_NE(header.find(", " + std::to_string(sections) + " threads"), std::string::npos) << header;
  EXPECT_GE(sections, 3u);  // main, the monitor's watchdog, the receiver's executor
  // More than one frame shows that the blocked thread's stack was walked, not just its topmost
  // function noted.
  EXPECT_GE(mainFrames, 2u);
}

}  // namespace
