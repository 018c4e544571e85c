// Assertions: the sink receives and counts reports, the default sink prints one line, display and debugger
// decide about breaking, and reports with data carry their entries and a call stack.

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugReport.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::debug;

// Apart from the debugger and hash checks, these tests raise asserts with made-up sites and look
// at what reaches the current sink. A ScAssertCapture receives the reports while it is in scope, a
// lambda can be installed through SetAssertSink, and with neither the default sink writes to a
// captured stderr. Reports with data start in CreateDebugDictionary, gain entries through Set and
// go out through BreakAfterAssertDialog. Sink and display flag are shared state, so a test that
// changes one puts it back before it ends.
TEST(Assert, CaptureReceivesEveryFieldAndCounts) {
  ScAssertCapture capture;
  // AssertCount keeps running across captures, so the check below compares with this starting
  // value, whereas a capture counts from zero.
  const std::uint64_t before = AssertCount();
  const int value = 3;
  ZORV_ASSERT_MSG(value == 4, "value was " << value);
  ZORV_ASSERT_MSG(value == 3, "never reported");
  // A direct call reports unconditionally, as its condition is only text. With the failed macro
  // above it makes two reports; the macro whose condition holds adds none.
  EXPECT_FALSE(DoSimpleAssert("analytics/src/SDMEvent", 12, "ns::Fn", "false", ""));
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_EQ(AssertCount(), before + 2);
  const AssertReport first = capture.Reports().front();
  EXPECT_EQ(first.condition, "value == 4");
  EXPECT_EQ(first.message, "value was 3"_u8);
  // The site as the Parts name one: the qualified function and the unit relative to the repository.
  EXPECT_EQ(first.function, "`anonymous-namespace'::Assert_CaptureReceivesEveryFieldAndCounts_Test::TestBody");
  EXPECT_EQ(first.file, "tests/zorvcore_diagnostics/AssertTest");
  EXPECT_EQ(capture.Last()->file, "analytics/src/SDMEvent");
  EXPECT_EQ(capture.Last()->line, 12);
  EXPECT_EQ(capture.Last()->function, "ns::Fn");
  EXPECT_TRUE(capture.Contains("was 3"));
  EXPECT_FALSE(capture.Contains("never"));
  capture.Clear();
  EXPECT_EQ(capture.Count(), 0u);
}

TEST(Assert, PlainFormsReportTheConditionWithoutMessage) {
  ScAssertCapture capture;
  ZORV_ASSERT(false);
  ZORV_ASSERT_ALWAYS(1 + 1 == 3);
  ZORV_ASSERT(true);
  const std::vector<AssertReport> reports = capture.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].condition, "false");
  // The condition is kept as source text, spaces included, not as its value.
  EXPECT_EQ(reports[1].condition, "1 + 1 == 3");
  EXPECT_TRUE(reports[1].message.empty());
}

TEST(Assert, EmptyMessageWithoutStorageIsReportedEmpty) {
  ScAssertCapture capture;
  // Unlike the "" passed elsewhere, a default-made view has no characters behind it, and the
  // report must still get an empty message.
  zorvcore::debug::DoSimpleAssert("file", 1, "function", "condition", zorvcore::UTF8StringView());
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_TRUE(capture.Last()->message.empty());
}

TEST(Assert, NestedCapturesRestoreTheOuterOne) {
  ScAssertCapture outer;
  {
    ScAssertCapture inner;
    DoSimpleAssert("f", 1, "inner", "x", "");
    EXPECT_EQ(inner.Count(), 1u);
  }
  DoSimpleAssert("f", 2, "outer", "y", "");
  // One, not two: the report made while the inner capture lived went to that one alone, and its
  // end made the outer one the receiver again.
  ASSERT_EQ(outer.Count(), 1u);
  EXPECT_EQ(outer.Last()->function, "outer");
}

TEST(Assert, CapturesReportsFromOtherThreads) {
  ScAssertCapture capture;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 25; ++j) DoSimpleAssert("f", j, "worker", "false", "");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads with 25 reports each. The joins come first, so no report is still on its way when
  // the count is read.
  EXPECT_EQ(capture.Count(), 100u);
}

