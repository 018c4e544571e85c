// The crash handler: how the process ends, the report it leaves, crash contexts, attribution, guards.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>
#include <zorvcore/CrashHandler.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trail.h>

#include "ChildProcess.h"
#include "CrashChild.h"
#include "TestEnvironment.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocation hooks (their runtime has them; GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace zorvcore::debug {
namespace {

using zorvtest::ReportSection;
using zorvtest::RunCrashingChild;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's wrapper of signal handlers does not hand a fault inside a running handler to it again: the
// kernel then ends the process by the signal, without a report.
constexpr bool kThreadSanitizer = true;
#else
// Crashes child processes on purpose and judges them from outside. RunCrashingChild runs a body in
// a forked child; the parent then reads how the child ended, what it wrote to its error stream and
// which report it left. A report runs from the signal and the thread over the stack and the live
// contexts to the trail, and the tests pick sections out by their headings. Whatever a body
// installs or pushes stays in the child. The last group covers guards, which let a filter decide
// whether a fault is handled or goes on to the crash handler.
constexpr bool kThreadSanitizer = false;
#endif

// Each test uses a folder name of its own below the test root, so the number of report files in it
// tells about that test.
std::filesystem::path Folder(const std::string& name) { return zorvtest::TestEnvironment::Root() / name; }

// Faults the tests provoke; kept out of line so that their frames show in the report.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
  // Volatile hides the zero from the compiler, which may otherwise treat a store through null as
  // impossible and drop it.
  volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  // Claims to touch memory, so the compiler cannot move the store past this point.
  asm volatile("" ::: "memory");
}

// The result is needed at run time: a divide instruction has to trap for SIGFPE to arrive, and
// constant operands would be worked out while compiling.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void DivideByZero() {
  volatile int dividend = 7;  // 1 / x compiles to a comparison, not a division
  volatile int zero = 0;
  volatile int result = dividend / zero;
  (void)result;
}

[[gnu::noinline]] void IllegalInstruction() { __builtin_trap(); }

// The signal is sent by a call and not by a faulting instruction, so the top frame lies in the C
// library. The test of all signals therefore checks only the form of frame 0.
[[gnu::noinline]] void RaiseBusError() { ::raise(SIGBUS); }

// True for a line that ends in ")" or "),", blanks at the end aside. A line ending in ");" is no
// frame, which is how the report sets other text apart. For an empty or blank line
// find_last_not_of gives npos, npos + 1 wraps to 0, and the trimmed text is empty.
bool EndsLikeAFrame(const std::string& line) {
  const std::string trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
  return (!trimmed.empty() && trimmed.back() == ')') ||
         (trimmed.size() > 1 && trimmed.substr(trimmed.size() - 2) == "),");
}

// Every line of the report that ends like a frame line lies in the "stack:" section.
void ExpectOnlyFramesEndWithParenthesis(const std::vector<std::string>& lines) {
  // Compares by text: each frame-like line must be equal to one of the lines in the stack section.
  const auto frames = ReportSection(lines, "stack:");
  for (const std::string& line : lines) {
    if (!EndsLikeAFrame(line)) continue;
    EXPECT_NE(std::find(frames.begin(), frames.end(), line), frames.end()) << line;
  }
}

