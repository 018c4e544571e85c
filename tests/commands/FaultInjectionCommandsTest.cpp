// The fault-injection commands: their argument functions, and what each process-ending command does to a child.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <boost/function/function_base.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>
#include <zorvcore/Console.h>
#include <zorvcore/CrashHandler.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/ErrorManager.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Trace.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trail.h>
#include <zorvcore/Streams.h>

#include "ChildProcess.h"
#include "CrashChild.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/commands/ConsoleCommands.h"
#include "zorvappsupport/commands/FaultInjectionCommands.h"

namespace zorvappsupport::commands {
namespace {

TEST(FaultArguments, WordsAreFoundWithAsciiLettersFolded) {
  struct Case {
    const char16_t* arguments;
    const char16_t* word;
    bool contains;
    bool startsWith;
  };
  // Both sides fold, so "race on" starts with "RACE", but É and é stay different. A match needs no
  // word boundary: "superextra" contains "extra". A blank inside the word counts, so "read" does
  // not contain "read ". An empty word is contained in empty arguments yet does not start them.
  const std::vector<Case> cases = {
      {u"extra", u"extra", true, true},
      {u"EXTRA", u"extra", true, true},
      {u"always Extra", u"extra", true, false},
      {u"superextra", u"extra", true, false},
      {u" extra", u"extra", true, false},
      {u"ext", u"extra", false, false},
      {u"", u"extra", false, false},
      {u"", u"", true, false},
      {u"race on", u"RACE", true, true},
      {u"\u00c9t\u00e9", u"\u00e9t\u00e9", false, false},  // only A-Z fold
      {u"read ", u"read ", true, true},
      {u"read", u"read ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.arguments) + " / " + zorvcore::UTF16ToStd8String(c.word));
    EXPECT_EQ(ArgumentContains(c.arguments, c.word), c.contains);
    EXPECT_EQ(ArgumentStartsWith(c.arguments, c.word), c.startsWith);
  }
}

TEST(FaultArguments, NumbersAreReadFromTheStartOrAfterTheFirstBlank) {
  struct Case {
    const char16_t* text;
    std::int32_t integer;
    std::int32_t afterBlank;
  };
  // Leading white space and one sign are accepted, and reading stops at the first character that
  // is no digit; with no digits or a value outside 32 bits the result is 0, not a clamped limit.
  // The second reader starts after the first blank, or at the start if there is none: "a 7 8"
  // gives 7, "- 5" gives 5, and "7 " gives 0 because nothing follows its blank.
  const std::vector<Case> cases = {
      {u"3", 3, 3},
      {u"x 3", 0, 3},
      {u"3 4", 3, 4},
      {u"a 7 8", 0, 7},
      {u"", 0, 0},
      {u"abc", 0, 0},
      {u"  -12x", -12, -12},
      {u"+5", 5, 5},
      {u"- 5", 0, 5},
      {u"\t9", 9, 9},
      {u"2147483647", std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
      {u"-2147483648", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
      {u"2147483648", 0, 0},
      {u"99999999999999999999", 0, 0},
      {u"7 ", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.text));
    EXPECT_EQ(ReadInteger(c.text), c.integer);
    EXPECT_EQ(ReadIntegerAfterBlank(c.text), c.afterBlank);
  }
}

class FaultCommands : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a console without
  // the commands. Forked children inherit the registration.
  void SetUp() override { ASSERT_TRUE(RegisterConsoleCommands()); }
  void TearDown() override { UnregisterConsoleCommands(); }

  // Goes through the console's lookup by name, so a command that isn't registered fails the
  // expectation. When a command throws, the exception passes through and its output is lost; tests
  // of throwing commands call ExecuteCommand themselves.
  static std::string Run(const char16_t* commandLine) {
    zorvcore::UTF16StringOutputStream output;
    EXPECT_TRUE(zorvcore::console::ExecuteCommand(commandLine, output));
    return output.Std8String();
  }
};

const std::string kRaiseUsage =
    "Usage:\t(thread.)fault.raise <signal>\n"
    "\t 2) SIGINT    4) SIGILL      6) SIGABRT_COMPAT\n"
    "\t 8) SIGFPE   11) SIGSEGV    15) SIGTERM\n"
    "\t21) SIGBREAK 22) SIGABRT\n";

TEST_F(FaultCommands, RaiseWithoutASignalPrintsItsUsage) {
  for (const char16_t* commandLine : {u"fault.raise", u"fault.raise 0", u"fault.raise abc", u"fault.raise x 0"}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(commandLine));
    EXPECT_EQ(Run(commandLine), kRaiseUsage);
  }
}

TEST_F(FaultCommands, RaiseOfASignalTheSystemRefusesPrintsTheResult) {
  // 99 lies above Linux's highest signal number, 64, so raising it fails with -1 and the test
  // process can run the command itself without a child.
  EXPECT_EQ(Run(u"fault.raise 99"), "-1\r\n");
}

// How a child that ran one command ended, whether its exit functions ran and what it wrote to stderr.
struct Ending {
  bool signaled = false;
  int code = 0;  // exit status or signal
  // Ending by a signal or by _exit skips the atexit functions, so this tells exit() apart from
  // other ways out even when the status is the same, as with "fault.exit 7" and "fault.exit2 7".
  bool exitFunctionsRan = false;
  std::string errors;
};

// A global because atexit takes a plain function without arguments, and a lambda converted to one
// can't capture the descriptor. Set only in the child.
int sExitFunctionPipe = -1;

// Reads until end of file or an error and then closes the descriptor, which the caller must not
// use again. On a pipe the end comes only when every copy of the write end is closed, including
// the caller's own.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Forks a child for one command and gathers what it leaves in two pipes: a "D" from an exit
// function in one, stderr in the other. Signals and exits thus happen to the child, while the
// parent reads both pipes to their end and then collects the status.
Ending RunInChild(const char16_t* commandLine) {
  int exitPipe[2];
  int errorPipe[2];
  EXPECT_EQ(::pipe(exitPipe), 0);
  EXPECT_EQ(::pipe(errorPipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(exitPipe[0]);
    ::close(errorPipe[0]);
    ::dup2(errorPipe[1], STDERR_FILENO);
    sExitFunctionPipe = exitPipe[1];
    std::signal(SIGSEGV, SIG_DFL);  // the crash ends the child, not the sanitizer's report
    std::atexit([] { (void)!::write(sExitFunctionPipe, "D", 1); });
    zorvcore::UTF16StringOutputStream output;
    // A command that returns leads to status 99, through _exit, so the exit functions stay silent
    // and the case can expect no "D".
    zorvcore::console::ExecuteCommand(commandLine, output);
    ::_exit(99);  // the command returned
  }
  ::close(exitPipe[1]);
  ::close(errorPipe[1]);
  Ending ending;
  // The parent's write ends had to be closed first, or this read would wait for an end of file
  // that never comes. The child's copies close at the latest when it dies.
  ending.exitFunctionsRan = ReadAll(exitPipe[0]) == "D";
  ending.errors = ReadAll(errorPipe[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  ending.signaled = WIFSIGNALED(status);
  // WTERMSIG means something only for a signaled child and WEXITSTATUS only for one that exited.
  // waitpid is called without WUNTRACED, so a stopped child isn't reported and these two cases are
  // all there are.
  ending.code = ending.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  return ending;
}

TEST_F(FaultCommands, ProcessEndingCommands) {
  struct Case {
    const char16_t* commandLine;
    bool signaled;
    int code;
    bool exitFunctionsRun;
  };
  // The exit status is the number after the first blank if there is one: "7 8" gives 8 and "a 7"
  // gives 7. Of the three exit commands only fault.exit runs the exit functions. For fault.crash,
  // "catch" or "always" alone still ends in SIGSEGV; both words together, whatever their case, are
  // needed for it to return.
  const std::vector<Case> cases = {
      {u"fault.abort", true, SIGABRT, false},
      {u"fault.terminate", true, SIGABRT, false},
      {u"fault.exit", false, 0, true},
      {u"fault.exit 7", false, 7, true},
      {u"fault.exit a 7", false, 7, true},
      {u"fault.exit 7 8", false, 8, true},
      {u"fault.exit2 7", false, 7, false},
      {u"fault.exit3 7", false, 7, false},
      {u"fault.raise 15", true, SIGTERM, false},
      {u"fault.fastfail 5", true, SIGABRT, false},
      {u"fault.crash", true, SIGSEGV, false},
      {u"fault.crash finally", true, SIGSEGV, false},
      {u"fault.crash Catch", true, SIGSEGV, false},
      {u"fault.crash always", true, SIGSEGV, false},
      {u"fault.crash RACE to the end", true, SIGSEGV, false},
      {u"fault.crash not race", true, SIGSEGV, false},
      {u"fault.crash CATCH ALWAYS", false, 99, false},  // guarded: the command returns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    const Ending ending = RunInChild(c.commandLine);
    EXPECT_EQ(ending.signaled, c.signaled);
    EXPECT_EQ(ending.code, c.code);
    EXPECT_EQ(ending.exitFunctionsRan, c.exitFunctionsRun);
  }
}

TEST_F(FaultCommands, TheGuardedCrashIsReportedAtItsSiteAndReturns) {
  const std::string answer = zorvtest::RunInChild([] {
    zorvcore::debug::ScAssertCapture captured;
    const std::string output = Run(u"fault.crash always CATCH");
    const auto report = captured.Last();
    if (captured.Count() != 1 || !report) return "reports: " + std::to_string(captured.Count());
    std::ostringstream text;
    // Parts that depend on the build are reduced: the path to its file name and the line number to
    // whether it is above 0, which prints as 1. The brackets make the empty output visible.
    text << "[" << output << "] " << std::filesystem::path(report->file).filename().string() << " "
         << report->function << " " << report->condition << " " << (report->line > 0);
    return text.str();
  });
  EXPECT_EQ(answer,
            "[] FaultInjectionCommands.cpp zorvappsupport::commands::Crash::ExecuteCatchAlways machine exception "
            "0xc0000005 caught 1");
}

// A crash command run in a child with the platform's crash handler installed.
zorvtest::CrashEnding CrashReportOf(const char16_t* commandLine, const std::function<void()>& before = {}) {
  // The callback runs in the child, and "before" runs ahead of the command on the same thread, so
  // that state kept per thread, such as crash contexts, is in place when the command starts.
  return zorvtest::RunCrashingChild(zorvtest::TestEnvironment::Root() / "crash-reports", [&] {
    if (before) before();
    zorvcore::UTF16StringOutputStream output;
    zorvcore::console::ExecuteCommand(commandLine, output);
  });
}

std::vector<std::vector<std::string>> ContextsOf(const zorvtest::CrashEnding& ending) {
  std::vector<std::vector<std::string>> contexts;
  // The report numbers its contexts from 1; the first number with no lines ends the search. With
  // two contexts, n = 3 comes back empty and contexts[0] holds "context 1:", the innermost. A
  // report without contexts yields an empty vector.
  for (int n = 1;; ++n) {
    auto section = zorvtest::ReportSection(ending.reportLines, "context " + std::to_string(n) + ":");
    if (section.empty()) return contexts;
    contexts.push_back(std::move(section));
  }
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(FaultCommands, CrashWithContextReportsItsContextsInnermostFirst) {
  const std::string site = "  debug.source.function: zorvappsupport::commands::CrashWithContext::";
  // The parameter b is the inner context with scope 2 and a the outer one with scope 1. Both must
  // name the site Execute and the same message, level and category.
  const auto expectOuterTwo = [&](const std::vector<std::string>& b, const std::vector<std::string>& a) {
    for (const auto* context : {&a, &b}) {
      EXPECT_TRUE(HasLine(*context, site + "Execute"));
      EXPECT_TRUE(HasLine(*context, "  debug.message: Crashed with context"));
      EXPECT_TRUE(HasLine(*context, "  level: error"));
      EXPECT_TRUE(HasLine(*context, "  category: crash"));
      EXPECT_TRUE(HasLine(*context, "  debug.threadName: " + zorvcore::threads::GetCurrentThreadName()));
    }
    EXPECT_TRUE(HasLine(b, "  scope: 2"));
    EXPECT_TRUE(HasLine(b, "  helpfulValue: true"));
    EXPECT_TRUE(HasLine(b, "  extra: extra, read all about it"));
    EXPECT_TRUE(HasLine(a, "  scope: 1"));
    EXPECT_TRUE(HasLine(a, "  helpfulValue: false"));
    EXPECT_TRUE(HasLine(a, "  moreInfo: all the info"));
  };
  {
    SCOPED_TRACE("plain");
    const auto ending = CrashReportOf(u"fault.crashwithcontext");
    EXPECT_EQ(ending.code, SIGSEGV);
    const auto contexts = ContextsOf(ending);
    ASSERT_EQ(contexts.size(), 2u) << ending.report;
    expectOuterTwo(contexts[0], contexts[1]);
  }
  {
    SCOPED_TRACE("recursive");
    const auto ending = CrashReportOf(u"fault.crashwithcontext Recursive");
    EXPECT_TRUE(ending.signaled);
    EXPECT_EQ(ending.code, SIGSEGV);
    EXPECT_EQ(ending.filesInFolder, 1u);
    const auto contexts = ContextsOf(ending);
    // Five recursive contexts on top of the two outer ones. The number counts down on the way in,
    // so the innermost, contexts[0], says 1 and contexts[4] says 5; contexts[5] and contexts[6]
    // are the pair that the plain form leaves.
    ASSERT_EQ(contexts.size(), 7u) << ending.report;
    for (int depth = 1; depth <= 5; ++depth) {
      const auto& context = contexts[static_cast<std::size_t>(depth - 1)];
      EXPECT_TRUE(HasLine(context, "  inNumRecursions: " + std::to_string(depth))) << depth;
      EXPECT_TRUE(HasLine(context, "  Testing recursion: true"));
      EXPECT_TRUE(HasLine(context, site + "ExecuteRecursive"));
      EXPECT_TRUE(HasLine(context, "  debug.message: Crashed with context"));
      const auto file = std::find_if(context.begin(), context.end(), [](const std::string& line) {
        return line.rfind("  debug.source.file: ", 0) == 0;
      });
      ASSERT_NE(file, context.end());
      EXPECT_TRUE(file->ends_with("FaultInjectionCommands.cpp")) << *file;
    }
    expectOuterTwo(contexts[5], contexts[6]);
  }
}

TEST_F(FaultCommands, CrashWithContextSkipPushesAndPopsBothAndReturns) {
  for (const char16_t* commandLine : {u"fault.crashwithcontext skip", u"fault.crashwithcontext recursive SKIP"}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(commandLine));
    // A context of the caller's own stays the only one: the command popped no more than it pushed.
    const auto ending = CrashReportOf(commandLine, [] {
      zorvcore::debug::detail::PushCrashContextForCurrentThread(
          [](zorvcore::utility::Dictionary& context) { context.Set("owner", "the caller"); });
    });
    ASSERT_FALSE(ending.signaled);
    EXPECT_EQ(ending.code, 0);
    EXPECT_EQ(ending.filesInFolder, 0u);
  }
  // The check above can't see what became of the caller's context, so here the skipping command
  // runs first and a real crash then writes the report. That report must hold exactly one context
  // with its one line.
  const auto ending = CrashReportOf(u"fault.crash", [] {
    zorvcore::debug::detail::PushCrashContextForCurrentThread(
        [](zorvcore::utility::Dictionary& context) { context.Set("owner", "the caller"); });
    zorvcore::UTF16StringOutputStream output;
    zorvcore::console::ExecuteCommand(u"fault.crashwithcontext skip", output);
    // A wrong depth ends the child with status 4 before the crash, so the failure shows as code 4
    // where SIGSEGV (11) is expected.
    if (zorvcore::debug::detail::CrashContextDepthForCurrentThread() != 1) std::_Exit(4);
  });
  EXPECT_EQ(ending.code, SIGSEGV);
  EXPECT_EQ(ContextsOf(ending), (std::vector<std::vector<std::string>>{{"  owner: the caller"}}));
}

TEST_F(FaultCommands, CrashWithAttributionBlamesTheNamedThreadByItsFullName) {
  const auto ending = CrashReportOf(u"fault.crashwithattribution");
  EXPECT_TRUE(ending.signaled);
  EXPECT_EQ(ending.code, SIGSEGV);
  ASSERT_GE(ending.reportLines.size(), 2u);
  EXPECT_EQ(ending.reportLines[1], "thread: CrashAttributionTest");  // 20 characters, not the kernel's 15
  EXPECT_TRUE(ContextsOf(ending).empty());                              // the named thread carries none
  const auto trail = zorvtest::ReportSection(ending.reportLines, "trail:");
  ASSERT_FALSE(trail.empty()) << ending.report;
  EXPECT_TRUE(trail.back().ends_with(" error crashattribution: Successfully confirmed crashing thread name"))
      << trail.back();
}

TEST_F(FaultCommands, TheCrashRaceLeavesOneReport) {
  const auto ending = CrashReportOf(u"fault.crash race");
  EXPECT_TRUE(ending.EndedBySignalWithOneReport(SIGSEGV)) << ending.code << "\n" << ending.report;
}

TEST_F(FaultCommands, FastFailWritesItsCodeLine) {
  struct Case {
    const char16_t* commandLine;
    const char* line;
  };
  // The code is printed as 32 bits in eight hex digits: -1 becomes 0xffffffff and 3054 becomes
  // 0x00000bee (11 * 256 + 238). Without a number it is 0. stderr is compared whole, so nothing
  // else may be written there.
  for (const Case& c : {Case{u"fault.fastfail 5", "fail-fast: code 0x00000005\n"},
                        Case{u"fault.fastfail -1", "fail-fast: code 0xffffffff\n"},
                        Case{u"fault.fastfail x 3054", "fail-fast: code 0x00000bee\n"},
                        Case{u"fault.fastfail", "fail-fast: code 0x00000000\n"}}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    const Ending ending = RunInChild(c.commandLine);
    EXPECT_TRUE(ending.signaled);
    EXPECT_EQ(ending.code, SIGABRT);
    EXPECT_EQ(ending.errors, c.line);
  }
}

// A saved stack line for a code address of this process, as the "module+0xoffset" form names it.
std::string SavedFrame(const void* address) {
  // dladdr finds the loaded module that holds the address. The offset is the address less the
  // module's load base, which makes the line independent of where it was loaded: base 0x5000 and
  // address 0x5a30 give "(name+0xa30)".
  Dl_info info{};
  EXPECT_NE(::dladdr(address, &info), 0);
  const std::string module = std::filesystem::path(info.dli_fname).filename().string();
  std::ostringstream line;
  line << "(" << module << "+0x" << std::hex
       << (reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase)) << ")";
  return line.str();
}

class Symbolicate : public FaultCommands {
 protected:
  std::string SymbolicateText(const std::string& text) {
    const auto path = mFolder / "stack.txt";
    // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of this
    // statement, so the file is complete before the command opens it.
    std::ofstream(path, std::ios::binary) << text;
    return Run((u"fault.symbolicate " + zorvcore::Std8ToUTF16String(path.string())).c_str());
  }
  void SetUp() override {
    FaultCommands::SetUp();
    std::filesystem::create_directories(mFolder);
  }
  const std::filesystem::path mFolder = zorvtest::TestEnvironment::Root() / "symbolicate";
};

TEST_F(Symbolicate, LinesBecomeFramesOfThisProcess) {
  // One address is a zorvcore function, the other is the place this test body returns to, in the
  // code that called it. Their expected text comes from the same process at run time, as load
  // addresses can differ between runs.
  const void* inLibrary = reinterpret_cast<const void*>(&zorvcore::debug::GetDefaultCallstackDepth);
  const void* inProgram = __builtin_return_address(0);
  const std::string library = zorvcore::debug::DefaultStringStackFrameDescription(inLibrary);
  const std::string program = zorvcore::debug::DefaultStringStackFrameDescription(inProgram);
  ASSERT_FALSE(library.empty());
  ASSERT_FALSE(program.empty());
  // A frame counts when its parenthesized part ends the line, apart from a comma or white space:
  // the comma of frame 0 and the blanks and "\r" of frame 1 are accepted, " trailing" is not. The
  // earlier "(old)" does no harm.
  const std::string text = "Stack:\n"
                           "  frame 0 at " + SavedFrame(inLibrary) + ",\n" +
                           "  frame 1 (old) at " + SavedFrame(inProgram) + "  \r\n" +
                           "  frame 2 (no-such-module.so+0x10)\n"
                           "(unterminated\n"
                           "  frame 3 " + SavedFrame(inLibrary) + " trailing\n";
  // Complaints come first, all together, and the frames follow in their own order, so the output
  // doesn't keep the order of the input. A module that isn't loaded still gives a frame, with its
  // bare offset.
  EXPECT_EQ(SymbolicateText(text), "Couldn't parse line: Stack:\n"
                                   "Couldn't parse line: (unterminated\n"
                                   "Couldn't parse line:   frame 3 " + SavedFrame(inLibrary) + " trailing\n" +
                                   library + "\n" + program + "\n??? <0x10>\n");
}

TEST_F(Symbolicate, AMegabyteLineIsMatchedWithoutRecursion) {
  // A matcher that recurses once per character, as std::regex implementations can, would run out
  // of stack on a million characters. The second line is the hard case for refusal: each of its
  // 1,048,576 parentheses could begin a frame and none does.
  const std::string longLine = std::string(1 << 20, 'x') + "(no-such-module.so+0x20)";
  const std::string openings(1 << 20, '(');
  EXPECT_EQ(SymbolicateText(longLine + "\n" + openings + "\n"),
            "Couldn't parse line: " + openings + "\n??? <0x20>\n");
}

TEST_F(Symbolicate, UsageMissingFileAndTooLargeFile) {
  EXPECT_EQ(Run(u"fault.symbolicate"),
            "No input file specified!\nUsage: fault.symbolicate <file path> - Symbolicates the deferred windows "
            "stack in the specified file\n");
  EXPECT_EQ(Run(u"fault.symbolicate /no/such/file.txt"), "");
  const auto large = mFolder / "large.txt";
  std::ofstream(large) << "(x+0x1)\n";
  // resize_file pads with zero bytes, so a file one byte over the limit needs no large write:
  // 16777216 + 1 is refused, and further down 16777216 itself is accepted.
  std::filesystem::resize_file(large, kMaxSymbolicateFileSize + 1);
  const std::string refused = Run((u"fault.symbolicate " + zorvcore::Std8ToUTF16String(large.string())).c_str());
  EXPECT_EQ(refused, "File too large to symbolicate (16777217 bytes, at most 16777216): " + large.string() + "\n");
  std::filesystem::resize_file(large, kMaxSymbolicateFileSize);
  const std::string accepted = Run((u"fault.symbolicate " + zorvcore::Std8ToUTF16String(large.string())).c_str());
  EXPECT_EQ(accepted.find("File too large"), std::string::npos);
  // The padding after the first line break forms a line of its own; complaints are printed ahead
  // of frames, so the frame of the first line is looked for at the end.
  EXPECT_TRUE(accepted.ends_with("??? <0x1>\n"));
}

TEST_F(FaultCommands, GenerateErrorEventLeavesDistinctErrorEntries) {
  namespace trovel = zorvcore::debug::trovel;
  struct Seen {
    std::mutex mutex;
    std::vector<zorvcore::utility::Dictionary> fake;
    int markers = 0;
  };
  // Shared with the receiver, which holds its own pointer, so a batch handed over late never
  // writes to a dead object. The receiver may run on another thread, hence the mutex.
  auto seen = std::make_shared<Seen>();
  const trovel::ScTrailConnection connection(trovel::ReceiverWithFunctionOnExecutor([seen](const trovel::TrailBatch& batch) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    for (const auto& entry : batch) {
      const auto category = entry.mData.Get(trovel::kCheckpointCategory);
      const std::string text = category ? std::string(zorvcore::AsStringView(category->AsUTF8String())) : "";
      if (text == "fake") seen->fake.push_back(entry.mData);
      if (text == trovel::kCheckpointCategory_Marker) ++seen->markers;
    }
  }));
  struct Case {
    const char16_t* commandLine;
    std::size_t entries;
  };
  // No number at all means one entry, while an unreadable or negative one means none.
  for (const Case& c : {Case{u"fault.generateerrorevent", 1}, Case{u"fault.generateerrorevent 5", 5},
                        Case{u"fault.generateerrorevent 0", 0}, Case{u"fault.generateerrorevent -3", 0},
                        Case{u"fault.generateerrorevent abc", 0}}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->fake.clear();
      seen->markers = 0;
    }
    EXPECT_EQ(Run(c.commandLine), "");
    trovel::TrailMarker("generateerrorevent-test-end");  // everything before it has been handed over with it
    // The lock is taken afresh for each look and dropped between them; held during the wait, it
    // would keep the receiver from ever counting the marker.
    ASSERT_TRUE(zorvtest::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(seen->mutex);
      return seen->markers > 0;
    }));
    std::lock_guard<std::mutex> lock(seen->mutex);
    ASSERT_EQ(seen->fake.size(), c.entries);
    std::set<std::string> hashes;
    for (const auto& entry : seen->fake) {
      EXPECT_EQ(entry.Get(trovel::kCheckpointLevel)->AsUTF8String(), zorvcore::Std8ToUTF8String("error"));
      EXPECT_EQ(entry.Get(zorvcore::debug::kDebugMessage)->AsUTF8String(),
                zorvcore::Std8ToUTF8String("Fake Error Event"));
      EXPECT_EQ(entry.Get(zorvcore::debug::kDebugSourceFunction)->AsUTF8String(),
                zorvcore::Std8ToUTF8String("zorvappsupport::commands::FakeTrovelError::ExecuteCommand"));
      const auto hash = entry.Get(zorvcore::debug::kDebugAssertHash);
      ASSERT_TRUE(hash && hash->GetGuid());
      hashes.insert(std::string(zorvcore::AsStringView(hash->AsUTF8String())));
    }
    // The set drops duplicates: five entries with one hash repeated would leave four, and the case
    // would fail.
    EXPECT_EQ(hashes.size(), c.entries);
  }
}

