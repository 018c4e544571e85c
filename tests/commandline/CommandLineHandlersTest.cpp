// The console and self-test options: which console commands they run, and in which form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Console.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Streams.h>

#include "zorvappsupport/commandline/CommandLineCommandHandler.h"
#include "zorvappsupport/commandline/CommandLineParser.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"
#include "zorvappsupport/commandline/CommandLineTestHandler.h"

namespace {

using namespace zorvappsupport::commandline;
using zorvcore::ImmutableString;
using zorvcore::UTF16String;
namespace console = zorvcore::console;

// Replaces console commands with recorders of "name arguments" for the life of the fixture.
class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* name : {u"test.run", u"test.list", u"probe"}) {
      console::CommandRegistry::UnregisterCommand(name);
      console::CommandRegistry::RegisterCommandFunction(
          name, u"",
          [this, name = UTF16String(name)](const UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
            ran.push_back(zorvcore::UTF16ToStd8String(arguments.empty() ? name : name + u" " + arguments));
            if (name == u"probe") output << u"probed: " << arguments << zorvcore::endl;
            return 0;
          });
    }
  }
  void TearDown() override {
    for (const char16_t* name : {u"test.run", u"test.list", u"probe"}) console::CommandRegistry::UnregisterCommand(name);
  }

  template <typename Handler>
  void Evaluate(const char* line) {
    CommandLineParser parser;
    parser.Parse(ImmutableString(line));
    Handler().EvaluateMatch(&parser);
  }

  std::vector<std::string> RunTests(const char* line) {
    ran.clear();
    CommandLineSingleton::GetInstance().SetCommandLineArguments(ImmutableString());  // clears the failure mark
    Evaluate<CommandLineTestHandler>(line);
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_TRUE(RunPendingTestAction());
    return ran;
  }

  std::vector<std::string> ran;
};

struct TestRunCase {
  const char* line;
  std::vector<std::string> commands;
  bool failed;  // a name matches no test of this binary, or the list names nothing
};

TEST_F(HandlersTest, TestRunValuesBecomeTestRunCommands) {
  const TestRunCase cases[] = {
      {"test.run=\" ALL \"", {"test.run"}, false},
      {"test.run=First,,Second", {"test.run First", "test.run Second"}, true},
      {"test.run=OnlyOne,", {"test.run OnlyOne"}, true},
      {"test.run=MyExpectedTest", {"test.run MyExpectedTest"}, true},
      {"test.run=HandlersTest", {"test.run HandlersTest"}, false},
      // empty items are skipped: a leading comma is no "all"
      {"test.run=,Named", {"test.run Named"}, true},
      {"test.run=,HandlersTest", {"test.run HandlersTest"}, false},
      // "all" runs each test once; a name beside it that matches tests adds nothing, one that matches none is
      // still handed to the console, which reports it
      {"test.run=,all", {"test.run"}, false},
      {"test.run=all,all", {"test.run"}, false},
      {"test.run=all,HandlersTest,HandlersTest", {"test.run"}, false},
      {"test.run=HandlersTest,HandlersTest", {"test.run HandlersTest"}, false},
      {"test.run=\" spaced , all \"", {"test.run spaced", "test.run"}, true},
      {"test.run=All,Named,all,Named", {"test.run", "test.run Named"}, true},
      // nothing named
      {"test.run=,", {}, true},
      {"test.run=\" , ,\"", {}, true},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(RunTests(testCase.line), testCase.commands) << testCase.line;
    EXPECT_EQ(CommandLineSingleton::GetInstance().HasFailed(), testCase.failed) << testCase.line;
  }
}

TEST_F(HandlersTest, EmptyTestRunFailsAndFallsThroughToTestList) {
  CommandLineSingleton::GetInstance().SetCommandLineArguments(ImmutableString());
  Evaluate<CommandLineTestHandler>("test.run= test.list");
  EXPECT_TRUE(CommandLineSingleton::GetInstance().HasFailed());
  zorvcore::debug::ScAssertCapture asserts;
  ran.clear();
  EXPECT_TRUE(RunPendingTestAction());
  EXPECT_EQ(ran, std::vector<std::string>{"test.list"});
}

