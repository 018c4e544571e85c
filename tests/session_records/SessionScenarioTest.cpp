// Sessions in child processes: session A ends in some way, session B starts on the same registry and reports
// how A ended, through its classification and the events on the transport's debugging signal.
#include <gtest/gtest.h>

#include <zorvcore/RegistryKey.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "SessionChild.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

namespace zorvtest {
namespace {

// Brings a session up to state 3, which the later events name "AppRunning". Tests append the step
// that ends the session.
const std::vector<std::string> kToAppRunning = {"begin", "state 1", "state 2", "state 3"};
// There is no "end" step here: a session that runs only these steps gets the status "done" but
// leaves without its process end, so a later session sees it as abnormal. "wait-sweep" has to come
// before "events", since the sweep is what reports the ended sessions.
const std::vector<std::string> kReport = {"begin", "classification", "state 1", "wait-sweep", "events"};

// `first` is taken by value, so the shared step lists above stay unchanged when a test extends
// them.
std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each test gets a hive of its own, so that sessions of other tests never meet.
class SessionRecords : public ::testing::Test {
 protected:
  void SetUp() override { UseFreshHive("first"); }
  // A new folder and hive for the sessions that follow.
  void UseFreshHive(const std::string& tag) {
    // The folder name joins test name and tag, for example "CrashFlagLeftByAnotherWriter-first".
    // An existing folder is not emptied, so a tag used twice within one test would bring back the
    // earlier hive; loops therefore need a tag per pass.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    mRoot = TestEnvironment::Root() / (std::string(info->name()) + "-" + tag);
    std::filesystem::create_directories(mRoot);
    // This redirects the test process itself, which reads the hive in SessionKeyCount and writes
    // the crash flag into it.
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, mRoot / "user.sqlite3");
  }
  // Runs after a failed ASSERT as well, so a test that returns early does not leave its hive set
  // for the next one.
  void TearDown() override { zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, {}); }

  // `name` is also the child's folder under mRoot, where tests look for the files it touches and
  // put the files it waits for. The call returns when the session is over, so sessions that must
  // overlap are started through std::async.
  SessionResult Run(const std::string& name, const std::vector<std::string>& steps) {
    return RunSession(mRoot / name, steps);
  }

  // The session keys left under the AppStates root.
  std::size_t SessionKeyCount() const {
    zorvcore::RegistryKey root;
    // A root that was never created counts as 0 sessions, and so does any other failed open. A
    // test that expects 0 needs a second check to tell these apart.
    if (zorvcore::ResultFailed(root.Open(zorvcore::RegistryRootKey::kUser,
                                         zorvcore::Std8ToUTF8String("Software\\Morvex\\MyApp\\AppStates")))) {
      return 0;
    }
    std::size_t count = 0;
    // The comma operator counts the key and then returns true, so that the enumeration goes on to
    // the next one.
    root.EnumerateSubKeys([&](zorvcore::RegistryKey&) { return ++count, true; });
    return count;
  }

  // Run reads this on the async threads too, so UseFreshHive may be called only while no session
  // is being run.
  std::filesystem::path mRoot;
};

// Reading a missing key of a const json object with [] is undefined, hence the check first.
// get<std::string> throws for a value that is not a string, so numbers are expected as text, such
// as "6".
std::string Value(const nlohmann::json& data, const std::string& key) {
  return data.contains(key) ? data[key].get<std::string>() : std::string("(absent)");
}

