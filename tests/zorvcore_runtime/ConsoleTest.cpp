/*
 * Checks the console from the text of a command line to the output of a command. Argument lines
 * are parsed into name and value pairs; the command registry maps a name to a function or a class,
 * which ExecuteCommand runs with the rest of the line and an output stream. Further tests cover
 * redirecting the debug stream and the test.list command, which exists only after the initializers
 * have run, as well as the rules by which a selection picks tests. The registry is shared by the
 * process, so tests that add commands take them out again.
 */
#include <zorvcore/Console.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utest/utest.h>
#include <zorvcore/Errors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Streams.h>

namespace {

using namespace zorvcore::console;
using zorvcore::UTF16String;
using zorvcore::UTF16StringOutputStream;

// A line and the complete map it must parse to; a surplus entry fails the comparison as much as a
// missing one.
struct ParseCase {
  std::u16string line;
  ArgumentMap expected;
};

TEST(ConsoleTest, ParsesNamesAndValues) {
  // Blanks, tabs and line ends separate arguments, and the first = splits name from value, so
  // k=v=w gives "v=w". Quotes keep blanks together, in a name as well as in a value. A backslash
  // escapes a quote or another backslash inside quotes, but is plain text outside them, as in the
  // path. A repeated name keeps its last value, and letter case is kept.
  const ParseCase cases[] = {
      {u"", {}},
      {u"   \t ", {}},
      {u"test.list", {{u"test.list", u""}}},
      {u"test.run=MyExpectedTest", {{u"test.run", u"MyExpectedTest"}}},
      {u"  test.run=a,b   test.list\r\n", {{u"test.run", u"a,b"}, {u"test.list", u""}}},
      {u"console.run=\"fault.exit 3\"", {{u"console.run", u"fault.exit 3"}}},
      {u"a=\"say \\\"hi\\\" \\\\ now\"", {{u"a", u"say \"hi\" \\ now"}}},
      {u"\"odd name\"=x", {{u"odd name", u"x"}}},
      {u"k=v=w", {{u"k", u"v=w"}}},
      {u"k= k2=", {{u"k", u""}, {u"k2", u""}}},
      {u"k=first k=second", {{u"k", u"second"}}},
      {u"path=C:\\dir\\file", {{u"path", u"C:\\dir\\file"}}},
      {u"Test.List", {{u"Test.List", u""}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(testCase.line));
    EXPECT_EQ(ParseArguments(testCase.line), testCase.expected);
  }
}

TEST(ConsoleTest, MalformedLinesRaise) {
  // Either a quote is never closed or a name is empty, be it missing before the = or written as
  // "". A good first argument does not save the line: "ok =" raises as a whole.
  for (const std::u16string line : {u"a=\"open", u"=value", u"ok \"\"", u"ok =", u"\"unterminated"}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(line));
    EXPECT_THROW(ParseArguments(line), zorvcore::zorv_exception);
  }
}

TEST(ConsoleTest, QuotedArgumentsSurviveJoiningAndSplitting) {
  // Picked for what quoting must carry through: a blank in a value, a bare name, quotes with a
  // backslash, and a value that needs no quoting.
  const std::vector<std::string> elements = {"console.run=fault.exit 3", "test.list", "x=\"quoted\" \\ back",
                                             "plain=value"};
  std::string line;
  for (const auto& element : elements) line += (line.empty() ? "" : " ") + QuoteArgument(element);
  const ArgumentMap parsed = ParseArguments(zorvcore::Std8ToUTF16String(line));
  // The = still separates name from value after quoting, so "console.run=fault.exit 3" comes back
  // as a pair and not as one long name.
  EXPECT_EQ(parsed, (ArgumentMap{{u"console.run", u"fault.exit 3"},
                                 {u"test.list", u""},
                                 {u"x", u"\"quoted\" \\ back"},
                                 {u"plain", u"value"}}));
  // The blanks inside quoted values do not split: four elements went in and four come out.
  EXPECT_EQ(SplitArguments(zorvcore::Std8ToUTF16String(line)).size(), elements.size());
}

class ConsoleCommandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Covers the names used by all tests of this fixture. Unregistering one that the current test
    // never added just returns false, so the list needs no bookkeeping; a test that registers a
    // new name must add it here.
    for (const auto& name : {u"zz.echo", u"zz.class", u"aa.first"}) CommandRegistry::UnregisterCommand(name);
  }
};

