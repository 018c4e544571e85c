// The sample host's crash reports: where they go, and that their stacks symbolicate to the crashed command in a
// later run of the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// Runs zorvhost to its end with the sanitizer's own handling of the crash signals off, so that the platform's
// handler answers them; answers how it ended ("signal 11", "status 0") and what it wrote (stdout and stderr).
struct HostEnding {
  std::string ending;
  std::string output;
};
HostEnding RunHostCrashing(const std::vector<std::string>& arguments) {
  zorvtest::StartedHost host(arguments, zorvtest::TestEnvironment::Root() / "crash-host.out",
                             zorvtest::CrashSignalsLeftToTheProcess());
  HostEnding ending;
  ending.ending = host.Wait();
  ending.output = host.Output();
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
  ASSERT_EQ(crashed.ending, "signal 11") << crashed.output;
  const auto reports = ReportsUnder(crashes);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].parent_path(), crashes);

  const auto symbolicated =
      RunHostCrashing({"--settings=" + settings.string(), "console.run=fault.symbolicate " + reports[0].string()});
  EXPECT_EQ(symbolicated.ending, "status 0");
  const std::string& frames = symbolicated.output;
  EXPECT_NE(frames.find("libzorvappsupport.so!zorvappsupport::commands::Crash::Execute("),
            std::string::npos)
      << frames;
  EXPECT_NE(frames.find("libzorvcore.so!zorvcore::console::ExecuteCommand("), std::string::npos);
  // The crash site is a function of the library's own, which only its symbol table names.
  EXPECT_NE(frames.find("libzorvappsupport.so!zorvappsupport::commands::(anonymous namespace)::ProvokeFault()+0x"),
            std::string::npos)
      << frames;
  // The report's header, contexts and trail are skipped quietly; every frame line is read.
  EXPECT_EQ(frames.find("Couldn't parse line:"), std::string::npos) << frames;
}

TEST(HostCrashReports, WithoutTheEntryReportsGoToThePrefsFolder) {
  const fs::path config = zorvtest::TestEnvironment::Root() / "config";
  const auto before = ReportsUnder(config).size();
  const auto crashed = RunHostCrashing(
      {"--settings=" + SettingsWithCrashFolder("no-crash-folder", "").string(), "console.run=fault.crashwithcontext"});
  ASSERT_EQ(crashed.ending, "signal 11") << crashed.output;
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
  EXPECT_EQ(crashed.ending, "signal 11");
  EXPECT_NE(crashed.output.find("zorvhost: crash reports cannot be written to " + (file / "crashes").string()),
            std::string::npos)
      << crashed.output;
}

}  // namespace
