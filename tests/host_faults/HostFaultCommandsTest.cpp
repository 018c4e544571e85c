// zorvhost running the fault commands (console.run=fault.<command>) with the session records on, one run after
// the other on one registry: how each run ends, what it shows, whether its static objects were destroyed, and
// what the run after it says of it in its "previous session" line; a plain run ends each sequence.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <zorvcore/RegistryKey.h>

#include "HostRun.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

namespace {

namespace fs = std::filesystem;

using zorvtest::CrashSignalsLeftToTheProcess;
using zorvtest::StartedHost;

constexpr const char* kPreviousSession = "zorvhost: previous session: ";
constexpr const char* kStaticsDestroyed = "zorvhost: static objects destroyed";

std::string Status(int status) { return "status " + std::to_string(status); }
std::string Signal(int signal) { return "signal " + std::to_string(signal); }

// The settings of every run: one identity (so one registry key), the session records on, a short hang
// threshold and the folders of the run's reports. With `observeHangs` the user is internal and the hang
// observer writes a spin dump when a main-thread hang begins, which the host traces.
fs::path WriteSettings(bool observeHangs) {
  const fs::path root = zorvtest::TestEnvironment::Root();
  const fs::path path = root / (observeHangs ? "observing.settings" : "faults.settings");
  std::ofstream file(path);
  file << "[identity]\nname=Fault Host\nshort_name=faulthost\ncompany=Morvex\nversion=3.1.0\nbuild=42\n"
          "[parameters]\nzorvappsupport.EnableShutdownAnalytics=ShutdownAnalytics.RegistryNameType1\n";
  if (observeHangs) {
    file << "[user]\nmorvex_id=tester@MorvexID\nemail=tester@example.org\nservice_level=free\ninternal=true\n";
  }
  file << "[debug]\nzorvhost.hang_threshold_ms=200\nzorvhost.crash_folder=" << (root / "crashes").string() << "\n";
  if (observeHangs) {
    file << "zorvappsupport.betafeature.InternalEmailDomain=example.org\n"
            "zorvappsupport.betafeature.SimulatedInternalMorvexID=tester@example.org\n"
            "CreateSpinDumpOnHang=true\nzorvcore.spindump.folder="
         << (root / "spindumps").string() << "\n";
  }
  file << "[trace]\nzorvappsupport.commands.BadAccess=5\n" << (observeHangs ? "zorvappsupport=5\n" : "");
  return path;
}

constexpr const char* kSpinDumpTraced = "Created dump file at ";

// Waits until the running host has committed `value` under `name` in the session records' single record of
// the settings' identity.
template <typename Value>
bool WaitForRecordedValue(const char* name, Value value) {
  return zorvtest::WaitUntil([&] {
    zorvcore::RegistryKey record;
    Value found{};
    const auto key = zorvcore::Std8ToUTF8String("Software\\Morvex\\faulthost\\3.1");
    if (!zorvcore::ResultSucceeded(record.Open(zorvcore::RegistryRootKey::kUser, key))) return false;
    const auto valueName = zorvcore::Std8ToUTF8String(name);
    zorvcore::Result read = 0;
    if constexpr (std::is_same_v<Value, bool>) {
      read = record.GetBooleanValue(valueName, found);
    } else {
      read = record.GetUInt32Value(valueName, found);
    }
    return zorvcore::ResultSucceeded(read) && found == value;
  });
}

struct Row {
  std::vector<std::string> arguments;  // after --settings
  std::string ending;                  // Status(n) or Signal(n)
  std::vector<std::string> shows;      // texts the output holds
  bool staticsDestroyed = false;
  std::string nextSession;             // what the run after it prints as its previous session
  bool observeHangs = false;
  std::function<void(StartedHost&)> drive = {};  // what the test does to the running host
  // The texts of the run's one crash report ("<crash folder>/crash-<pid>.txt"), in this order; none without.
  std::optional<std::vector<std::string>> report = std::nullopt;
  std::size_t reportContexts = 0;  // its "context <n>:" lines
};

// Stands in a row's arguments and texts for the crash report of the run before.
constexpr const char* kLastReport = "{last report}";

Row Command(const std::string& command, std::string ending, std::vector<std::string> shows, bool staticsDestroyed,
            std::string nextSession, bool observeHangs = false) {
  shows.insert(shows.begin(), "Running Command: fault." + command);
  return Row{{"console.run=fault." + command}, std::move(ending), std::move(shows), staticsDestroyed,
             std::move(nextSession), observeHangs};
}

Row WithReport(Row row, std::vector<std::string> report, std::size_t contexts = 0) {
  row.report = std::move(report);
  row.reportContexts = contexts;
  return row;
}

std::string Replaced(std::string text, const std::string& placeholder, const std::string& value) {
  if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

std::string PreviousSessionOf(const std::string& output) {
  const auto line = output.find(kPreviousSession);
  if (line == std::string::npos) return "(no line)";
  const auto start = line + std::string(kPreviousSession).size();
  return output.substr(start, output.find('\n', start) - start);
}

std::set<fs::path> CrashReports() {
  std::set<fs::path> reports;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(zorvtest::TestEnvironment::Root() / "crashes", error)) {
    if (entry.path().filename().string().starts_with("crash-")) reports.insert(entry.path());
  }
  return reports;
}

// Checks the crash reports a run left (those not in `before`); returns the one it should have left.
fs::path CheckReport(const Row& row, const std::set<fs::path>& before, pid_t pid) {
  std::vector<fs::path> left;
  for (const auto& report : CrashReports()) {
    if (!before.contains(report)) left.push_back(report);
  }
  if (!row.report) {
    EXPECT_TRUE(left.empty()) << "an unexpected crash report: " << left.front();
    return {};
  }
  if (left.size() != 1) {
    ADD_FAILURE() << left.size() << " crash reports instead of one";
    return {};
  }
  EXPECT_EQ(left[0].filename().string(), "crash-" + std::to_string(pid) + ".txt");
  const std::string text = zorvtest::ReadWholeFile(left[0]);
  std::size_t from = 0;
  for (const auto& expected : *row.report) {
    const auto at = text.find(expected, from);
    EXPECT_NE(at, std::string::npos) << "the report lacks " << expected << " after what came before\n" << text;
    if (at != std::string::npos) from = at + expected.size();
  }
  std::size_t contexts = 0;
  for (std::size_t at = 0; (at = text.find("\ncontext ", at)) != std::string::npos; ++at) ++contexts;
  EXPECT_EQ(contexts, row.reportContexts) << text;
  return left[0];
}

// Runs the rows in order on one registry (the test's own, fresh), then a plain run.
void RunInSequence(const std::vector<Row>& rows) {
  const fs::path root = zorvtest::TestEnvironment::Root();
  std::string previous = "normal";  // nothing recorded yet
  fs::path lastReport;
  int number = 0;
  for (const Row& row : rows) {
    std::string line;
    for (const auto& argument : row.arguments) line += " [" + argument + "]";
    SCOPED_TRACE("run " + std::to_string(++number) + ":" + line);
    std::vector<std::string> arguments{"--settings=" + WriteSettings(row.observeHangs).string()};
    for (const auto& argument : row.arguments) arguments.push_back(Replaced(argument, kLastReport, lastReport));
    const std::set<fs::path> reportsBefore = CrashReports();
    StartedHost host(arguments, root / ("run-" + std::to_string(number) + ".out"), CrashSignalsLeftToTheProcess());
    if (row.drive) row.drive(host);
    const std::string ending = host.Wait();
    const std::string output = host.Output();
    EXPECT_EQ(ending, row.ending) << output;
    EXPECT_EQ(PreviousSessionOf(output), previous) << output;
    for (const auto& shown : row.shows) {
      const std::string text = Replaced(shown, kLastReport, lastReport);
      EXPECT_NE(output.find(text), std::string::npos) << "lacks " << text << "\n" << output;
    }
    EXPECT_EQ(output.find(kStaticsDestroyed) != std::string::npos, row.staticsDestroyed) << output;
    lastReport = CheckReport(row, reportsBefore, host.Pid());
    previous = row.nextSession;
  }
  SCOPED_TRACE("the plain run after the last row");
  StartedHost last({"--settings=" + WriteSettings(false).string()}, root / "last.out", CrashSignalsLeftToTheProcess());
  const std::string ending = last.Wait();
  const std::string output = last.Output();
  EXPECT_EQ(ending, Status(0)) << output;
  EXPECT_EQ(PreviousSessionOf(output), previous) << output;
  EXPECT_NE(output.find(kStaticsDestroyed), std::string::npos) << output;
}

const std::string kOthers = "abnormal:others";

// The crash handler reports each abort; fail-fast ends the process without any handler.
TEST(HostFaultCommands, AbortingCommandsEndBySIGABRT) {
  const std::string zorvError = "terminate called after throwing an instance of 'zorvcore::zorv_exception'";
  const std::vector<std::string> report{"signal: SIGABRT 6\n", "thread: zorvhost\n", "stack:\n  #0 (", "trail:\n"};
  RunInSequence({
      WithReport(Command("abort", Signal(SIGABRT), {}, false, kOthers), report),
      WithReport(Command("terminate", Signal(SIGABRT), {"terminate called without an active exception"}, false,
                         kOthers),
                 report),
      WithReport(Command("throw noexcept", Signal(SIGABRT), {zorvError, "Throw from fault injection commands."},
                         false, kOthers),
                 report),
      WithReport(Command("throw destructor", Signal(SIGABRT), {zorvError, "Throw from fault injection commands."},
                         false, kOthers),
                 report),
      WithReport(Command("panic extra", Signal(SIGABRT),
                         {"panic in zorvappsupport::commands::Panic::Execute",
                          "checkpoint: FaultInjectionCommands::Panic", "someData: 17", "someOtherData: false"},
                         false, kOthers),
                 report),
      Command("fastfail 5", Signal(SIGABRT), {"fail-fast: code 0x00000005"}, false, kOthers),
  });
}

// Only exit destroys the static objects; each gives its status, read after the last blank.
TEST(HostFaultCommands, ExitingCommandsEndWithTheirStatus) {
  RunInSequence({
      Command("exit 7", Status(7), {}, true, kOthers),
      Command("exit a 7", Status(7), {}, true, kOthers),
      Command("exit 7 8", Status(8), {}, true, kOthers),
      Command("exit2 7", Status(7), {}, false, kOthers),
      Command("exit3 7", Status(7), {}, false, kOthers),
  });
}

// Each crash leaves one report, the race of seventeen crashing threads too; the stack of the first
// symbolicates in the next run to the frames of the command that crashed.
TEST(HostFaultCommands, CrashingCommandsEndBySIGSEGVWithOneReport) {
  const std::string segv = "signal: SIGSEGV 11\n";
  const std::string faultFrame = "stack:\n  #0 (libzorvappsupport.so+0x";
  const std::string function = "debug.source.function: zorvappsupport::commands::CrashWithContext::";
  RunInSequence({
      WithReport(Command("crash", Signal(SIGSEGV), {}, false, kOthers), {segv, "thread: zorvhost\n", faultFrame}),
      Command("symbolicate " + std::string(kLastReport), Status(0),
              {"Couldn't parse line: signal: SIGSEGV 11",
               "\nlibzorvappsupport.so!zorvappsupport::commands::Crash::Execute(", "Command completed."},
              true, "normal"),
      WithReport(Command("crash race", Signal(SIGSEGV), {}, false, kOthers), {segv, "thread: ", faultFrame}),
      WithReport(Command("crashwithcontext recursive", Signal(SIGSEGV), {}, false, kOthers),
                 {segv, "thread: zorvhost\n", faultFrame,
                  // innermost first: the recursive contexts of depths 1 to 5, then B, then A
                  "context 1:\n", "inNumRecursions: 1\n", "context 5:\n", function + "ExecuteRecursive\n",
                  "inNumRecursions: 5\n", "context 6:\n", "extra: extra, read all about it\n", "scope: 2\n",
                  "context 7:\n", function + "Execute\n", "moreInfo: all the info\n", "scope: 1\n", "trail:\n"},
                 7),
      WithReport(Command("crashwithattribution", Signal(SIGSEGV), {}, false, kOthers),
                 {segv, "thread: CrashAttributionTest\n", faultFrame, "trail:\n",
                  "error crashattribution: Successfully confirmed crashing thread name\n"}),
      WithReport(Command("bufferoverrun write text", Signal(SIGSEGV), {"Writing at "}, false, kOthers),
                 {segv, "thread: zorvhost\n", faultFrame}),
  });
}

// Commands that return or raise out of the console: the session still ends in order. An error raised out of
// the command is reported, and the host's status says that its command line could not be carried out.
TEST(HostFaultCommands, CommandsThatReturnOrRaiseEndTheSessionInOrder) {
  const std::string failed = "zorvhost: the command line could not be carried out";
  const std::string caught = "Exception caught in zorvappsupport::commandline::OnAppState: ";
  RunInSequence({
      Command("crash catch always", Status(0),
              {"zorvappsupport::commands::Crash::ExecuteCatchAlways (machine exception 0xc0000005 caught): access "
               "violation, handled by the guard",
               "Command completed."},
              true, "normal"),
      Command("throw memory", Status(1), {caught + "std::bad_alloc", failed}, true, "normal"),
      Command("nullref", Status(1), {caught + "Null reference of type zorvcore::classref::UnknownBase", failed}, true,
              "normal"),
      Command("require", Status(1),
              {"zorvappsupport::commands::Require::Execute", caught + "An input contract violation has occurred!",
               failed},
              true, "normal"),
      Command("hang 1", Status(0), {kSpinDumpTraced, "Command completed."}, true, "normal", true),
      // the command's own output (standard output) between the host's two lines on standard error
      Command("raise 99", Status(0), {"fault.raise 99\n-1\r\nCommand completed.\n"}, true, "normal"),
  });
}

// A close request while the main thread hangs is a force quit: the host ends itself 5 s later, by status
// 128 + SIGTERM.
TEST(HostFaultCommands, ASessionThatHungWhenAskedToCloseEndsItselfAndWasForceQuit) {
  Row hang = Command("hang", Status(128 + SIGTERM), {kSpinDumpTraced, "not closing after 5 s (SIGTERM)"}, false,
                     "abnormal:force-quit", true);
  hang.drive = [](StartedHost& host) {
    if (!host.WaitForOutput(kSpinDumpTraced)) {  // the hang monitor saw the hang
      ADD_FAILURE() << "no hang seen:\n" << host.Output();
      return host.Signal(SIGKILL);
    }
    host.Signal(SIGTERM);
    // The signal thread records the close request; the main thread, still hanging, never gets to it.
    EXPECT_TRUE(WaitForRecordedValue("ForceQuitOccured", true)) << host.Output();
  };
  RunInSequence({hang});
}

// The suspend notice (SIGUSR1) makes the session asleep; killed then, it ended in its sleep.
TEST(HostFaultCommands, ASessionKilledAsleepEndedInItsSleep) {
  Row asleep{{"--run=60"}, Signal(SIGKILL), {"app state 12 will-sleep-state"}, false, "abnormal:sleep"};
  asleep.drive = [](StartedHost& host) {
    const bool running = host.WaitForOutput("zorvhost: running for 60 s");
    if (running) host.Signal(SIGUSR1);
    if (!running || !host.WaitForOutput("app state 12 will-sleep-state")) {
      ADD_FAILURE() << "not asleep:\n" << host.Output();
      return host.Signal(SIGKILL);
    }
    EXPECT_TRUE(WaitForRecordedValue("LastPowerState", std::uint32_t{12})) << host.Output();  // will sleep
    host.Signal(SIGKILL);
  };
  RunInSequence({asleep});
}

}  // namespace