TEST_F(FaultCommands, NullRefThrowsTheNullReferenceErrorOutOfTheCommand) {
  zorvcore::UTF16StringOutputStream output;
  try {
    zorvcore::console::ExecuteCommand(u"fault.nullref anything", output);
    ADD_FAILURE() << "nothing thrown";
  } catch (const zorvcore::null_pointer_exception& error) {
    EXPECT_EQ(error.GetTypeName(), "zorvcore::classref::UnknownBase");
  }
}

// How long a child running the command took: still running after half a second, and ended within four seconds.
struct Duration {
  bool runningAfterHalfASecond = false;
  bool endedWithinFourSeconds = false;
  bool operator==(const Duration&) const = default;
};

Duration ObserveHang(const char16_t* commandLine) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    zorvcore::UTF16StringOutputStream output;
    zorvcore::console::ExecuteCommand(commandLine, output);
    ::_exit(0);
  }
  Duration duration;
  int status = 0;
  // The half second leaves time for a command that returns at once and is short against the two
  // seconds of the finite cases. waitpid with WNOHANG gives 0 while the child runs; otherwise it
  // has collected the child already.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  duration.runningAfterHalfASecond = ::waitpid(pid, &status, WNOHANG) == 0;
  // The four seconds start after the half second. A child collected above must not be waited for
  // again, as waitpid would then return -1 and never its pid; the short circuit prevents that. For
  // "fault.hang 2" the first check finds it running and this one sees it end after about 1.5
  // seconds more.
  duration.endedWithinFourSeconds = !duration.runningAfterHalfASecond ||
                                   zorvtest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                                       zorvtest::Pump::kNo, std::chrono::seconds(4));
  if (!duration.endedWithinFourSeconds) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return duration;
}