TEST(Assert, DefaultSinkPrintsOneLineToStderr) {
  // No capture is alive here, so the report reaches the default sink.
  testing::internal::CaptureStderr();
  const bool wantsBreak = DoSimpleAssert("src/File.cpp", 42, "ns::Function", "a != b", "details here");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(wantsBreak);  // no debugger attached to the test
  EXPECT_EQ(printed, "ASSERT src/File.cpp:42 ns::Function (a != b): details here\n");
}

TEST(Assert, BreakIsAskedOnlyWhileDisplayIsEnabled) {
  // The sink's result is the wish to break. This one says yes every time, so the false result
  // further down comes from the disabled display.
  AssertSink previous = SetAssertSink([](const AssertReport&) { return true; });
  EXPECT_TRUE(DoSimpleAssert("f", 1, "fn", "c", ""));
  DisableAssertDisplay();
  EXPECT_FALSE(AssertDisplayEnabled());
  EXPECT_FALSE(DoSimpleAssert("f", 1, "fn", "c", ""));
  SetAssertDisplayEnabled(true);
  // Without this the lambda would go on asking for a break in later tests.
  SetAssertSink(std::move(previous));
}

TEST(Assert, DebuggerIsDetectedFromTheTracer) {
  // Running this test under a debugger fails here, because the process then has a tracer.
  EXPECT_FALSE(IsDebuggerAttached());
  // A child that asks its parent to trace it must see a tracer.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Code 2 keeps a refused ptrace apart from a failed detection, which is 1. _exit ends the
    // child without running exit handlers or flushing the stdio buffers copied by fork.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
    ::_exit(IsDebuggerAttached() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Assert, ReportWithDataCarriesEntriesAndCallstack) {
  ScAssertCapture capture;
  utility::Dictionary dictionary = CreateDebugDictionary("commands/src/Fault", 77, "ns::Command::Execute");
  // Entries under the known keys end up in the report's own fields, here condition and message,
  // while "someData" goes to the details.
  dictionary.Set(kDebugExpression, utility::DictionaryValue("condition != false"));
  dictionary.Set(kDebugMessage, utility::DictionaryValue("the message"));
  dictionary.Set("someData", utility::DictionaryValue(std::int64_t{17}));
  EXPECT_TRUE(dictionary.Has(kDebugTimestamp));
  EXPECT_TRUE(dictionary.Has(kDebugThreadID));
  EXPECT_FALSE(BreakAfterAssertDialog(dictionary, GenerateCallstack(8)));
  const AssertReport report = *capture.Last();
  EXPECT_EQ(report.file, "commands/src/Fault");
  EXPECT_EQ(report.line, 77);
  EXPECT_EQ(report.function, "ns::Command::Execute");
  EXPECT_EQ(report.condition, "condition != false");
  EXPECT_EQ(report.message, "the message"_u8);
  EXPECT_NE(report.details.find("someData: 17\n"), std::string::npos);
  // The source file already has its own field and is not repeated in the details.
  EXPECT_EQ(report.details.find(kDebugSourceFile), std::string::npos);
  EXPECT_FALSE(report.callstack.empty());
}

TEST(Assert, DefaultSinkPutsDetailsOnTheSameLine) {
  utility::Dictionary dictionary = CreateDebugDictionary("f.cpp", 3, "fn");
  dictionary.Set("a", utility::DictionaryValue("1"));
  dictionary.Set("b", utility::DictionaryValue("2"));
  testing::internal::CaptureStderr();
  BreakAfterAssertDialog(dictionary, {});
  const std::string printed = testing::internal::GetCapturedStderr();
  // The only newline is the last character, so the entries, which the details hold one per line,
  // are joined with "; ".
  EXPECT_EQ(printed.find('\n'), printed.size() - 1);
  EXPECT_NE(printed.find("a: 1; b: 2"), std::string::npos);
}

TEST(Assert, HashGuidIdentifiesTheSite) {
  const utility::Guid site = ComputeAssertHashGuid("file.cpp", "file.cpp", 10);
  EXPECT_EQ(site, ComputeAssertHashGuid("file.cpp", "file.cpp", 10));
  EXPECT_NE(site, ComputeAssertHashGuid("file.cpp", "file.cpp", 11));
  // Joined without a boundary, both pairs would read "abc"; the hash has to keep them apart.
  EXPECT_NE(ComputeAssertHashGuid("ab", "c", 1), ComputeAssertHashGuid("a", "bc", 1));
}

}  // namespace