TEST(CrashHandler, EachCrashSignalEndsTheProcessByItWithOneReport) {
  struct Case {
    const char* name;
    int signal;
    void (*provoke)();
  };
  const std::vector<Case> cases = {
      {"SIGSEGV", SIGSEGV, &WriteThroughNull},
      {"SIGBUS", SIGBUS, &RaiseBusError},
      {"SIGILL", SIGILL, &IllegalInstruction},
      {"SIGFPE", SIGFPE, &DivideByZero},
      {"SIGABRT", SIGABRT, [] { std::abort(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault happens in the child, and the parent compares the signal that ended it, so a
    // handler that merely exited after its report would fail.
    const auto ending = RunCrashingChild(Folder("signals"), [&] {
      threads::SetCurrentThreadName("CrashHandlerMainThread");  // 22 characters: more than the kernel keeps
      c.provoke();
    });
    EXPECT_TRUE(ending.signaled);
    EXPECT_EQ(ending.code, c.signal);
    EXPECT_EQ(ending.filesInFolder, 1u);
    // Stops here when the report is too short, since the lines below are read by index.
    ASSERT_GE(ending.reportLines.size(), 5u) << ending.report;
    EXPECT_EQ(ending.reportLines[0], std::string("signal: ") + c.name + " " + std::to_string(c.signal));
    // All 22 characters, where the kernel would give 15: the name must come from the program's own
    // record.
    EXPECT_EQ(ending.reportLines[1], "thread: CrashHandlerMainThread");
    EXPECT_EQ(ending.reportLines[2], "stack:");
    const auto frames = ReportSection(ending.reportLines, "stack:");
    ASSERT_FALSE(frames.empty());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // rfind from position 0 is a test for a prefix. Frame 3 has to begin with "  #3 ", so the
      // numbers run from 0 without a gap.
      EXPECT_EQ(frames[i].rfind("  #" + std::to_string(i) + " ", 0), 0u) << frames[i];
    }
    EXPECT_EQ(frames[0].rfind("  #0 (", 0), 0u) << frames[0];
    // The trail is the last section, so its heading shows that the report was carried through to
    // the end.
    EXPECT_NE(std::find(ending.reportLines.begin(), ending.reportLines.end(), "trail:"), ending.reportLines.end());
    ExpectOnlyFramesEndWithParenthesis(ending.reportLines);
  }
}

// The module file name and offset of a code address of this process, as the report's frame lines give them.
std::pair<std::string, std::uintptr_t> ModuleAndOffset(const void* address) {
  // dladdr names the module that holds the address and where it is loaded. Subtracting that base
  // gives an offset that no longer depends on the load address.
  Dl_info info{};
  EXPECT_NE(::dladdr(address, &info), 0);
  return {std::filesystem::path(info.dli_fname).filename().string(),
          reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase)};
}

TEST(CrashHandler, TheFirstFrameIsTheFaultingFunction) {
  const auto ending = RunCrashingChild(Folder("first-frame"), [] { WriteThroughNull(); });
  ASSERT_EQ(ending.code, SIGSEGV);
  const auto frames = ReportSection(ending.reportLines, "stack:");
  ASSERT_FALSE(frames.empty()) << ending.report;
  // The child is a fork of this process: the same modules, so the same module-relative offsets.
  const auto [module, start] = ModuleAndOffset(reinterpret_cast<const void*>(&WriteThroughNull));
  const std::string prefix = "  #0 (" + module + "+0x";
  ASSERT_EQ(frames[0].rfind(prefix, 0), 0u) << frames[0];
  // stoull reads hexadecimal digits and stops at the closing parenthesis. With the function at
  // 0x1200, any offset from 0x1200 to 0x12ff is accepted.
  const std::uintptr_t offset = std::stoull(frames[0].substr(prefix.size()), nullptr, 16);
  EXPECT_GE(offset, start);
  EXPECT_LT(offset, start + 256);  // within the function's few instructions
}

TEST(CrashHandler, LiveContextsAreWrittenInnermostFirst) {
  // Three contexts are pushed and the last is popped again, so two are live at the fault. Their
  // functions run only when the report is written.
  const auto ending = RunCrashingChild(Folder("contexts"), [] {
    detail::PushCrashContextForCurrentThread([](utility::Dictionary& d) {
      d.Set("which", "outer");
      d.Set("count", std::uint64_t{1});
      AddDebugInformation(d);
    });
    detail::PushCrashContextForCurrentThread([](utility::Dictionary& d) {
      d.Set("which", "inner");
      // Both dangers in one value: a line break could start a false line, and the closing
      // parenthesis could pass for a frame. The report puts a blank for the break and a semicolon
      // at the end.
      d.Set("tricky", "a value over\ntwo lines (that looks like a frame)");
    });
    detail::PushCrashContextForCurrentThread([](utility::Dictionary& d) { d.Set("which", "popped"); });
    detail::PopCrashContextForCurrentThread();
    WriteThroughNull();
  });
  ASSERT_EQ(ending.code, SIGSEGV);
  const auto first = ReportSection(ending.reportLines, "context 1:");
  const auto second = ReportSection(ending.reportLines, "context 2:");
  // Only two contexts were live, and the search of the whole text below makes sure the popped one
  // is not written under another heading.
  EXPECT_TRUE(ReportSection(ending.reportLines, "context 3:").empty());
  EXPECT_EQ(ending.report.find("popped"), std::string::npos);
  EXPECT_EQ(first, (std::vector<std::string>{"  tricky: a value over two lines (that looks like a frame);",
                                              "  which: inner"}));
  auto has = [&](const std::string& line) { return std::find(second.begin(), second.end(), line) != second.end(); };
  EXPECT_TRUE(has("  which: outer"));
  EXPECT_TRUE(has("  count: 1"));
  // The child was forked from this thread, so the name and the program name read here are those
  // the child reported.
  EXPECT_TRUE(has("  debug.threadName: " + threads::GetCurrentThreadName()));
  EXPECT_TRUE(has("  debug.module: " + std::string(program_invocation_short_name)));
  const auto pidLine = std::find_if(second.begin(), second.end(),
                                    [](const std::string& line) { return line.rfind("  debug.processID: ", 0) == 0; });
  ASSERT_NE(pidLine, second.end());
  // 19 is the length of "  debug.processID: ". From "  debug.processID: 4711" the rest is 4711,
  // and the file must be crash-4711.txt.
  EXPECT_EQ(ending.reportPath.filename().string(), "crash-" + pidLine->substr(19) + ".txt");
  ExpectOnlyFramesEndWithParenthesis(ending.reportLines);
}

// Runs in the test process itself, without a crash, so it has to leave the depth at the zero it
// found.
TEST(CrashHandler, ContextsArePushedAndPoppedPerThread) {
  EXPECT_EQ(detail::CrashContextDepthForCurrentThread(), 0u);
  detail::PopCrashContextForCurrentThread();  // nothing to pop: nothing happens
  detail::PushCrashContextForCurrentThread([](utility::Dictionary& d) { d.Set("n", std::uint64_t{1}); });
  detail::PushCrashContextForCurrentThread([](utility::Dictionary& d) { d.Set("n", std::uint64_t{2}); });
  // Starts at a value the new thread cannot report, so the zero below proves that the thread ran
  // and has no contexts of its own.
  std::size_t otherThreadDepth = 99;
  std::thread([&] { otherThreadDepth = detail::CrashContextDepthForCurrentThread(); }).join();
  EXPECT_EQ(otherThreadDepth, 0u);
  std::vector<std::uint64_t> seen;
  // Visits the innermost first, in the same order as the report: the context pushed last gives 2,
  // the first gives 1.
  detail::VisitCrashContextsForCurrentThread(
      [&](const utility::Dictionary& d) { seen.push_back(d.Get("n")->GetUInt64().value_or(0)); });
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2, 1}));
  detail::PopCrashContextForCurrentThread();
  detail::PopCrashContextForCurrentThread();
  EXPECT_EQ(detail::CrashContextDepthForCurrentThread(), 0u);
}