TEST_F(ConsoleCommandTest, ExecuteSplitsTheNameFromTheArgumentText) {
  UTF16String seen;
  // The function refers to a local of this test but stays registered until TearDown, after that
  // local is gone, so nothing may execute zz.echo in between.
  ASSERT_TRUE(CommandRegistry::RegisterCommandFunction(u"zz.echo", u"zz.echo - echoes",
                                                       [&seen](const UTF16String& arguments, auto& output) {
                                                         seen = arguments;
                                                         output << u"[" << arguments << u"]";
                                                         return 7;
                                                       }));
  // A taken name is refused and the first function stays in place, as the 7 and the bracketed
  // output below show.
  EXPECT_FALSE(CommandRegistry::RegisterCommandFunction(u"zz.echo", u"again", [](auto&, auto&) { return 0; }));
  UTF16StringOutputStream output;
  int result = 0;
  EXPECT_TRUE(ExecuteCommand(u"  zz.echo   two words ", output, &result));
  // Blanks before the name and between name and arguments are dropped, but the trailing one is
  // kept: the command gets its argument text unparsed.
  EXPECT_EQ(seen, u"two words ");
  EXPECT_EQ(result, 7);
  // The result pointer may be left out, and a command without arguments gets an empty text.
  EXPECT_TRUE(ExecuteCommand(u"zz.echo", output));
  EXPECT_EQ(seen, u"");
  EXPECT_EQ(output.str(), u"[two words ][]");
}

TEST_F(ConsoleCommandTest, UnknownCommandIsReported) {
  UTF16StringOutputStream output;
  int result = 0;
  EXPECT_FALSE(ExecuteCommand(u"zz.nothing here", output, &result));
  // The result is set even though nothing ran; it started at 0, so -1 must come from
  // ExecuteCommand.
  EXPECT_EQ(result, -1);
  // The report names the command alone, without the argument "here".
  EXPECT_EQ(output.str(), u"Unknown command: zz.nothing\n");
  EXPECT_FALSE(CommandRegistry::UnregisterCommand(u"zz.nothing"));
  // With a diagnostics stream the report goes there, and the output stays the command's own.
  UTF16StringOutputStream commandOutput;
  UTF16StringOutputStream diagnostics;
  EXPECT_FALSE(ExecuteCommand(u"zz.nothing", commandOutput, nullptr, &diagnostics));
  EXPECT_EQ(commandOutput.str(), u"");
  EXPECT_EQ(diagnostics.str(), u"Unknown command: zz.nothing\n");
}

// Writes its name and arguments and returns the length of the arguments as result code, so the
// test can check that all three arrive.
class CountingCommand : public Command {
 public:
  CountingCommand(const UTF16String& name, const UTF16String&) : mName(name) {}
  void Execute(const UTF16String& arguments, zorvcore::UTF16OutputStream& output) override {
    // The console's endl writes the line end and also flushes, which is the single flush the test
    // counts.
    output << mName << u":" << arguments << zorvcore::endl;
    SetResultCode(static_cast<std::int32_t>(arguments.size()));
  }

 private:
  UTF16String mName;
};

TEST_F(ConsoleCommandTest, CommandClassRunsOnAFreshObjectAndGivesItsResultCode) {
  ASSERT_TRUE(CommandRegistry::RegisterCommandClass<CountingCommand>(u"zz.class", u"zz.class - counts"));
  UTF16StringOutputStream output;
  int result = 0;
  ExecuteCommand(u"zz.class abcd", output, &result);
  // "abcd" has four characters.
  EXPECT_EQ(result, 4);
  EXPECT_EQ(output.str(), u"zz.class:abcd\n");
  EXPECT_EQ(output.FlushCount(), 1u);
}

TEST_F(ConsoleCommandTest, ListShowsHelpTextsOrderedByName) {
  CommandRegistry::RegisterCommandFunction(u"zz.echo", u"zz.echo - echoes", [](auto&, auto&) { return 0; });
  // Registered after zz.echo although it sorts before it, so the order of registration cannot pass
  // for the order by name. With an empty help text the list shows the bare name.
  CommandRegistry::RegisterCommandFunction(u"aa.first", u"", [](auto&, auto&) { return 0; });
  UTF16StringOutputStream output;
  ListCommands(output);
  const std::string text = output.Std8String();
  const auto first = text.find("aa.first\n");
  const auto echo = text.find("zz.echo - echoes\n");
  // A failed find gives npos, the largest value, so a missing zz.echo would pass the comparison
  // below if it were not ruled out first.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(echo, std::string::npos);
  EXPECT_LT(first, echo);
}