TEST_F(SessionRecords, OrderlyEndIsNormalWithBothDurations) {
  const SessionResult a = Run("a", Join(kToAppRunning, {"end"}));
  ASSERT_EQ(a.status, "done");
  // A's steps do not include "classification", so there is none to find in its output.
  EXPECT_EQ(a.Classification(), "(none)");
  const SessionResult b = Run("b", kReport);
  ASSERT_EQ(b.status, "done");
  EXPECT_EQ(b.Classification(), "normal");
  // The same ending is reported by two events, each with a duration of its own, and both must
  // carry the full set of fields.
  for (const char* subtype : {"shutdown-gui", "shutdown"}) {
    SCOPED_TRACE(subtype);
    const auto events = b.Events(std::string("APP|Shutdown|complete|") + subtype);
    // ASSERT and not EXPECT, because events[0] is read next and would be out of range for an empty
    // list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Value(events[0], "event.value"), "clean-shutdown");
    EXPECT_EQ(Value(events[0], "content.status"), "ProcessEnd");
    EXPECT_EQ(Value(events[0], "content.action"), "normal");
    EXPECT_EQ(Value(events[0], "zorv.event_version"), "6");
    // The duration differs from run to run, so only its presence is checked. Both comparisons are
    // needed: a missing field reads "(absent)", which would pass the "no-value" check alone.
    const std::string duration = Value(events[0], "zorv.event_duration_ms");
    EXPECT_NE(duration, "no-value");
    EXPECT_NE(duration, "(absent)");
  }
  const auto statuses = b.Events("APP|Shutdown|complete|session-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(Value(statuses[0], "content.action"), "normal");
  EXPECT_EQ(Value(statuses[0], "content.status"), "ProcessEnd");
  // The blob is itself JSON held in a string, so the version is searched for as quoted text.
  EXPECT_NE(Value(statuses[0], "zorv.json_blob").find("\"source.version\":\"3.1.0.42\""), std::string::npos);
  // Both events must carry the same context. Indexing [0] is in order here, since the loop above
  // has left the test unless there was exactly one "shutdown" event.
  EXPECT_EQ(Value(statuses[0], "event.context_guid"),
            Value(b.Events("APP|Shutdown|complete|shutdown")[0], "event.context_guid"));
  // A's key went with the sweep; B's own stays.
  EXPECT_EQ(SessionKeyCount(), 1u);
}

TEST_F(SessionRecords, HowTheSessionEndedDecidesTheClassification) {
  struct Case {
    const char* name;
    std::vector<std::string> a;
    const char* classification;
    const char* status;  // the last state the shut-down events name
  };
  // In "asleep", A goes through states 1, 2, 3 and 12 before the kill: state 12 turns the
  // classification into "abnormal:sleep", yet the events still name "AppRunning". The "monitor
  // 200" step comes before "begin", unlike the marker steps, which act on a running session.
  const Case cases[] = {
      {"killed-running", Join(kToAppRunning, {"kill"}), "abnormal:others", "AppRunning"},
      {"segv-running", Join(kToAppRunning, {"segv"}), "abnormal:others", "AppRunning"},
      {"hang-closing", Join({"monitor 200"}, Join(kToAppRunning, {"hang-closing"})), "abnormal:force-quit",
       "AppRunning"},
      {"asleep", Join(kToAppRunning, {"state 12", "kill"}), "abnormal:sleep", "AppRunning"},
      {"os-shutdown", Join(kToAppRunning, {"shutdown-marker", "kill"}), "abnormal:os-shutdown", "AppRunning"},
      {"aborted", Join(kToAppRunning, {"abort-marker", "abort"}), "abnormal:abort", "AppRunning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // B leaves without a process end, so its key would count as one more ended session in the next
    // case and break the expected count of one event.
    UseFreshHive(c.name);
    const SessionResult a = Run(std::string(c.name) + "-a", c.a);
    // Makes sure A really died on the way; a session that ran through all its steps would test
    // something else.
    EXPECT_NE(a.status, "done");
    const SessionResult b = Run(std::string(c.name) + "-b", kReport);
    ASSERT_EQ(b.status, "done");
    EXPECT_EQ(b.Classification(), c.classification);
    const auto shutdown = b.Events("APP|Shutdown|complete|shutdown");
    ASSERT_EQ(shutdown.size(), 1u);
    EXPECT_EQ(Value(shutdown[0], "content.status"), c.status);
    EXPECT_EQ(Value(shutdown[0], "content.action"), c.classification);
    // "clean-shutdown" can stand beside an abnormal action: none of these sessions had entered
    // states 4 and 5 when it ended. Compare the next test, where the value is "dirty-shutdown".
    EXPECT_EQ(Value(shutdown[0], "event.value"), "clean-shutdown");
    const auto statuses = b.Events("APP|Shutdown|complete|session-status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(Value(statuses[0], "content.action"), c.classification);
  }
}

TEST_F(SessionRecords, KilledDuringShutdownIsDirtyWithoutTotalTime) {
  // After state 5 the last state named is "WillTerminate". The shutdown has begun but not
  // finished, so there is no total time to report.
  const SessionResult a = Run("a", Join(kToAppRunning, {"state 4", "state 5", "kill"}));
  EXPECT_NE(a.status, "done");
  const SessionResult b = Run("b", kReport);
  ASSERT_EQ(b.status, "done");
  EXPECT_EQ(b.Classification(), "abnormal:others");
  const auto shutdown = b.Events("APP|Shutdown|complete|shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  EXPECT_EQ(Value(shutdown[0], "event.value"), "dirty-shutdown");
  // "no-value" means that the field is there without a duration; a field left out would read
  // "(absent)".
  EXPECT_EQ(Value(shutdown[0], "zorv.event_duration_ms"), "no-value");
  EXPECT_EQ(Value(shutdown[0], "content.status"), "WillTerminate");
}

TEST_F(SessionRecords, CrashFlagLeftByAnotherWriter) {
  const SessionResult a = Run("a", Join(kToAppRunning, {"kill"}));
  EXPECT_NE(a.status, "done");
  zorvcore::RegistryKey key;
  // The flag is written by the test process between A's death and B's start. Its key is named
  // after the version and lies beside AppStates, not in A's session key.
  ASSERT_TRUE(zorvcore::ResultSucceeded(
      key.Create(zorvcore::RegistryRootKey::kUser, zorvcore::Std8ToUTF8String("Software\\Morvex\\MyApp\\3.1\\"))));
  ASSERT_TRUE(zorvcore::ResultSucceeded(key.SetBooleanValue(zorvcore::Std8ToUTF8String("CrashOccurred"), true)));
  const SessionResult b = Run("b", kReport);
  ASSERT_EQ(b.status, "done");
  // The same kill without the flag gives "abnormal:others", so the flag takes precedence here.
  EXPECT_EQ(b.Classification(), "abnormal:crash");
  // Read once: the session after B sees B's own record only.
  const SessionResult c = Run("c", Join(kReport, {"end"}));
  EXPECT_EQ(c.Classification(), "abnormal:others");  // B ended without its process end
}

TEST_F(SessionRecords, SideBySideThenAThirdReportsTheEndedOneOnce) {
  // A and B run at once; neither reports the other. A ends in order; C then reports A only, once.
  auto a = std::async(std::launch::async, [&] {
    // The two file steps hold A at state 3: "touch" tells the test that A got there, and
    // "wait-file" keeps the process alive until the test writes a-go.
    return Run("a", Join(kReport, {"state 2", "state 3", "touch a-running", "wait-file a-go", "end"}));
  });
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mRoot / "a" / "a-running"); }));
  // B starts only once A is past its own report and still alive, so B's sweep meets a running
  // session and must leave it alone.
  auto b = std::async(std::launch::async, [&] {
    return Run("b", Join(kReport, {"state 2", "state 3", "touch b-running", "wait-file b-go", "end"}));
  });
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mRoot / "b" / "b-running"); }));
  EXPECT_EQ(SessionKeyCount(), 2u);
  std::ofstream(mRoot / "a" / "a-go") << "1";
  const SessionResult aResult = a.get();
  ASSERT_EQ(aResult.status, "done");
  EXPECT_TRUE(aResult.Events("APP|Shutdown|complete|session-status").empty());

  // A's process is gone after a.get(), while B still waits for b-go. C's sweep therefore finds one
  // ended key and one running key.
  const SessionResult c = Run("c", kReport);
  ASSERT_EQ(c.status, "done");
  EXPECT_EQ(c.Classification(), "normal");
  const auto statuses = c.Events("APP|Shutdown|complete|session-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(Value(statuses[0], "content.status"), "ProcessEnd");

  std::ofstream(mRoot / "b" / "b-go") << "1";
  const SessionResult bResult = b.get();
  ASSERT_EQ(bResult.status, "done");
  EXPECT_TRUE(bResult.Events("APP|Shutdown|complete|session-status").empty());
  // B's key and C's remain: B ran while C swept, and C is the one ended last.
  EXPECT_EQ(SessionKeyCount(), 2u);
}