TEST_F(FaultCommands, HangBlocksOrSpinsForTheSecondsGiven) {
  const Duration forever{true, false};
  const Duration seconds{true, true};
  const Duration none{false, true};
  struct Case {
    const char16_t* commandLine;
    Duration duration;
  };
  // Without a number the hang has no end, and 0 returns at once. "busy" may stand before or after
  // the number.
  for (const Case& c : {Case{u"fault.hang", forever}, Case{u"fault.hang busy", forever},
                        Case{u"fault.hang 2", seconds}, Case{u"fault.hang busy 2", seconds},
                        Case{u"fault.hang 2 busy", seconds}, Case{u"fault.hang 0", none},
                        Case{u"fault.hang busy 0", none}}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    EXPECT_EQ(ObserveHang(c.commandLine), c.duration);
  }
}

// Seconds that are not a whole number from 0 to a day are refused with an error out of the command; nothing
// hangs. Each runs in a child, so that a hang fails the case instead of the test run.
TEST_F(FaultCommands, HangRefusesSecondsThatAreNoWholeNumberUpToADay) {
  // 86401 is one past the limit, and a number too large for 32 bits is refused too, where
  // ReadInteger would give 0. The whole argument has to be the number: "2.5", "1e3" and "3 4" are
  // not cut short. "BUSY" in capitals isn't taken as the word.
  for (const char16_t* commandLine :
       {u"fault.hang -5", u"fault.hang busy -1", u"fault.hang 86401", u"fault.hang 99999999999999999999",
        u"fault.hang soon", u"fault.hang BUSY 2", u"fault.hang 2.5", u"fault.hang 1e3", u"fault.hang 3 4"}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(commandLine));
    const pid_t pid = ::fork();
    if (pid == 0) {
      zorvcore::UTF16StringOutputStream output;
      // The exit status carries the outcome to the parent: 3 for the expected message, 4 for an
      // invalid_argument with another message, 0 for a command that returned. Only the front of
      // the message is compared, as it goes on to quote the rejected text.
      try {
        zorvcore::console::ExecuteCommand(commandLine, output);
      } catch (const std::invalid_argument& error) {
        const std::string expected = "fault.hang: the seconds must be a whole number from 0 to 86400, not \"";
        ::_exit(std::string(error.what()).starts_with(expected) ? 3 : 4);
      }
      ::_exit(0);
    }
    int status = 0;
    const bool ended = zorvtest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the command hangs";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "wait status " << status;
  }
}

