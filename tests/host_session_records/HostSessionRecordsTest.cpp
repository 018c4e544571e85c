// zorvhost with the session records on: a session that runs (--run=30) and is asked to close with SIGTERM
// ends in order, one killed with SIGKILL does not; the next session says so.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

using zorvtest::StartedHost;

fs::path WriteSettings() {
  const fs::path path = zorvtest::TestEnvironment::Root() / "records.settings";
  std::ofstream(path) << "[identity]\nname=Records Host\nshort_name=recordshost\ncompany=Morvex\nversion=3.1.0\n"
                         "build=42\n[parameters]\n"
                         "zorvappsupport.EnableShutdownAnalytics=ShutdownAnalytics.RegistryNameType1\n"
                         "[debug]\nzorvhost.hang_threshold_ms=200\n";
  return path;
}

fs::path OutputFile(const char* name) { return zorvtest::TestEnvironment::Root() / name; }

// The "previous session" line of a short session after the one that ended by `signal`.
std::string PreviousAfterSignal(int signal) {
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

TEST(HostSessionRecords, NoLineWithoutTheParameter) {
  StartedHost plain({}, OutputFile("plain.out"));
  EXPECT_EQ(plain.Wait(), "status 0");
  EXPECT_EQ(plain.Output().find("previous session"), std::string::npos);
}

}  // namespace
