// zorvhost with the session records on: a session that runs (--run=30) and is asked to close with SIGTERM
// ends in order, one killed with SIGKILL does not, one whose process left a crash report crashed; the next
// session says so.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

using zorvtest::StartedHost;

fs::path CrashFolder() { return zorvtest::TestEnvironment::Root() / "crashes"; }

fs::path WriteSettings() {
  const fs::path path = zorvtest::TestEnvironment::Root() / "records.settings";
  std::ofstream(path) << "[identity]\nname=Records Host\nshort_name=recordshost\ncompany=Morvex\nversion=3.1.0\n"
                         "build=42\n[parameters]\n"
                         "zorvappsupport.EnableShutdownAnalytics=ShutdownAnalytics.RegistryNameType1\n"
                         "[debug]\nzorvhost.hang_threshold_ms=200\nzorvhost.crash_folder="
                      << CrashFolder().string() << "\n";
  return path;
}

fs::path OutputFile(const char* name) { return zorvtest::TestEnvironment::Root() / name; }

// The "previous session" line of a short session after the one that ended by `signal`; `afterEnd` is given the
// process id of the one that ended.
std::string PreviousAfterSignal(int signal, const std::function<void(pid_t)>& afterEnd = {}) {
  const fs::path settings = WriteSettings();
  {
    StartedHost running({"--settings=" + settings.string(), "--run=30"}, OutputFile("running.out"));
    EXPECT_TRUE(running.WaitForOutput("running for 30 s")) << running.Output();
    running.Signal(signal);
    const std::string ending = running.Wait();
    if (signal == SIGTERM) {
      EXPECT_EQ(ending, "status 0") << running.Output();
      EXPECT_NE(running.Output().find("close requested"), std::string::npos);
      EXPECT_NE(running.Output().find("app state 9 will-terminate-initializers"), std::string::npos);
    } else {
      EXPECT_EQ(ending, "signal " + std::to_string(signal));
    }
    if (afterEnd) afterEnd(running.Pid());
  }
  StartedHost next({"--settings=" + settings.string()}, OutputFile("next.out"));
  EXPECT_EQ(next.Wait(), "status 0") << next.Output();
  const std::string text = next.Output();
  const auto line = text.find("zorvhost: previous session: ");
  if (line == std::string::npos) return "(no line)";
  return text.substr(line + 28, text.find('\n', line) - line - 28);
}

TEST(HostSessionRecords, CloseRequestEndsInOrder) { EXPECT_EQ(PreviousAfterSignal(SIGTERM), "normal"); }

TEST(HostSessionRecords, KilledSessionIsAbnormalOthers) {
  EXPECT_EQ(PreviousAfterSignal(SIGKILL), "abnormal:others");
}

// A crash report of the killed session's process id makes it a crash, unless the report is older than the
// session: the id then belonged to an earlier process.
TEST(HostSessionRecords, AKilledSessionThatLeftACrashReportCrashed) {
  struct Case {
    const char* report;
    std::chrono::hours age;
    const char* previous;
  };
  const Case cases[] = {{"written after the session began", std::chrono::hours(0), "abnormal:crash"},
                        {"an hour older than the session", std::chrono::hours(1), "abnormal:others"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const std::string previous = PreviousAfterSignal(SIGKILL, [&](pid_t pid) {
      const fs::path report = CrashFolder() / ("crash-" + std::to_string(pid) + ".txt");
      std::ofstream(report) << "signal: SIGSEGV 11\n";
      fs::last_write_time(report, fs::file_time_type::clock::now() - c.age);
    });
    EXPECT_EQ(previous, c.previous);
  }
}

TEST(HostSessionRecords, NoLineWithoutTheParameter) {
  StartedHost plain({}, OutputFile("plain.out"));
  EXPECT_EQ(plain.Wait(), "status 0");
  EXPECT_EQ(plain.Output().find("previous session"), std::string::npos);
}

}  // namespace