TEST_F(FaultCommands, AssertFormsByTheirWords) {
  // 3.14159 held as a float prints as 3.1415901184082031 with 17 significant digits, and its
  // square is rounded to a float again. The other form holds it as a double, which prints as
  // 3.1415899999999999.
  const std::vector<std::string> alwaysWithData = {
      "pi: 3.1415901184082031", "condition: false",
      "piSquared: 9.8695888519287109", "otherMessage: helpful message explaining context"};
  const std::vector<std::string> withData = {"someExtraData: 3.1415899999999999",
                                             "moreData: whatever you want", "always: false"};
  struct Case {
    const char16_t* commandLine;
    const std::vector<std::string>* details;  // null: the simple form
  };
  // "always" alone still gives the simple form; "extra" brings in the data, and "always" beside it
  // picks the other data set. "extra" is found anywhere in the arguments, even inside
  // "superextra".
  for (const Case& c : {Case{u"fault.assert", nullptr}, Case{u"fault.assert always", nullptr},
                        Case{u"fault.assert EXTRA", &withData}, Case{u"fault.assert superextra", &withData},
                        Case{u"fault.assert ALWAYS and Extra", &alwaysWithData}}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    zorvcore::debug::ScAssertCapture capture;
    EXPECT_EQ(Run(c.commandLine), "");
    ASSERT_EQ(capture.Count(), 1u);
    const auto report = *capture.Last();
    EXPECT_EQ(report.function, "zorvappsupport::commands::Assert::ExecuteCommand");
    EXPECT_TRUE(report.file.ends_with("FaultInjectionCommands.cpp")) << report.file;
    if (!c.details) {
      EXPECT_EQ(report.condition, "false");
      EXPECT_EQ(report.details, "");
      continue;
    }
    for (const auto& line : *c.details) EXPECT_NE(report.details.find(line), std::string::npos) << report.details;
    EXPECT_FALSE(report.callstack.empty());
    const bool always = c.details == &alwaysWithData;
    EXPECT_EQ(report.condition, always ? "condition != false" : "false");
    if (always) {
      EXPECT_EQ(zorvcore::AsStringView(report.message), "the message: 10 and: 100");
    }
  }
}

