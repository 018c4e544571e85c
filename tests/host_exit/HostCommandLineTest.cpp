// zorvhost's command line as a user meets it: --help, options it refuses before anything starts, numbers out
// of range, and which of its two output streams carries what.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostRun.h"

namespace {

using zorvtest::HostRun;
using zorvtest::RunHost;

// The help option is tried alone, between other options and after a bad one. It wins each time:
// "--run=-1" comes first in the third list, yet the run must end with status 0 and print no error.
TEST(HostCommandLine, HelpPrintsTheUsageAndStartsNothing) {
  for (const char* help : {"--help", "-h"}) {
    // The first list spells out its type because the element type is deduced from it; the plain
    // braces after it then convert to the same type.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{help}, {"console.list", help, "--run=5"}, {"--run=-1", help}}) {
      const HostRun run = RunHost(arguments);
      EXPECT_EQ(run.status, 0) << help;
      // rfind with position 0 can match only at the very start, so output printed ahead of the
      // usage fails here.
      EXPECT_EQ(run.out.rfind("Usage: zorvhost [OPTION]...\n", 0), 0u) << run.out;
      for (const char* option : {"--settings=FILE", "--script=FILE", "--run=SECONDS", "-h, --help", "test.run=",
                                 "test.list", "console.run=COMMAND", "console.list", "Exit status:"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
      }
      for (const char* started : {"zorvhost: loaded", "app state", "static objects destroyed"}) {
        EXPECT_EQ(run.out.find(started), std::string::npos) << started;
      }
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(HostCommandLine, RefusedOptionsNameThemselvesAndStartNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Shared tail of the range errors. Each case puts the option in front just as it was typed, so
  // "--run= 5" keeps its blank in the expected message.
  const std::string kSeconds = ": the seconds must be a whole number from 0 to 86400\n";
  // The number cases each rule out a different lenient parse: 99999999999999999999 does not fit in
  // 64 bits, 86401 is one past the limit, and " 5" has a leading blank that strtol would skip.
  const Case cases[] = {
      {{"consol.list"}, "zorvhost: unknown option \"consol.list\" (zorvhost --help lists the options)\n"},
      {{"test.list", "--verbose"}, "zorvhost: unknown option \"--verbose\" (zorvhost --help lists the options)\n"},
      {{"console.run=fault.exit 1", "console.run=fault.exit 2"},
       "zorvhost: option console.run is given twice; only one could act\n"},
      {{"test.run=A", "test.run=B"}, "zorvhost: option test.run is given twice; only one could act\n"},
      {{"--script=a.js", "--script=b.js"}, "zorvhost: option --script is given twice; only one could act\n"},
      {{"--run"}, "zorvhost: option --run needs a value: --run=SECONDS\n"},
      {{"--settings="}, "zorvhost: option --settings needs a value: --settings=FILE\n"},
      {{"--run=-5"}, "zorvhost: --run=-5" + kSeconds},
      {{"--run=99999999999999999999"}, "zorvhost: --run=99999999999999999999" + kSeconds},
      {{"--run=86401"}, "zorvhost: --run=86401" + kSeconds},
      {{"--run=1.5"}, "zorvhost: --run=1.5" + kSeconds},
      {{"--run= 5"}, "zorvhost: --run= 5" + kSeconds},
  };
  for (const auto& c : cases) {
    const HostRun run = RunHost(c.arguments);
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.err, c.error);
    // Empty standard output shows that a valid option beside the refused one was not carried out
    // either, such as test.list before --verbose.
    EXPECT_EQ(run.out, "") << c.error;
  }
}

// Passes the lower bound, 0, along with a command: the session must still run through to its last
// app state.
TEST(HostCommandLine, AWholeNumberOfSecondsUpToADayIsTaken) {
  const HostRun run = RunHost({"--run=0", "console.list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("app state 9 will-terminate-initializers"), std::string::npos) << run.out;
}

// `zorvhost console.list | grep fault` finds the commands: what a command or a list prints is on standard
// output, while the host's diagnostics ("Running Command", "Unknown command") are on standard error.
TEST(HostCommandLine, CommandOutputIsOnStandardOutputAndDiagnosticsOnStandardError) {
  const HostRun list = RunHost({"console.list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The leading newline ties each name to the start of a line, so a mention inside another
  // command's description does not count.
  for (const char* line : {"\nfault.abort - Calls std::abort()", "\nsdm.dumpanalytics - ", "\ntest.run"}) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
    EXPECT_EQ(list.err.find(line), std::string::npos) << line;
  }

  const HostRun raise = RunHost({"console.run=fault.raise"});
  EXPECT_EQ(raise.status, 0) << raise.err;
  EXPECT_NE(raise.out.find("Usage:\t(thread.)fault.raise <signal>\n"), std::string::npos) << raise.out;
  // The two lines are adjacent here although the usage is printed between them, because the usage
  // goes to the other stream.
  EXPECT_NE(raise.err.find("Running Command: fault.raise\nCommand completed.\n"), std::string::npos) << raise.err;
  EXPECT_EQ(raise.out.find("Running Command"), std::string::npos);

  const HostRun unknown = RunHost({"console.run=no.such.command now"});
  EXPECT_EQ(unknown.status, 1);
  // The first line echoes the whole command, "now" included, while the second names only the word
  // that was looked up.
  EXPECT_NE(unknown.err.find("Running Command: no.such.command now\nUnknown command: no.such.command\n"),
            std::string::npos)
      << unknown.err;
  EXPECT_EQ(unknown.err.find("Command completed."), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out.find("Command completed."), std::string::npos) << unknown.out;
  EXPECT_EQ(unknown.out.find("Unknown command"), std::string::npos) << unknown.out;
}

}  // namespace
