// The host's command line: how it is joined, parsed and dispatched to the handlers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/commandline/CommandLineParser.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"

namespace {

using zorvappsupport::commandline::CommandLineParser;
using zorvappsupport::commandline::CommandLineSingleton;
using zorvappsupport::commandline::ICommandLineHandler;
using zorvappsupport::commandline::ICommandLineState;
using zorvcore::ImmutableString;

// Records the value of "option" (or "-" when absent) each time it is evaluated.
class RecordingHandler : public ICommandLineHandler {
 public:
  explicit RecordingHandler(std::vector<std::string>& seen) : mSeen(seen) {}
  void EvaluateMatch(const ICommandLineState* state) override {
    const ImmutableString option("option");
    mSeen.push_back(state->KeyExists(option) ? state->GetValueForArgument(option).ToStdString() : "-");
  }

 private:
  std::vector<std::string>& mSeen;
};

class CommandLineSingletonTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    auto& commandLine = CommandLineSingleton::GetInstance();
    commandLine.ClearCommands();
    commandLine.SetHighPriorityHandler({});
    commandLine.SetCommandLineArguments(ImmutableString());
  }
  CommandLineSingleton& commandLine = CommandLineSingleton::GetInstance();
  std::vector<std::string> seen;
};

TEST(CommandLineParserTest, FindsOptionsWithAndWithoutValues) {
  CommandLineParser parser;
  parser.Parse(ImmutableString("test.list test.run=MyExpectedTest"));
  EXPECT_FALSE(parser.KeyExists(ImmutableString("MissingKey")));
  EXPECT_TRUE(parser.KeyExists(ImmutableString("test.list")));
  EXPECT_TRUE(parser.GetValueForArgument(ImmutableString("test.list")).empty());
  EXPECT_EQ(parser.GetValueForArgument(ImmutableString("test.run")).ToStdString(), "MyExpectedTest");
}

TEST(CommandLineParserTest, ComparesNamesCaseSensitively) {
  CommandLineParser parser;
  parser.Parse(ImmutableString("test.list"));
  EXPECT_FALSE(parser.KeyExists(ImmutableString("Test.list")));
}

TEST(CommandLineParserTest, AbsentNameRaisesOutOfRange) {
  CommandLineParser parser;
  parser.Parse(ImmutableString("test.list"));
  EXPECT_THROW(parser.GetValueForArgument(ImmutableString("MissingKey")), std::out_of_range);
}

TEST(CommandLineParserTest, UnparsableLineRaisesItsOwnError) {
  CommandLineParser parser;
  try {
    parser.Parse(ImmutableString("console.run=\"unterminated"));
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to parse command line arguments");
  }
}

TEST_F(CommandLineSingletonTest, ArgumentVectorOfOnlyTheProgramLeavesArgumentsEmpty) {
  const char* argv[] = {"zorvhost"};
  commandLine.SetCommandLineArguments(1, argv);
  EXPECT_TRUE(commandLine.GetCommandLineArguments().empty());
  commandLine.RegisterCommand(new RecordingHandler(seen));
  EXPECT_TRUE(commandLine.ProcessCommandLine());
  EXPECT_TRUE(seen.empty());
}

TEST_F(CommandLineSingletonTest, EachArgumentVectorElementIsAnOption) {
  const char* argv[] = {"zorvhost", "option=one", "test.list"};
  commandLine.SetCommandLineArguments(3, argv);
  CommandLineParser parser;
  parser.Parse(commandLine.GetCommandLineArguments());
  EXPECT_EQ(parser.GetValueForArgument(ImmutableString("option")).ToStdString(), "one");
  EXPECT_TRUE(parser.KeyExists(ImmutableString("test.list")));
}

TEST_F(CommandLineSingletonTest, HandlersSeeTheSameStateInRegistrationOrderEveryTime) {
  commandLine.SetCommandLineArguments(ImmutableString("option=value"));
  commandLine.RegisterCommand(new RecordingHandler(seen));
  commandLine.RegisterCommand(new RecordingHandler(seen));
  EXPECT_TRUE(commandLine.ProcessCommandLine());
  EXPECT_TRUE(commandLine.ProcessCommandLine());
  EXPECT_EQ(seen, (std::vector<std::string>{"value", "value", "value", "value"}));
}

TEST_F(CommandLineSingletonTest, HighPriorityHandlerDecidesWhetherHandlersRun) {
  commandLine.SetCommandLineArguments(ImmutableString("option=value"));
  commandLine.RegisterCommand(new RecordingHandler(seen));
  int asked = 0;
  commandLine.SetHighPriorityHandler([&] { return ++asked == 1; });
  EXPECT_TRUE(commandLine.ProcessCommandLine());  // answered true: nothing runs
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(commandLine.ProcessCommandLine());  // answered false: processing goes on
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CommandLineSingletonTest, ParseFailureLeavesBeforeAnyHandler) {
  commandLine.SetCommandLineArguments(ImmutableString("=value"));
  commandLine.RegisterCommand(new RecordingHandler(seen));
  EXPECT_THROW(commandLine.ProcessCommandLine(), std::runtime_error);
  EXPECT_TRUE(seen.empty());
}

TEST_F(CommandLineSingletonTest, ClearCommandsStartsANewList) {
  commandLine.SetCommandLineArguments(ImmutableString("option=x"));
  commandLine.RegisterCommand(new RecordingHandler(seen));
  commandLine.ClearCommands();
  EXPECT_TRUE(commandLine.ProcessCommandLine());
  EXPECT_TRUE(seen.empty());
  commandLine.RegisterCommand(new RecordingHandler(seen));
  commandLine.ProcessCommandLine();
  EXPECT_EQ(seen, std::vector<std::string>{"x"});
}

}  // namespace