TEST(CrashHandler, TheAttributionFunctionRunsOnTheCrashingThreadAndItsEntryReachesTheTrail) {
  const auto ending = RunCrashingChild(Folder("attribution"), [] {
    // The marker records the name of the thread that runs the function, so finding the victim's
    // name in the trail shows that no other thread ran it.
    config::InstallCrashAttributionFunction(
        [] { trovel::TrailMarker("attributed to", threads::GetCurrentThreadName()); });
    for (int i = 0; i < 30; ++i) trovel::TrailMarker("before the crash " + std::to_string(i));
    auto thread = threads::CreateNamedThread("AttributionVictimThread", [] { WriteThroughNull(); });
    // Keeps the child's main thread waiting, so the process ends by the crash and not by returning
    // from the body.
    thread->Join();
  });
  ASSERT_EQ(ending.code, SIGSEGV);
  EXPECT_EQ(ending.reportLines[1], "thread: AttributionVictimThread");
  const auto trail = ReportSection(ending.reportLines, "trail:");
  // 30 markers, 0 to 29, and the attribution entry make 31. The last 20 are the markers 11 to 29,
  // which is 19, and the attribution entry at the end.
  ASSERT_EQ(trail.size(), 20u) << ending.report;  // the last 20 entries
  EXPECT_NE(trail.back().find("attributed to AttributionVictimThread"), std::string::npos) << trail.back();
  EXPECT_NE(trail.front().find("before the crash 11"), std::string::npos) << trail.front();
  EXPECT_EQ(ending.report.find("before the crash 10\n"), std::string::npos);
}