TEST_F(FaultCommands, MemoryFaultUsages) {
  const std::string overrun =
      "Usage:\tfault.bufferoverrun <access type> <memory type>\n"
      "\tfault.bufferoverrun <read|write> text    # Tries to read/write to the TEXT (or Code) segment.\n"
      "\tfault.bufferoverrun <read|write> data    # Tries to read/write past an Initialized variable.\n"
      "\tfault.bufferoverrun <read|write> bss     # Tries to read/write past an Uninitialized variable.\n"
      "\tfault.bufferoverrun <read|write> heap    # Tries to read/write past a memory region allocated on the heap.\n"
      "\tfault.bufferoverrun <read|write> stack   # Tries to read/write past a memroy region allocated on the stack\n"
      "\tfault.bufferoverrun <read|write> sba     # Tries to read/write past a memory region allocated by the Small "
      "Block Allocator.\n"
      "\tfault.bufferoverrun <read|write> recycler # Tries to read/write past a memory region allocated by the "
      "MemoryRecycler.\n";
  const std::string underrun =
      "Usage:\tfault.bufferunderrun <access type> <memory type>\n"
      "\tfault.bufferunderrun <read|write> text    # Tries to read/write to the TEXT (or Code) segment.\n"
      "\tfault.bufferunderrun <read|write> data    # Tries to read/write before an Initialized variable.\n"
      "\tfault.bufferunderrun <read|write> bss     # Tries to read/write before an Uninitialized variable.\n"
      "\tfault.bufferunderrun <read|write> heap    # Tries to read/write before a memory region allocated on the "
      "heap.\n"
      "\tfault.bufferunderrun <read|write> stack   # Tries to read/write before a memroy region allocated on the "
      "stack\n"
      "\tfault.bufferunderrun <read|write> sba     # Tries to read/write before a memory region allocated by the "
      "Small Block Allocator.\n";
  // Only heap, stack and sba are offered here, which is why "text" is an invalid argument for
  // fault.useafterfree in the test below. The recycler is listed by fault.bufferoverrun alone.
  const std::string useAfterFree =
      "Usage:\tfault.useafterfree <access type> <memory type>\n"
      "\tfault.useafterfree <read|write> heap    # Tries to read/write before a memory region allocated on the "
      "heap.\n"
      "\tfault.useafterfree <read|write> stack   # Tries to read/write before a memroy region allocated on the "
      "stack\n"
      "\tfault.useafterfree <read|write> sba     # Tries to read/write before a memory region allocated by the "
      "Small Block Allocator.\n";
  EXPECT_EQ(Run(u"fault.bufferoverrun"), overrun);
  EXPECT_EQ(Run(u"fault.bufferunderrun"), underrun);
  EXPECT_EQ(Run(u"fault.useafterfree"), useAfterFree);
}