// What the console options print: a command's own output and the command list on standard output (UTF16Out),
// the handler's and the console's diagnostics on the debug stream (standard error).
TEST_F(HandlersTest, CommandOutputGoesToStandardOutputAndDiagnosticsToTheDebugStream) {
  struct Case {
    const char* line;
    bool failed;
    std::string standardOutput;
    std::string debug;
  };
  const Case cases[] = {
      {"console.run=\"probe one two\" console.list", false, "probed: one two\n",
       "Running Command: probe one two\nCommand completed.\n"},
      {"console.run=no.such.command", true, "",
       "Running Command: no.such.command\nUnknown command: no.such.command\n"},
      {"console.list", false, "probe\ntest.list\ntest.run\n", ""},
  };
  auto& commandLine = CommandLineSingleton::GetInstance();
  for (const auto& c : cases) {
    auto standardOutput = std::make_shared<zorvcore::UTF16StringOutputStream>();
    auto debug = std::make_shared<zorvcore::UTF16StringOutputStream>();
    zorvcore::utility::streams::ScRedirectStream toOutput(zorvcore::utility::streams::UTF16Out, standardOutput);
    zorvcore::utility::streams::ScRedirectStream toDebug(zorvcore::utility::streams::Debug, debug);
    commandLine.SetCommandLineArguments(ImmutableString());
    Evaluate<CommandLineCommandHandler>(c.line);
    EXPECT_EQ(commandLine.HasFailed(), c.failed) << c.line;
    // Other suites of this binary may have registered commands of their own: only ours are compared.
    std::string listed = standardOutput->Std8String();
    if (std::string_view(c.line) == "console.list") {
      std::string ours;
      for (const char* name : {"probe\n", "test.list\n", "test.run\n"}) {
        if (listed.find(name) != std::string::npos) ours += name;
      }
      listed = ours;
    }
    EXPECT_EQ(listed, c.standardOutput) << c.line;
    EXPECT_EQ(debug->Std8String(), c.debug) << c.line;
  }
}

TEST_F(HandlersTest, RunActionReportsCompletionAsAssertion) {
  Evaluate<CommandLineTestHandler>("test.run=all");
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_TRUE(RunPendingTestAction());
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "false");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message), "Test execution is complete, results in debug output.");
}

TEST_F(HandlersTest, TestRunWinsOverTestListAndListRunsTheListCommand) {
  EXPECT_EQ(RunTests("test.run=A test.list"), std::vector<std::string>{"test.run A"});
  Evaluate<CommandLineTestHandler>("test.list");
  zorvcore::debug::ScAssertCapture asserts;
  ran.clear();
  EXPECT_TRUE(RunPendingTestAction());
  EXPECT_EQ(ran, std::vector<std::string>{"test.list"});
  EXPECT_TRUE(asserts.Contains("Test list is available in debug output."));
}

TEST_F(HandlersTest, WithoutTestOptionThePendingActionStays) {
  Evaluate<CommandLineTestHandler>("test.run=Kept");
  Evaluate<CommandLineTestHandler>("console.list");
  zorvcore::debug::ScAssertCapture asserts;
  ran.clear();
  RunPendingTestAction();
  EXPECT_EQ(ran, std::vector<std::string>{"test.run Kept"});
}

TEST_F(HandlersTest, ConsoleRunWinsOverConsoleList) {
  auto output = std::make_shared<zorvcore::UTF16StringOutputStream>();
  zorvcore::utility::streams::ScRedirectStream redirect(zorvcore::utility::streams::UTF16Out, output);
  zorvcore::utility::streams::ScRedirectStream quiet(zorvcore::utility::streams::Debug,
                                                     std::make_shared<zorvcore::UTF16StringOutputStream>());
  Evaluate<CommandLineCommandHandler>("console.run=\"probe one two\" console.list");
  EXPECT_EQ(ran, std::vector<std::string>{"probe one two"});
  EXPECT_EQ(output->Std8String(), "probed: one two\n");
}

TEST_F(HandlersTest, EmptyConsoleRunFallsThroughToConsoleList) {
  auto output = std::make_shared<zorvcore::UTF16StringOutputStream>();
  zorvcore::utility::streams::ScRedirectStream redirect(zorvcore::utility::streams::UTF16Out, output);
  Evaluate<CommandLineCommandHandler>("console.run=");
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(output->str().empty());
  Evaluate<CommandLineCommandHandler>("console.run= console.list");
  EXPECT_TRUE(ran.empty());
  EXPECT_NE(output->Std8String().find("probe"), std::string::npos);
}

}  // namespace