// Two sessions start together after A has ended, and both may go for its key. Ten rounds give the
// race different timings.
TEST_F(SessionRecords, TwoSweepersReportAnEndedSessionOnce) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Both sweepers leave without a process end, so their keys would be swept and reported in the
    // next round if the hive were shared.
    UseFreshHive("round" + std::to_string(round));
    const std::string prefix = "round" + std::to_string(round) + "-";
    ASSERT_EQ(Run(prefix + "a", Join(kToAppRunning, {"end"})).status, "done");
    // The "events" step comes before "touch swept", so each sweeper has already put out its events
    // when its file appears.
    const std::vector<std::string> sweeper = Join(kReport, {"touch swept", "wait-file go"});
    auto first = std::async(std::launch::async, [&] { return Run(prefix + "c1", sweeper); });
    auto second = std::async(std::launch::async, [&] { return Run(prefix + "c2", sweeper); });
    // Both stay alive until both swept, so that neither sweeps the other's ended key.
    ASSERT_TRUE(WaitUntil([&] {
      return std::filesystem::exists(mRoot / (prefix + "c1") / "swept") &&
             std::filesystem::exists(mRoot / (prefix + "c2") / "swept");
    }));
    std::ofstream(mRoot / (prefix + "c1") / "go") << "1";
    std::ofstream(mRoot / (prefix + "c2") / "go") << "1";
    const SessionResult c1 = first.get();
    const SessionResult c2 = second.get();
    ASSERT_EQ(c1.status, "done");
    ASSERT_EQ(c2.status, "done");
    // Either sweeper may win, so only the sum is fixed: 1 + 0 or 0 + 1. Two reports would make 2,
    // and a lost one 0.
    EXPECT_EQ(c1.Events("APP|Shutdown|complete|session-status").size() +
                  c2.Events("APP|Shutdown|complete|session-status").size(),
              1u);
  }
}