TEST_F(FaultCommands, WrongMemoryWordsOnlyTrace) {
  struct Case {
    const char16_t* commandLine;
    const char* channel;
    const char* trace;
  };
  // Two different refusals: a good access word with an unknown memory word names just the latter,
  // while a bad or unfinished access word quotes all the arguments. "read" needs its blank, so
  // "readheap" and a lone "read" fail as a whole. The memory words don't fold: "HEAP" is refused.
  const std::vector<Case> cases = {
      {u"fault.bufferoverrun read HEAP", "zorvappsupport.commands.BadAccess", "Invalid Argument: HEAP\r\n"},
      {u"fault.bufferunderrun write Stack", "zorvappsupport.commands.BadAccess", "Invalid Argument: Stack\r\n"},
      {u"fault.bufferoverrun read", "zorvappsupport.commands.BuffrOverrun", "Invalid Arguments: read\r\n"},
      {u"fault.bufferunderrun readheap", "zorvappsupport.commands.BufferUnderrun", "Invalid Arguments: readheap\r\n"},
      {u"fault.useafterfree read text", "zorvappsupport.commands.UseAfterFree", "Invalid Argument: text\r\n"},
      {u"fault.useafterfree erase heap", "zorvappsupport.commands.UseAfterFree", "Invalid Arguments: erase heap\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    {
      // First without the channel's level, to show that a refusal is silent by default; the scope
      // ends this capture before the level is raised and a second one starts.
      zorvcore::debug::ScTraceCapture capture;
      EXPECT_EQ(Run(c.commandLine), "");  // channels off: nothing at all
      EXPECT_EQ(capture.Count(), 0u);
    }
    zorvcore::debug::ScTraceLevel level(c.channel, 5);
    zorvcore::debug::ScTraceCapture capture;
    EXPECT_EQ(Run(c.commandLine), "");
    EXPECT_EQ(capture.Text(c.channel), c.trace);
    EXPECT_EQ(capture.Count(), 1u);
  }
}

