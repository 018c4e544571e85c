// The exit status of zorvhost tells a script what happened to its command line: 0 when everything it asked for
// was done, 1 when the line could not be parsed, named a self-test or console command that does not exist, or
// selected no self-test, 2 when the settings could not be used. Each case runs the built host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// A quick suite of the library's own self-tests.
const std::string kSuite = "zorvappsupport.analytics.SDMEvent";

struct HostRun {
  int status = -1;     // the exit status, or -1 when the host did not exit normally
  std::string output;  // stdout and stderr together
};

fs::path HostBinary() {
  const char* binDir = std::getenv("ZORV_TEST_BIN_DIR");
  return fs::path(binDir != nullptr ? binDir : ".") / "zorvhost";
}

HostRun RunHost(const std::vector<std::string>& arguments) {
  zorvtest::StartedHost host(arguments, zorvtest::TestEnvironment::Root() / "host.log");
  host.Wait(std::chrono::seconds(600));
  return {host.ExitStatus(), host.Output()};
}

// How many self-tests the host reports it ran ("self-tests: N ran"), or -1.
int SelfTestsRan(const std::string& output) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("self-tests: ([0-9]+) ran"))) return -1;
  return std::stoi(match[1]);
}

class HostExitStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostBinary())) GTEST_SKIP() << "zorvhost is not built: " << HostBinary();
  }
};

struct ExitCase {
  std::vector<std::string> arguments;
  int status;
  std::string output;  // regular expressions the output must hold, in order, parted by kThen
};

TEST_F(HostExitStatus, CommandLinesGiveTheirStatus) {
  const fs::path folder = zorvtest::TestEnvironment::Root() / "settings-folder";
  fs::create_directories(folder);
  const fs::path large = zorvtest::TestEnvironment::Root() / "large.settings";
  {
    std::ofstream file(large);
    const std::string comment = "# " + std::string(1022, 'x') + "\n";
    for (int i = 0; i <= 1024; ++i) file << comment;  // just over 1 MiB of well-formed lines
  }
  // Parts found one after the other: "(.|\n)*" between them recurses once per character in std::regex, and
  // the host's output (a line per component) overflows the stack.
  const std::string kThen = "\x1f";
  const auto SearchInOrder = [&kThen](const std::string& text, const std::string& pattern) {
    std::size_t from = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = pattern.find(kThen, start);
      std::smatch match;
      const std::string rest = text.substr(from);
      if (!std::regex_search(rest, match, std::regex(pattern.substr(start, end - start)))) return false;
      from += static_cast<std::size_t>(match.position(0) + match.length(0));
      if (end == std::string::npos) return true;
      start = end + kThen.size();
    }
  };
  const ExitCase cases[] = {
      {{}, 0, "app state 9 will-terminate-initializers"},
      {{"test.run=" + kSuite}, 0, "self-tests: [1-9][0-9]* ran, 0 failed"},
      {{"test.run=," + kSuite}, 0, "self-tests: [1-9]"},
      {{"test.list"}, 0, "Test list is available"},
      {{"console.run=test.list"}, 0, "Command completed"},
      {{"console.list"}, 0, "test\\.run"},
      // a leading empty item no longer stands for "all", and the name after it matches nothing
      {{"test.run=,NoSuch"}, 1, "no test matches \"NoSuch\""},
      {{"test.run=NoSuch"}, 1, "no test matches"},
      {{"test.run=" + kSuite + ",NoSuch"}, 1, "no test matches \"NoSuch\""},
      {{"test.run=all,NoSuch"}, 1, "no test matches \"NoSuch\""},
      // an element without an option name is refused before anything starts
      {{"test.run=" + kSuite, "=x"}, 1, "unknown option \"=x\""},
      {{"test.run=NoSuch", ""}, 1, "unknown option \"\""},
      // one element is one option, whatever it holds
      {{"console.run=fault.exit 3"}, 3, "Running Command: fault.exit 3"},
      {{"console.run=fault.hang -5"}, 1,
       "fault.hang: the seconds must be a whole number from 0 to 86400, not \"-5\"" + kThen + "app state 9"},
      {{"test.run="}, 1, "names no self-test"},
      {{"test.run=,"}, 1, "names no self-test"},
      {{"test.run= , ,"}, 1, "names no self-test"},
      {{"console.run=no.such.command"}, 1, "Unknown command: no.such.command"},
      {{"--settings=" + folder.string()}, 2, "is a folder"},
      {{"--settings=" + large.string()}, 2, "larger than 1 MiB"},
      {{"--settings=/dev/zero"}, 2, "larger than 1 MiB"},
      {{"--settings=" + (folder / "missing.settings").string()}, 2, "cannot read"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) line += " [" + argument + "]";
    const HostRun run = RunHost(c.arguments);
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.output;
    EXPECT_TRUE(SearchInOrder(run.output, c.output)) << line << " lacks " << c.output << "\n" << run.output;
  }
}

// "all" in any case and with blanks, given several times or after an empty item, runs each self-test once.
TEST_F(HostExitStatus, AllRunsEachSelfTestOnce) {
  const HostRun all = RunHost({"test.run=all"});
  ASSERT_EQ(all.status, 0) << all.output;
  const int count = SelfTestsRan(all.output);
  ASSERT_GT(count, 0) << all.output;
  for (const std::string& selection : std::vector<std::string>{",all", "all,all", " ALL , all", "all," + kSuite}) {
    const HostRun run = RunHost({"test.run=" + selection});
    EXPECT_EQ(run.status, 0) << selection << "\n" << run.output;
    EXPECT_EQ(SelfTestsRan(run.output), count) << selection;
  }
  const HostRun suite = RunHost({"test.run=" + kSuite});
  const HostRun twice = RunHost({"test.run=" + kSuite + "," + kSuite});
  EXPECT_GT(SelfTestsRan(suite.output), 0);
  EXPECT_LT(SelfTestsRan(suite.output), count);
  EXPECT_EQ(SelfTestsRan(twice.output), SelfTestsRan(suite.output));
}

}  // namespace
