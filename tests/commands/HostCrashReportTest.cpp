// The sample host's crash reports: where they go, and that their stacks symbolicate to the crashed command in a
// later run of the host.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

struct HostEnding {
  int signal = 0;  // the signal that ended the host, 0 when it exited
  int status = -1;
  std::string out;
  std::string err;
};

// Runs zorvhost with the sanitizer's own handling of the crash signals off, so that the platform's handler
// answers them (with a sanitizer build; the options are ignored otherwise).
HostEnding RunHostCrashing(const std::vector<std::string>& arguments) {
  const char* bin = std::getenv("ZORV_TEST_BIN_DIR");
  const fs::path folder = zorvtest::TestEnvironment::Root();
  std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS}:handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0\" "
      "exec '" + std::string(bin != nullptr ? bin : ".") + "/zorvhost'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  command += " >'" + (folder / "crash-host.out").string() + "' 2>'" + (folder / "crash-host.err").string() + "'";
  const int raw = std::system(command.c_str());
  HostEnding ending;
  if (WIFSIGNALED(raw)) {
    ending.signal = WTERMSIG(raw);
  } else if (WIFEXITED(raw) && WEXITSTATUS(raw) > 128) {
    ending.signal = WEXITSTATUS(raw) - 128;  // the shell's report of its child's signal
  } else if (WIFEXITED(raw)) {
    ending.status = WEXITSTATUS(raw);
  }
  ending.out = zorvtest::ReadWholeFile(folder / "crash-host.out");
  ending.err = zorvtest::ReadWholeFile(folder / "crash-host.err");
  return ending;
}

fs::path SettingsWithCrashFolder(const std::string& name, const std::string& crashFolder) {
  const fs::path path = zorvtest::TestEnvironment::Root() / (name + ".settings");
  std::ofstream file(path);
  file << "[identity]\nname=Crash Host\nshort_name=crashhost\ncompany=Morvex\nversion=1.0.0\n";
  if (!crashFolder.empty()) file << "[debug]\nzorvhost.crash_folder=" << crashFolder << "\n";
  return path;
}

std::vector<fs::path> ReportsUnder(const fs::path& folder) {
  std::vector<fs::path> reports;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("crash-") && name.ends_with(".txt")) reports.push_back(it->path());
  }
  return reports;
}

TEST(HostCrashReports, TheStackOfACrashedCommandSymbolicatesInALaterRun) {
  const fs::path crashes = zorvtest::TestEnvironment::Root() / "host-crashes";
  fs::remove_all(crashes);
  const fs::path settings = SettingsWithCrashFolder("crash-folder", crashes.string());
  const auto crashed = RunHostCrashing({"--settings=" + settings.string(), "console.run=fault.crash"});
  ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.err;
  const auto reports = ReportsUnder(crashes);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].parent_path(), crashes);

  const auto symbolicated =
      RunHostCrashing({"--settings=" + settings.string(), "console.run=fault.symbolicate " + reports[0].string()});
  EXPECT_EQ(symbolicated.signal, 0);
  const std::string frames = symbolicated.out + symbolicated.err;  // the console writes to stderr
  EXPECT_NE(frames.find("libzorvappsupport.so!zorvappsupport::commands::Crash::Execute("),
            std::string::npos)
      << frames;
  EXPECT_NE(frames.find("libzorvcore.so!zorvcore::console::ExecuteCommand("), std::string::npos);
  EXPECT_NE(frames.find("Couldn't parse line: stack:"), std::string::npos);
  EXPECT_EQ(frames.find("Couldn't parse line:   #"), std::string::npos) << frames;  // every frame line is read
}

TEST(HostCrashReports, WithoutTheEntryReportsGoToThePrefsFolder) {
  const fs::path config = zorvtest::TestEnvironment::Root() / "config";
  const auto before = ReportsUnder(config).size();
  const auto crashed = RunHostCrashing(
      {"--settings=" + SettingsWithCrashFolder("no-crash-folder", "").string(), "console.run=fault.crashwithcontext"});
  ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.err;
  const auto reports = ReportsUnder(config);
  ASSERT_EQ(reports.size(), before + 1);
  const fs::path expected = config / "Morvex" / "crashhost" / "Crashes";
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                          [&](const fs::path& report) { return report.parent_path() == expected; }));
}

TEST(HostCrashReports, AnUnusableFolderIsReportedAndTheCrashStillEndsTheHost) {
  const fs::path file = zorvtest::TestEnvironment::Root() / "a-file";
  std::ofstream(file) << "not a folder";
  const fs::path settings = SettingsWithCrashFolder("unusable", (file / "crashes").string());
  const auto crashed = RunHostCrashing({"--settings=" + settings.string(), "console.run=fault.crash"});
  EXPECT_EQ(crashed.signal, SIGSEGV);
  EXPECT_NE(crashed.err.find("zorvhost: crash reports cannot be written to " + (file / "crashes").string()),
            std::string::npos)
      << crashed.err;
}

}  // namespace