TEST(CrashHandler, TrailLinesNameEachEntry) {
  const auto ending = RunCrashingChild(Folder("trail-lines"), [] {
    ScAssertCapture captured;
    trovel::TrailMarker("plain marker");
    trovel::TrailMarker("marker", "with its value");
    // This entry has a level and a function but no kind or message, so its line is just "error:
    // Some::Function".
    utility::Dictionary panicLike;
    panicLike.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
    panicLike.Set(kDebugSourceFunction, "Some::Function");
    trovel::LeaveTrail(panicLike);
    DoSimpleAssert("f.cpp", 3, "f", "x > 1", std::string_view("x was 0"));
    trovel::TrailMarker("ends like a frame (module+0x10)");
    trovel::TrailMarker("two\nlines");
    WriteThroughNull();
  });
  ASSERT_EQ(ending.code, SIGSEGV);
  std::vector<std::string> texts;  // each line without its sequence number
  std::vector<std::uint64_t> sequence;
  for (const std::string& line : ReportSection(ending.reportLines, "trail:")) {
    // A line looks like "  17 info marker: plain marker". The search starts behind the two leading
    // blanks, so the number is 17 and the text is what follows the next blank.
    const auto blank = line.find(' ', 2);
    sequence.push_back(std::stoull(line.substr(2, blank - 2)));
    texts.push_back(line.substr(blank + 1));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"info marker: plain marker", "info marker: marker with its value",
                                             "error: Some::Function", "error assert: x > 1 x was 0",
                                             "info marker: ends like a frame (module+0x10);",
                                             "info marker: two lines"}));
  // The first number depends on what the process noted before; what counts is that the numbers
  // follow one another without a gap.
  for (std::size_t i = 1; i < sequence.size(); ++i) EXPECT_EQ(sequence[i], sequence[i - 1] + 1);
  ExpectOnlyFramesEndWithParenthesis(ending.reportLines);
}

