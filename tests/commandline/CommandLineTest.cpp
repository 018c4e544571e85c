// The host's command line: how it is joined, parsed and dispatched to the handlers.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <zorvcore/Console.h>
#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/commandline/CommandLineParser.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"
#include "zorvappsupport/desktop/LibraryEntry.h"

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

// Whatever an element of the argument vector holds, it comes back from the library's entry as one option: the
// text up to its first "=" is the name, the rest the value.
TEST_F(CommandLineSingletonTest, EveryArgumentVectorElementStaysOneOption) {
  using Options = std::map<std::string, std::string>;
  struct Case {
    std::vector<const char*> elements;
    Options options;
  };
  const Case cases[] = {
      {{"console.run=fault.exit 3"}, {{"console.run", "fault.exit 3"}}},
      {{"console.run=fault.throw  two  blanks ", "test.list"},
       {{"console.run", "fault.throw  two  blanks "}, {"test.list", ""}}},
      {{"console.run=echo \"quoted\" text"}, {{"console.run", "echo \"quoted\" text"}}},
      {{"value=\"unterminated"}, {{"value", "\"unterminated"}}},
      {{"\"name\"=x"}, {{"\"name\"", "x"}}},
      {{"path=C:\\dir\\", "back\\slash"}, {{"path", "C:\\dir\\"}, {"back\\slash", ""}}},
      {{"equation=a=b=c", "console.run="}, {{"equation", "a=b=c"}, {"console.run", ""}}},
      {{"tab\tand\nline=v\tw"}, {{"tab\tand\nline", "v\tw"}}},
      {{"blank name=value"}, {{"blank name", "value"}}},
      {{"test.run=A,B", "console.list", "x="}, {{"test.run", "A,B"}, {"console.list", ""}, {"x", ""}}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"zorvhost"};
    argv.insert(argv.end(), c.elements.begin(), c.elements.end());
    zorvappsupport_SetCommandLineArguments(static_cast<int>(argv.size()), argv.data());
    Options parsed;
    for (const auto& [name, value] :
         zorvcore::console::ParseArguments(commandLine.GetCommandLineArguments().ToUTF16String())) {
      parsed.emplace(zorvcore::UTF16ToStd8String(name), zorvcore::UTF16ToStd8String(value));
    }
    EXPECT_EQ(parsed, c.options) << c.elements.front();
  }
}

// An empty element is an option without a name, which no parser takes: the line fails as "=x" does.
TEST_F(CommandLineSingletonTest, AnEmptyArgumentVectorElementFailsTheLine) {
  for (const auto& element : {"", "=x"}) {
    const char* argv[] = {"zorvhost", "test.list", element};
    zorvappsupport_SetCommandLineArguments(3, argv);
    commandLine.RegisterCommand(new RecordingHandler(seen));
    EXPECT_THROW(commandLine.ProcessCommandLine(), std::runtime_error) << "[" << element << "]";
    commandLine.ClearCommands();
  }
  EXPECT_TRUE(seen.empty());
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