TEST_F(SessionRecords, NormalPreviousBesideAnEndedAbnormalOneIsOthers) {
  // A is killed while B runs; B then ends in order. C's single record says normal (B), A's entry does not.
  auto b = std::async(std::launch::async, [&] {
    return Run("b", Join(kToAppRunning, {"touch b-running", "wait-file b-go", "end"}));
  });
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mRoot / "b" / "b-running"); }));
  // A sweeps while B is alive and so leaves B's key alone; its own key then stays behind because
  // of the kill.
  const SessionResult a = Run("a", Join({"begin", "state 1", "wait-sweep", "state 2", "state 3"}, {"kill"}));
  EXPECT_NE(a.status, "done");
  // B may end only after A is dead. That makes B the last to write the single record, which is why
  // the record says normal.
  std::ofstream(mRoot / "b" / "b-go") << "1";
  ASSERT_EQ(b.get().status, "done");

  const SessionResult c = Run("c", kReport);
  ASSERT_EQ(c.status, "done");
  EXPECT_EQ(c.Classification(), "abnormal:others");
  const auto shutdown = c.Events("APP|Shutdown|complete|shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  EXPECT_EQ(Value(shutdown[0], "content.action"), "normal");  // the single record's own classification
  // One event each for A and B: the session keys keep both endings, while the single record holds
  // only the last.
  EXPECT_EQ(c.Events("APP|Shutdown|complete|session-status").size(), 2u);
}