// Calls the function directly in the test process. The first check needs a process in which
// nothing is installed, which holds after the attribution test above because that one installs
// only in its child.
TEST(CrashHandler, TheLastInstalledAttributionFunctionIsTheOneCalled) {
  std::vector<std::string> calls;
  EXPECT_FALSE(config::CallCrashAttributionFunction());  // none installed yet
  config::InstallCrashAttributionFunction([&] { calls.push_back("first"); });
  EXPECT_TRUE(config::CallCrashAttributionFunction());
  config::InstallCrashAttributionFunction([&] { calls.push_back("second"); });
  EXPECT_TRUE(config::CallCrashAttributionFunction());
  // An empty function takes the installed one away. This also matters after the test, because the
  // lambdas refer to the local list of calls.
  config::InstallCrashAttributionFunction({});
  EXPECT_FALSE(config::CallCrashAttributionFunction());
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST(CrashHandler, TwoThreadsCrashingAtOnceGiveOneReport) {
  const auto ending = RunCrashingChild(Folder("two-threads"), [] {
    // Both threads spin on this flag until they are released together, which brings their faults
    // as close in time as the test can get them.
    std::atomic<bool> go{false};
    auto crasher = [&] {
      while (!go.load()) {
      }
      WriteThroughNull();
    };
    auto first = threads::CreateNamedThread("FirstCrashingThread", crasher);
    auto second = threads::CreateNamedThread("SecondCrashingThread", crasher);
    go.store(true);
    first->Join();
    second->Join();
  });
  // Either thread may win, but the other must neither write a second report nor disturb the first.
  EXPECT_TRUE(ending.EndedBySignalWithOneReport(SIGSEGV)) << ending.code << "\n" << ending.report;
  ASSERT_GE(ending.reportLines.size(), 2u);
  EXPECT_TRUE(ending.reportLines[1] == "thread: FirstCrashingThread" ||
              ending.reportLines[1] == "thread: SecondCrashingThread")
      << ending.reportLines[1];
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring allocators of their own, which a corrupted heap cannot lock up: their allocation hook
// stands in for the taken lock and notes every allocation the crashing thread makes once it crashed and
// before its report is complete (the sanitizer itself allocates on the way out, after the report).
std::atomic<pid_t> sThreadCrashingInTheAllocator{0};
// A fixed array, filled before the crash: the hook cannot build a path without allocating, which
// is the very thing it watches for.
char sReportPath[4096];

// Whether the report holds its last section; reads the file with nothing but system calls.
bool ReportIsComplete() {
  // Static, so it takes neither heap nor a large piece of the crashing thread's stack. One byte is
  // left free for the terminator that strstr needs.
  static char text[1 << 16];
  const int fd = ::open(sReportPath, O_RDONLY | O_CLOEXEC);
  // No file yet means not complete, so an allocation made before the report is opened is noted as
  // well.
  if (fd < 0) return false;
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  // The line breaks on both sides make sure that the heading itself is found and not the same word
  // inside another line.
  return std::strstr(text, "\ntrail:\n") != nullptr;
}

void NoteAllocationWhileCrashing(const volatile void*, std::size_t) {
  // The thread number is zero until the crash begins, and gettid never gives zero, so earlier
  // allocations and those of other threads pass unnoticed. The file is read only for the crashing
  // thread.
  if (sThreadCrashingInTheAllocator.load() != ::gettid() || ReportIsComplete()) return;
  const char note[] = "allocated while crashing\n";
  // A bare system call, since stream output could allocate and bring the hook back in. The parent
  // looks for this text in the child's error stream.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, note, sizeof note - 1);
}

void IgnoreRelease(const volatile void*) {}

[[gnu::noinline]] void AbortInsideTheAllocator() {
  // The path is fetched and copied before the thread number is stored, because building the string
  // may allocate and would then be noted as an allocation during the crash.
  const std::string path = CrashReportPath().string();
  std::snprintf(sReportPath, sizeof sReportPath, "%s", path.c_str());
  // The runtime takes the pair only: both hooks are given.
  if (__sanitizer_install_malloc_and_free_hooks(&NoteAllocationWhileCrashing, &IgnoreRelease) == 0) {
    const char note[] = "the allocation hooks were refused\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, note, sizeof note - 1);
  }
  // From here on an allocation on this thread is noted, so nothing but the abort may follow.
  sThreadCrashingInTheAllocator.store(::gettid());
  std::abort();
}
#else
// A block too large for the thread caches freed twice: the C library finds it out under its arena's lock and
// aborts holding that lock, so any allocation on this thread from then on waits for ever.
[[gnu::noinline]] void AbortInsideTheAllocator() {
  void* volatile block = std::malloc(4000);  // volatile: the compiler cannot see the second free coming
  void* guard = std::malloc(16);  // keeps the block from merging into the arena's top
  std::free(block);
  std::free(block);
  std::free(guard);
}
#endif

// A thread that never asked for its name crashes inside the allocator: the report is still complete (the
// watchdog would cut it at its time-out).
TEST(CrashHandler, AThreadThatCrashesInsideTheAllocatorGetsItsWholeReport) {
  // The fault is on a plain std::thread, which never went through the named-thread functions. The
  // last two arguments install the handler and set its time limit.
  const auto ending = RunCrashingChild(
      Folder("inside-allocator"), [] { std::thread(&AbortInsideTheAllocator).join(); }, true,
      std::chrono::seconds(5));
  EXPECT_TRUE(ending.EndedBySignalWithOneReport(SIGABRT)) << ending.code << "\n" << ending.report;
  EXPECT_EQ(ending.errors.find("allocated while crashing"), std::string::npos) << ending.errors;
  EXPECT_EQ(ending.errors.find("the allocation hooks were refused"), std::string::npos) << ending.errors;
  ASSERT_GE(ending.reportLines.size(), 4u) << ending.report;
  EXPECT_EQ(ending.reportLines[0], "signal: SIGABRT 6");
  // A new thread inherits the kernel's name of the thread that made it, and the kernel keeps at
  // most 15 characters, so the parent's name is cut to that length.
  EXPECT_EQ(ending.reportLines[1], "thread: " + threads::GetCurrentThreadName().substr(0, 15));
  EXPECT_FALSE(ReportSection(ending.reportLines, "stack:").empty()) << ending.report;
  EXPECT_EQ(ending.reportLines.back(), "trail:") << ending.report;  // complete, the (empty) trail last
}

TEST(CrashHandler, AReportThatCannotFinishStillEndsTheProcessBySignal) {
  const auto started = std::chrono::steady_clock::now();
  const auto ending = RunCrashingChild(
      Folder("stuck"),
      [] {
        // The report calls this function when it reaches the contexts and gets no further, so only
        // the time limit can end the process.
        detail::PushCrashContextForCurrentThread([](utility::Dictionary&) {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // never returns
        });
        WriteThroughNull();
      },
      true, std::chrono::seconds(2));  // long enough for the stack, even under a sanitizer
  EXPECT_TRUE(ending.signaled);
  EXPECT_EQ(ending.code, SIGSEGV);
  // The bound is wide against the two seconds allowed, so a slow machine passes while a process
  // that hangs does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The parts written before the contexts must survive the forced end: signal, thread and stack.
  ASSERT_GE(ending.reportLines.size(), 4u);
  EXPECT_EQ(ending.reportLines[0], "signal: SIGSEGV 11");
  EXPECT_EQ(ending.report.find("trail:"), std::string::npos);  // the report stopped in the contexts
}

TEST(CrashHandler, AnUnusableFolderStillEndsTheProcessBySignal) {
  // A regular file will stand at this path, so no folder can be made below it.
  const auto file = Folder("not-a-folder");
  std::filesystem::create_directories(file.parent_path());
  // The first child only asks: installing must answer false and leave the report path empty, which
  // gives "unusable []".
  const std::string answer = zorvtest::RunInChild([&] {
    std::ofstream(file) << "x";
    const bool usable = InstallCrashHandler(file / "reports");
    return std::string(usable ? "usable" : "unusable") + " [" + CrashReportPath().string() + "]";
  });
  EXPECT_EQ(answer, "unusable []");
  const auto ending = RunCrashingChild(Folder("unusable"), [&] {
    // The helper is told not to install the handler, so this call is the only attempt. Exit code 3
    // would show that the folder was accepted, and it cannot be taken for a death by signal.
    if (InstallCrashHandler(file / "reports")) std::_Exit(3);
    WriteThroughNull();
  }, false);
  EXPECT_TRUE(ending.signaled);
  EXPECT_EQ(ending.code, SIGSEGV);
}

// Several levels of the folder are missing and one has blanks in its name; installing has to
// create them. On a mismatch the child answers with the actual path, which then shows in the
// failure message.
TEST(CrashHandler, TheReportPathNamesTheProcess) {
  const std::string answer = zorvtest::RunInChild([] {
    const auto folder = Folder("path") / "made" / "when missing";
    if (!InstallCrashHandler(folder)) return std::string("not usable");
    return CrashReportPath() == folder / ("crash-" + std::to_string(::getpid()) + ".txt") &&
                   std::filesystem::is_directory(folder)
               ? std::string("ok")
               : CrashReportPath().string();
  });
  EXPECT_EQ(answer, "ok");
}

// --- Machine-exception guards ---

TEST(MachineExceptionGuard, TheFilterHandlesAGuardedFaultAndTheThreadGoesOn) {
  // Guards must work with and without the crash handler, so the same fault runs under both
  // conditions.
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "with the crash handler" : "without it");
    const auto ending = RunCrashingChild(Folder("guarded"), [&] {
      ScAssertCapture captured;
      std::vector<std::uint32_t> codes;
      const bool completed = utility::exceptions::GuardMachineExceptions(
          [] { WriteThroughNull(); },
          [&](std::uint32_t code) {
            codes.push_back(code);
            // False means that the fault counts as handled once it is reported: the thread goes on
            // behind the guard, which then returns false for a body that did not complete.
            return utility::exceptions::InternalHiddenFilterWindowsSEHException(code, false, "site.cpp", 42,
                                                                                "Site::Function");
          });
      const auto report = captured.Last();
      // Judged inside the child, because the captured report does not reach the parent; only the
      // exit code does. The test for a report comes before its fields are read.
      const bool ok = !completed && codes == std::vector<std::uint32_t>{0xC0000005u} && captured.Count() == 1 &&
                      report && report->file == "site.cpp" && report->line == 42 &&
                      report->function == "Site::Function" && captured.Contains("0xc0000005") &&
                      !report->callstack.empty();
      // _Exit skips destructors and exit handlers, so the fork does not run the clean-up that
      // belongs to the test process.
      std::_Exit(ok ? 0 : 1);
    }, installed);
    EXPECT_FALSE(ending.signaled);
    EXPECT_EQ(ending.code, 0) << ending.errors;
    // A handled fault is no crash and must leave no report, with the handler installed or not.
    EXPECT_EQ(ending.filesInFolder, 0u);
  }
}