TEST_F(FaultCommands, WritingToTheCodeEndsTheProcess) {
  const Ending ending = RunInChild(u"fault.bufferoverrun write text");
  EXPECT_TRUE(ending.signaled);
  EXPECT_EQ(ending.code, SIGSEGV);
}

TEST_F(FaultCommands, ThrowUsage) {
  const std::string usage =
      "Usage:\tfault.throw <exception_type> <arguments>\n"
      "\tfault.throw warning                   # Test throws a non-fatal (recoverable) exception using zorvcore's "
      "ErrorManager\n"
      "\tfault.throw fatal                     # Test throws a fatal (non-recoverable) exception using zorvcore's "
      "ErrorManager\n"
      "\tfault.throw memory                    # Throws std::bad_alloc to simulate low-memory conditions\n"
      "\tfault.throw file <path>               # Throws a zorvcore::filesupport::file_exception for the given path\n"
      "\tfault.throw dir <path>                # Throws a zorvcore::filesupport::dir_exception for the given path\n"
      "\tfault.throw noexcept\t\t             # Throws from a function that doesn't throw.\n"
      "\tfault.throw destructor\t\t         # Throws from a destructor.\n"
      "\tfault.throw int <number>              # Throws an int\n"
      "\tfault.throw result <number>           # Throws a zorvcore::config::zorv_exception with a custom "
      "zorvcore::Result\n"
      "\tfault.throw boost           \t\t\t # Throws a boost::exception\n"
      "\tfault.throw <description>             # Throws a std::runtime_error\n";
  EXPECT_EQ(Run(u"fault.throw"), usage);
}

// What leaves the command: the exception's kind and what it says.
std::string Thrown(const char16_t* commandLine) {
  // Handlers are tried in order, so the narrower types come first: boost::bad_function_call
  // derives from std::runtime_error and would be called a runtime_error if its handler came later.
  // The text returned tells which handler ran.
  zorvcore::UTF16StringOutputStream output;
  try {
    zorvcore::console::ExecuteCommand(commandLine, output);
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const zorvcore::filesupport::file_exception& error) {
    return "file " + zorvcore::ResultToHexString(error.GetResult());
  } catch (const zorvcore::filesupport::dir_exception& error) {
    return "dir " + zorvcore::ResultToHexString(error.GetResult());
  } catch (const zorvcore::config::error_exception& error) {
    return std::string(error.IsFatal() ? "fatal " : "recoverable ") + zorvcore::ResultToHexString(error.GetResult()) +
           " " + error.what();
  } catch (const zorvcore::zorv_exception& error) {
    return "zorv " + std::to_string(error.GetResult());
  } catch (const boost::bad_function_call&) {
    return "boost";
  } catch (const std::runtime_error& error) {
    return std::string("runtime_error ") + error.what();
  } catch (int value) {
    return "int " + std::to_string(value);
  }
  return "nothing";
}