TEST_F(SessionRecords, DisabledOrHeadlessWritesNothing) {
  // The switching step is placed before "begin", so the session is already off when it starts.
  for (const auto& off : std::vector<std::vector<std::string>>{{"enable -"}, {"headless"}}) {
    UseFreshHive(off[0]);
    const SessionResult a =
        Run(off[0] == "headless" ? "headless" : "disabled",
            Join(off, {"begin", "classification", "state 1", "state 2", "state 3", "shutdown-marker", "end"}));
    EXPECT_EQ(a.status, "done");
    // With no records to read, the classification falls to "normal".
    EXPECT_EQ(a.Classification(), "normal");
    EXPECT_EQ(SessionKeyCount(), 0u);
    zorvcore::RegistryKey record;
    // A stricter check than the count of 0: the application's own key must be missing too, not
    // just AppStates below it.
    EXPECT_EQ(record.Open(zorvcore::RegistryRootKey::kUser, zorvcore::Std8ToUTF8String("Software\\Morvex\\MyApp")),
              zorvcore::kResultRegistryNotFound);
  }
}

TEST_F(SessionRecords, TwoAbnormalOthersEntriesGiveTwoEventsAndOnePrompt) {
  // Two sessions killed side by side leave two ended keys.
  const std::vector<std::string> killed = Join(kToAppRunning, {"touch running", "wait-file go", "kill"});
  auto first = std::async(std::launch::async, [&] { return Run("a1", killed); });
  auto second = std::async(std::launch::async, [&] { return Run("a2", killed); });
  ASSERT_TRUE(WaitUntil([&] {
    return std::filesystem::exists(mRoot / "a1" / "running") && std::filesystem::exists(mRoot / "a2" / "running");
  }));
  // Both are released only after both are running. If one died before the other began, the later
  // one could sweep its key and only one would be left for B.
  std::ofstream(mRoot / "a1" / "go") << "1";
  std::ofstream(mRoot / "a2" / "go") << "1";
  first.get();
  second.get();
  ASSERT_EQ(SessionKeyCount(), 2u);

  // "wait-prompt" comes before "events", so the prompt has been given by the time B finishes its
  // report.
  const SessionResult b =
      Run("b", Join({"prompt-feature", "begin", "prompt-callback", "state 1", "wait-sweep", "wait-prompt"}, {"events"}));
  ASSERT_EQ(b.status, "done");
  const auto statuses = b.Events("APP|Shutdown|complete|session-status");
  ASSERT_EQ(statuses.size(), 2u);
  for (const auto& status : statuses) EXPECT_EQ(Value(status, "content.action"), "abnormal:others");
  // The prompt is given once per sweep result, not once per entry: two abnormal entries, two
  // events, one prompt.
  ASSERT_EQ(b.Count("prompt"), 1u);
  for (const auto& line : b.lines) {
    if (!line.contains("prompt")) continue;
    EXPECT_EQ(line["prompt"], "Abnormal:Others Notification");
    EXPECT_EQ(line["main"], true);
    const std::string message = line["message"];
    // Only the beginning, the end and the passage around the classification are fixed; the wording
    // between them may change without breaking the test.
    EXPECT_TRUE(message.starts_with("Maruvo is about to report an abnormal:others application state"));
    EXPECT_NE(message.find("abnormal:others.\n\nIf this is unexpected"), std::string::npos);
    EXPECT_TRUE(message.ends_with("follow up with next steps."));
  }
}

}  // namespace
}  // namespace zorvtest