TEST(MachineExceptionGuard, GuardsAnswerPerFaultAndLeaveTheRestToTheCrashHandler) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int signal;  // 0: the child went on after the guard
    bool reported = true;  // with a signal: whether a report was written
  };
  // Builds a body that runs the given fault under a guard. Both lambdas copy what they need, since
  // they run after this function has returned and its parameters are gone.
  const auto guarded = [](void (*fault)(), bool crashAfterReport) {
    return [=] {
      utility::exceptions::GuardMachineExceptions(fault, [=](std::uint32_t code) {
        return utility::exceptions::InternalHiddenFilterWindowsSEHException(code, crashAfterReport, "f.cpp", 1, "f");
      });
    };
  };
  // The rows differ in who has the last word. A handled fault gives 0, and a filter that declines
  // gives the signal. Abort has no machine-exception code, so its filter is passed by although it
  // would have handled it.
  const std::vector<Case> cases = {
      {"division handled", guarded(&DivideByZero, false), 0},
      {"illegal instruction handled", guarded(&IllegalInstruction, false), 0},
      {"a filter that lets it crash", guarded(&WriteThroughNull, true), SIGSEGV},
      {"abort is no machine exception", guarded([] { std::abort(); }, false), SIGABRT},
      {"after the guard", [&] { guarded(&WriteThroughNull, false)(); WriteThroughNull(); }, SIGSEGV},
      {"a fault inside the filter",
       [] {
         // The filter faults while it is answering for the first fault, so the handling value
         // behind the second write is never returned and the process ends by the signal.
         utility::exceptions::GuardMachineExceptions(&WriteThroughNull, [](std::uint32_t) -> int {
           WriteThroughNull();
           return utility::exceptions::kMachineExceptionExecuteHandler;
         });
       },
       SIGSEGV, !kThreadSanitizer},
      {"nested: the inner guard answers",
       [&] { utility::exceptions::GuardMachineExceptions(guarded(&WriteThroughNull, false), [](std::uint32_t) {
               // The outer filter would let the process crash, so going on with code 0 shows that
               // the inner guard settled the fault and the outer one was not asked.
               return utility::exceptions::kMachineExceptionContinueSearch;
             }); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ending = RunCrashingChild(Folder("guards"), [&] {
      ScAssertCapture captured;
      c.body();
    });
    EXPECT_EQ(ending.signaled, c.signal != 0);
    // The same field holds the exit code or the signal, and a child that simply ends has 0, so one
    // comparison serves both kinds of row.
    EXPECT_EQ(ending.code, c.signal) << ending.errors;
    EXPECT_EQ(ending.filesInFolder, c.signal != 0 && c.reported ? 1u : 0u);
  }
}

TEST(MachineExceptionGuard, AFaultReportedAndLetGoReachesTheCrashReportsTrail) {
  const auto ending = RunCrashingChild(Folder("let-go"), [] {
    ScAssertCapture captured;
    utility::exceptions::GuardMachineExceptions(&WriteThroughNull, [](std::uint32_t code) {
      // With true the fault is reported first and then passed on, so the report of the guard is
      // already in the trail when the crash handler writes it.
      return utility::exceptions::InternalHiddenFilterWindowsSEHException(code, true, "f.cpp", 7, "Let::Go");
    });
  });
  ASSERT_EQ(ending.code, SIGSEGV);
  const auto trail = ReportSection(ending.reportLines, "trail:");
  ASSERT_FALSE(trail.empty()) << ending.report;
  EXPECT_NE(trail.back().find("machine exception 0xc0000005 caught"), std::string::npos) << trail.back();
}

// Handles everything, so a guard left behind by mistake would swallow the last fault and the child
// would end normally. Exit code 2 means that the empty body was not seen as complete, 3 that the
// exception did not get out.
TEST(MachineExceptionGuard, ABodyThatEndsOrThrowsLeavesNoGuardBehind) {
  const auto ending = RunCrashingChild(Folder("no-guard-left"), [] {
    const auto handleAll = [](std::uint32_t) { return utility::exceptions::kMachineExceptionExecuteHandler; };
    if (!utility::exceptions::GuardMachineExceptions([] {}, handleAll)) std::_Exit(2);
    try {
      utility::exceptions::GuardMachineExceptions([] { throw std::runtime_error("out"); }, handleAll);
      std::_Exit(3);
    } catch (const std::runtime_error&) {
    }
    WriteThroughNull();  // no guard is left: a crash
  });
  EXPECT_TRUE(ending.signaled);
  EXPECT_EQ(ending.code, SIGSEGV);
}

// SIGSEGV and SIGBUS share one code, so a filter cannot tell them apart. Zero stands for a signal
// that is no machine exception, as SIGABRT is here.
TEST(MachineExceptionGuard, SignalsMapToTheirCodes) {
  EXPECT_EQ(utility::exceptions::MachineExceptionCodeOfSignal(SIGSEGV), 0xC0000005u);
  EXPECT_EQ(utility::exceptions::MachineExceptionCodeOfSignal(SIGBUS), 0xC0000005u);
  EXPECT_EQ(utility::exceptions::MachineExceptionCodeOfSignal(SIGILL), 0xC000001Du);
  EXPECT_EQ(utility::exceptions::MachineExceptionCodeOfSignal(SIGFPE), 0xC0000094u);
  EXPECT_EQ(utility::exceptions::MachineExceptionCodeOfSignal(SIGABRT), 0u);
}

}  // namespace
}  // namespace zorvcore::debug
