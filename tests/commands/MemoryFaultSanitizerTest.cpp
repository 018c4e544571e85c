// The memory-fault commands in an AddressSanitizer build: each access is traced, then reported by the
// sanitizer under the name of its kind of fault, and the process ends there.
#include <gtest/gtest.h>

#include <zorvcore/Console.h>
#include <zorvcore/Streams.h>
#include <zorvcore/Trace.h>

#include <string>
#include <vector>

#include "zorvappsupport/commands/ConsoleCommands.h"

namespace zorvappsupport::commands {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC and MSVC define `__SANITIZE_ADDRESS__` when the sanitizer is on. Turning the macro into a
// constant moves the choice to run time, so the tests still compile in a plain build and show up
// there as skipped.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The commands are registered anew for each test and removed after it. GoogleTest calls TearDown
// even when SetUp skipped or failed, so the removal also runs where nothing was registered.
class MemoryFaultReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and GoogleTest then leaves the test body out, so no fault is
    // provoked without a sanitizer to catch it.
    if (!kAddressSanitizer) GTEST_SKIP() << "the faults are reported by AddressSanitizer builds only";
    // In this style the child process starts the test binary again and runs the test from its
    // beginning, SetUp included, which is how the commands come to be registered in the process
    // that dies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(RegisterConsoleCommands());
  }
  void TearDown() override { UnregisterConsoleCommands(); }
};

struct Case {
  const char16_t* commandLine;
  const char* channel;  // where the access is traced
  const char* access;   // "Reading" or "Writing"
  const char* report;   // what the sanitizer calls the fault
};

// Traces the access on `channel`, then runs the command; returns only if the command does.
void RunTraced(const Case& c) {
  // Lives until the function returns, so the channel is still at this level while the command
  // runs; the expected text begins with a line from that channel.
  zorvcore::debug::ScTraceLevel level(c.channel, 5);
  zorvcore::UTF16StringOutputStream output;
  zorvcore::console::ExecuteCommand(c.commandLine, output);
}

void ExpectReports(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    // The trace must come before the report, with anything in between. The first heap case needs
    // `[zorvappsupport.commands.BadAccess] Reading at 0x`, hex digits, then later `ERROR:
    // AddressSanitizer: heap-buffer-overflow`. The brackets are escaped because the text is a
    // regular expression.
    const std::string expected =
        std::string("\\[") + c.channel + "\\] " + c.access + " at 0x[0-9a-f]+.*ERROR: AddressSanitizer: " + c.report;
    // Fails if the command returns, if the process exits with status 0, or if its stderr lacks the
    // pattern.
    EXPECT_DEATH(RunTraced(c), expected);
  }
}

constexpr const char* kBadAccess = "zorvappsupport.commands.BadAccess";
constexpr const char* kUseAfterFree = "zorvappsupport.commands.UseAfterFree";

// Initialized and zeroed globals get the same report, so data and bss share one name. The odd
// capitals in some arguments check that case does not matter.
TEST_F(MemoryFaultReports, BuffersOfTheProgramsOwnMemory) {
  ExpectReports({
      {u"fault.bufferoverrun read heap", kBadAccess, "Reading", "heap-buffer-overflow"},
      {u"fault.bufferoverrun write heap", kBadAccess, "Writing", "heap-buffer-overflow"},
      {u"fault.bufferunderrun READ heap", kBadAccess, "Reading", "heap-buffer-overflow"},
      {u"fault.bufferunderrun write heap", kBadAccess, "Writing", "heap-buffer-overflow"},
      {u"fault.bufferoverrun read stack", kBadAccess, "Reading", "stack-buffer-overflow"},
      {u"fault.bufferoverrun Write stack", kBadAccess, "Writing", "stack-buffer-overflow"},
      {u"fault.bufferunderrun read stack", kBadAccess, "Reading", "stack-buffer-overflow"},
      {u"fault.bufferunderrun write stack", kBadAccess, "Writing", "stack-buffer-overflow"},
      {u"fault.bufferoverrun read data", kBadAccess, "Reading", "global-buffer-overflow"},
      {u"fault.bufferoverrun write data", kBadAccess, "Writing", "global-buffer-overflow"},
      {u"fault.bufferunderrun read data", kBadAccess, "Reading", "global-buffer-overflow"},
      {u"fault.bufferunderrun write data", kBadAccess, "Writing", "global-buffer-overflow"},
      {u"fault.bufferoverrun read bss", kBadAccess, "Reading", "global-buffer-overflow"},
      {u"fault.bufferoverrun write bss", kBadAccess, "Writing", "global-buffer-overflow"},
      {u"fault.bufferunderrun read bss", kBadAccess, "Reading", "global-buffer-overflow"},
      {u"fault.bufferunderrun write bss", kBadAccess, "Writing", "global-buffer-overflow"},
  });
}

TEST_F(MemoryFaultReports, ReleasedMemory) {
  ExpectReports({
      {u"fault.useafterfree read heap", kUseAfterFree, "Reading", "heap-use-after-free"},
      {u"fault.useafterfree write heap", kUseAfterFree, "Writing", "heap-use-after-free"},
      {u"fault.useafterfree read stack", kUseAfterFree, "Reading", "stack-use-after-scope"},
      {u"fault.useafterfree WRITE stack", kUseAfterFree, "Writing", "stack-use-after-scope"},
  });
}

// The sanitizer says heap-buffer-overflow for the red zones of its own heap and use-after-poison
// for bytes an allocator marked itself, so an sba block reports differently past its end than
// before its start.
TEST_F(MemoryFaultReports, BlocksOfThePlatformAllocators) {
  ExpectReports({
      {u"fault.bufferoverrun read sba", kBadAccess, "Reading", "heap-buffer-overflow"},
      {u"fault.bufferoverrun write recycler", kBadAccess, "Writing", "use-after-poison"},
      {u"fault.bufferunderrun read sba", kBadAccess, "Reading", "use-after-poison"},
      {u"fault.bufferunderrun write recycler", kBadAccess, "Writing", "use-after-poison"},
      {u"fault.useafterfree read sba", kUseAfterFree, "Reading", "use-after-poison"},
      {u"fault.useafterfree write recycler", kUseAfterFree, "Writing", "use-after-poison"},
  });
}

}  // namespace
}  // namespace zorvappsupport::commands