TEST_F(FaultCommands, ThrowKindsByTheirFirstWord) {
  struct Case {
    const char16_t* commandLine;
    std::string thrown;
  };
  // A first word is matched as a prefix with case folded, so "FATALITY" counts as fatal while
  // "warn" is too short for "warning". "int" and "boost" need a blank after them: without one the
  // text is thrown as a runtime_error. An int that can't be read is 0, and a keyword further back,
  // as in "not memory", has no effect.
  const std::vector<Case> cases = {
      {u"fault.throw memory and more", "bad_alloc"},
      {u"fault.throw MEMORY", "bad_alloc"},
      {u"fault.throw file /tmp/x", "file " + zorvcore::ResultToHexString(zorvcore::MakeResult(0xA0630017u))},
      {u"fault.throw dir /tmp", "dir " + zorvcore::ResultToHexString(zorvcore::MakeResult(0xA0630018u))},
      {u"fault.throw int 42", "int 42"},
      {u"fault.throw int x", "int 0"},
      {u"fault.throw int", "runtime_error int"},
      {u"fault.throw result 5", "zorv 5"},
      {u"fault.throw boost now", "boost"},
      {u"fault.throw boost", "runtime_error boost"},
      {u"fault.throw something went wrong", "runtime_error something went wrong"},
      {u"fault.throw not memory", "runtime_error not memory"},
      {u"fault.throw fatal", "fatal 0xF8690002 This is a test of a fatal error."},
      {u"fault.throw FATALITY ahead", "fatal 0xF8690002 This is a test of a fatal error."},
      {u"fault.throw warning", "recoverable 0xA0690001 This is a test of a recoverable error."},
      {u"fault.throw Warnings galore", "recoverable 0xA0690001 This is a test of a recoverable error."},
      {u"fault.throw not fatal", "runtime_error not fatal"},
      {u"fault.throw warn", "runtime_error warn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    EXPECT_EQ(Thrown(c.commandLine), c.thrown);
  }
}

TEST_F(FaultCommands, ThrowingWhereNothingMayThrowTerminates) {
  // An exception that leaves a noexcept function or a destructor, which is noexcept unless
  // declared otherwise, calls std::terminate, and the process aborts; no handler around the
  // command gets to see it. stderr may hold other words too, hence the search for the message.
  for (const char16_t* commandLine : {u"fault.throw noexcept", u"fault.throw destructor"}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(commandLine));
    const Ending ending = RunInChild(commandLine);
    EXPECT_TRUE(ending.signaled);
    EXPECT_EQ(ending.code, SIGABRT);
    EXPECT_NE(ending.errors.find("Throw from fault injection commands."), std::string::npos) << ending.errors;
  }
}

TEST_F(FaultCommands, RequireReportsTheContractThenRaisesItsViolation) {
  namespace trovel = zorvcore::debug::trovel;
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> errorNames;
    bool ended = false;
  };
  auto seen = std::make_shared<Seen>();
  const trovel::ScTrailConnection connection(trovel::ReceiverWithFunctionOnExecutor([seen](const trovel::TrailBatch& batch) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    for (const auto& entry : batch) {
      const auto text = [&](const char* key) {
        const auto value = entry.mData.Get(key);
        return value ? zorvcore::UTF8ToStd8String(value->AsUTF8String()) : std::string();
      };
      if (text(trovel::kCheckpointCategory) == "error") seen->errorNames.push_back(text(trovel::kCheckpointName));
      if (text(trovel::kCheckpointName) == "require-test-end") seen->ended = true;
    }
  }));
  for (const char16_t* commandLine : {u"fault.require", u"fault.require whatever follows"}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(commandLine));
    zorvcore::debug::ScAssertCapture capture;
    zorvcore::UTF16StringOutputStream output;
    try {
      zorvcore::console::ExecuteCommand(commandLine, output);
      ADD_FAILURE() << "nothing thrown";
    } catch (const zorvcore::config::error_exception& error) {
      ASSERT_EQ(capture.Count(), 1u);  // reported before the error was raised
      EXPECT_EQ(std::string(error.what()), "An input contract violation has occurred!");
      EXPECT_EQ(zorvcore::ResultToHexString(error.GetResult()), "0xA0690019");
      EXPECT_FALSE(error.IsFatal());
      // The trail entry's name checked at the end is this key without its leading "$$$/" and
      // without the text from "=" on.
      EXPECT_EQ(error.GetKey(), "$$$/zorvcore/utility/Error/Contract/InputContractViolation=An input contract "
                                "violation has occurred!");
    }
    const auto report = *capture.Last();
    EXPECT_EQ(report.function, "zorvappsupport::commands::Require::Execute");
    EXPECT_TRUE(report.file.ends_with("FaultInjectionCommands.cpp")) << report.file;
    EXPECT_EQ(report.condition, "false");
    EXPECT_TRUE(report.message.empty());
    EXPECT_EQ(output.Std8String(), "");
  }
  trovel::TrailMarker("require-test-end");  // handed over after every entry left before it
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->ended;
  }));
  std::lock_guard<std::mutex> lock(seen->mutex);
  // One entry for each of the two command lines; a report left twice or not at all changes the
  // length and fails.
  EXPECT_EQ(seen->errorNames, std::vector<std::string>(2, "zorvcore/utility/Error/Contract/InputContractViolation"));
}

TEST_F(FaultCommands, PanicReportsItsDataAndAborts) {
  struct Case {
    const char16_t* commandLine;
    bool extra;
  };
  // Here "extra" has to come first, unlike in fault.assert, where it counts anywhere: "not extra"
  // panics without the added data.
  for (const Case& c : {Case{u"fault.panic", false}, Case{u"fault.panic EXTRA", true},
                        Case{u"fault.panic extra please", true},
                        Case{u"fault.panic not extra", false}}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    const Ending ending = RunInChild(c.commandLine);
    EXPECT_TRUE(ending.signaled);
    EXPECT_EQ(ending.code, SIGABRT);
    EXPECT_EQ(ending.errors.rfind("panic in zorvappsupport::commands::Panic::Execute (", 0), 0u) << ending.errors;
    EXPECT_NE(ending.errors.find("\ncheckpoint: FaultInjectionCommands::Panic\n"), std::string::npos);
    // Found must equal expected, so the data is also required to be absent when the word is. The
    // line breaks on both sides keep it a whole line.
    EXPECT_EQ(ending.errors.find("\nsomeData: 17\n") != std::string::npos, c.extra) << ending.errors;
    EXPECT_EQ(ending.errors.find("\nsomeOtherData: false\n") != std::string::npos, c.extra);
  }
}

}  // namespace
}  // namespace zorvappsupport::commands
