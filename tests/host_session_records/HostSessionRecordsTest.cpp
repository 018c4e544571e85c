// zorvhost with the session records on: a session that runs (--run=30) and is asked to close with SIGTERM
// ends in order, one killed with SIGKILL does not; the next session says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestEnvironment.h"
#include "WaitUntil.h"

namespace {

namespace fs = std::filesystem;

fs::path HostBinary() {
  const char* binDir = std::getenv("ZORV_TEST_BIN_DIR");
  return fs::path(binDir != nullptr ? binDir : ".") / "zorvhost";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

fs::path WriteSettings() {
  const fs::path path = zorvtest::TestEnvironment::Root() / "records.settings";
  std::ofstream(path) << "[identity]\nname=Records Host\nshort_name=recordshost\ncompany=Morvex\nversion=3.1.0\n"
                         "build=42\n[parameters]\n"
                         "zorvappsupport.EnableShutdownAnalytics=ShutdownAnalytics.RegistryNameType1\n"
                         "[debug]\nzorvhost.hang_threshold_ms=200\n";
  return path;
}

// Starts the host with its output in `out`; returns its process id.
pid_t StartHost(const std::vector<std::string>& arguments, const fs::path& out) {
  fs::remove(out);  // a waiting test must read this run's output only
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string binary = HostBinary().string();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(126);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitForHost(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// The "previous session" line of a short session after the one that ended by `signal`.
std::string PreviousAfterSignal(int signal) {
  const fs::path settings = WriteSettings();
  const fs::path out = zorvtest::TestEnvironment::Root() / "running.out";
  const pid_t pid = StartHost({"--settings=" + settings.string(), "--run=30"}, out);
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return ReadAll(out).find("running for 30 s") != std::string::npos; }))
      << ReadAll(out);
  ::kill(pid, signal);
  const int status = WaitForHost(pid);
  if (signal == SIGTERM) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("close requested"), std::string::npos);
    EXPECT_NE(ReadAll(out).find("app state 9 will-terminate-initializers"), std::string::npos);
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }
  const fs::path next = zorvtest::TestEnvironment::Root() / "next.out";
  EXPECT_EQ(WaitForHost(StartHost({"--settings=" + settings.string()}, next)), 0) << ReadAll(next);
  const std::string text = ReadAll(next);
  const auto line = text.find("zorvhost: previous session: ");
  if (line == std::string::npos) return "(no line)";
  return text.substr(line + 28, text.find('\n', line) - line - 28);
}

TEST(HostSessionRecords, CloseRequestEndsInOrder) { EXPECT_EQ(PreviousAfterSignal(SIGTERM), "normal"); }

TEST(HostSessionRecords, KilledSessionIsAbnormalOthers) {
  EXPECT_EQ(PreviousAfterSignal(SIGKILL), "abnormal:others");
}

TEST(HostSessionRecords, NoLineWithoutTheParameter) {
  const fs::path out = zorvtest::TestEnvironment::Root() / "plain.out";
  EXPECT_EQ(WaitForHost(StartHost({}, out)), 0);
  EXPECT_EQ(ReadAll(out).find("previous session"), std::string::npos);
}

}  // namespace