TEST(StreamsTest, RedirectedDebugStreamTakesEveryTextKindAndIsRestored) {
  using zorvcore::utility::streams::Debug;
  using zorvcore::utility::streams::ScRedirectStream;
  auto outer = std::make_shared<UTF16StringOutputStream>();
  auto inner = std::make_shared<UTF16StringOutputStream>();
  // Stays in force for the rest of the test, so the end of the inner redirect must lead back to
  // this stream and not to the one Debug had at the start.
  ScRedirectStream outerRedirect(Debug, outer);
  {
    ScRedirectStream innerRedirect(Debug, inner);
    // Mixes UTF-16, narrow text, a string, a number, a single character and a fraction. The bytes
    // c3 a9 are UTF-8 for U+00E9 and must arrive as that one character, not as two.
    Debug << u"utf16 " << "narrow " << std::string("\xc3\xa9 ") << 42 << ' ' << 1.5 << std::endl;
    Debug << zorvcore::UTF8String(reinterpret_cast<const unsigned char*>("u8"), 2) << std::flush;
  }
  Debug << "after";
  EXPECT_EQ(inner->str(), u"utf16 narrow \u00e9 42 1.5\nu8");
  // One flush from std::endl and one from std::flush.
  EXPECT_EQ(inner->FlushCount(), 2u);
  EXPECT_EQ(outer->str(), u"after");
}

TEST(UnitTestingConsoleTest, TestListCommandListsTheRegisteredTests) {
  zorvcore::config::RunInitializers();  // the unit-testing registrar registers its commands
  ASSERT_TRUE(CommandRegistry::IsCommandRegistered(u"test.list"));
  ASSERT_TRUE(CommandRegistry::IsCommandRegistered(u"test.run"));
  UTF16StringOutputStream output;
  // Starts at a value other than the expected 0, so the check shows that the command really set
  // it.
  int result = -1;
  EXPECT_TRUE(ExecuteCommand(u"test.list", output, &result));
  EXPECT_EQ(result, 0);
  std::string expected;
  for (const auto& name : utest::ListTests()) expected += name + "\n";
  EXPECT_EQ(output.Std8String(), expected);
  // Two empty lists would be equal as well; finding this test's own name rules that out.
  EXPECT_NE(expected.find("UnitTestingConsoleTest.TestListCommandListsTheRegisteredTests\n"), std::string::npos);
}

// The names a selection would run, read from this binary's own tests.
TEST(UnitTestingConsoleTest, MatchingTestsFollowsTheRunSelection) {
  // Both must spell the names of the two tests of this suite exactly; renaming either test means
  // changing it here too.
  const std::string self = "UnitTestingConsoleTest.MatchingTestsFollowsTheRunSelection";
  const std::string list = "UnitTestingConsoleTest.TestListCommandListsTheRegisteredTests";
  struct Case {
    std::string selection;
    bool matchesSelf;
    bool matchesList;
  };
  // Without wildcards a selection must be a whole test name or suite. With them, * stands for any
  // run of characters and ? for one. A colon separates alternatives, and what follows a minus is
  // taken out: "UnitTestingConsoleTest.*-*TestList*" first takes both tests, then drops the one
  // with TestList in its name.
  const Case cases[] = {
      {"all", true, true},
      {"", true, true},
      {"UnitTestingConsoleTest", true, true},  // a suite
      {self, true, false},                     // one test
      {"UnitTestingConsole", false, false},    // a prefix is no name
      {"TestingConsoleTest", false, false},    // nor a tail that is not a dotted part
      {"NoSuchTest", false, false},
      {"UnitTesting*.Matching*", true, false},
      {"UnitTestingConsoleTest.?atchingTestsFollowsTheRunSelection", true, false},
      {"UnitTestingConsoleTest.*-*TestList*", true, false},
      {"-UnitTestingConsoleTest.*", false, false},
      {"NoSuch:" + list, false, true},
  };
  const auto all = utest::ListTests();
  for (const auto& c : cases) {
    const auto matching = utest::MatchingTests(c.selection);
    const auto has = [&](const std::string& name) {
      return std::find(matching.begin(), matching.end(), name) != matching.end();
    };
    EXPECT_EQ(has(self), c.matchesSelf) << c.selection;
    EXPECT_EQ(has(list), c.matchesList) << c.selection;
    // The row checks look at two names only; here the complete list must come back, in the same
    // order.
    if (c.selection == "all") {
      EXPECT_EQ(matching, all);
    }
  }
  // "-X" runs everything but X.
  EXPECT_EQ(utest::MatchingTests("-UnitTestingConsoleTest.*").size(), all.size() - 2);
}

}  // namespace
