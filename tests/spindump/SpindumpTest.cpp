// Spin dumps of a process whose threads spin, sleep, block the dump's signal or are the dumping one.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Callstack.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Spindump.h>
#include <zorvcore/ThreadName.h>

#include "TestEnvironment.h"
#include "WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using zorvcore::debug::CreateSpindump;
using zorvcore::debug::ScDebugEntry;

// Dumps the test process itself and reads the file back as one section per thread. The tests bring
// threads into a known state, let them publish their ids through atomics, and take the dump only
// once those ids are there. The threads are then released and joined before the file is examined.
// A setting held by the fixture sends the dumps to a folder named after the test.
struct Section {
  std::string header;
  std::vector<std::string> lines;
};

// Sections by thread id; the first line of the file under 0.
std::map<std::uint32_t, Section> ReadDump(const fs::path& path) {
  std::map<std::uint32_t, Section> sections;
  std::ifstream file(path);
  std::string line;
  std::uint32_t current = 0;
  while (std::getline(file, line)) {
    if (line.rfind("Thread ", 0) == 0) {
      // Skips the seven characters of "Thread "; the conversion stops at the first character that
      // is no digit. Lines that follow belong to this id until the next header, and empty lines
      // are dropped.
      current = static_cast<std::uint32_t>(std::stoul(line.substr(7)));
      sections[current].header = line;
    } else if (!line.empty()) {
      sections[current].lines.push_back(line);
    }
  }
  return sections;
}

// "module+0x<offset>" of an address, as the dump describes frames without a symbol.
std::uintptr_t OffsetIn(const std::string& description) {
  // Takes the last marker and reads the hexadecimal digits after it: "app+0x1a40" gives 6720. A
  // description without a marker gives 0.
  const auto plus = description.rfind("+0x");
  return plus == std::string::npos ? 0 : std::stoull(description.substr(plus + 3), nullptr, 16);
}

// Must not be inlined, since the test looks for a frame whose address lies in this function.
__attribute__((noinline)) void SpinUntil(const std::atomic<bool>& release) {
  ZORV_KEEP_FRAME();  // it calls nothing: an optimised build would leave its frame record out
  while (!release.load()) asm volatile("" ::: "memory");
}

class Spindump : public ::testing::Test {
 protected:
  const fs::path mFolder = zorvtest::TestEnvironment::Root() / "dumps" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Declared after the folder because members are initialised in that order and this one reads the
  // path.
  ScDebugEntry mFolderSetting{zorvcore::debug::kSpindumpFolderSetting, mFolder.string()};
  std::atomic<bool> mRelease{false};
};

TEST_F(Spindump, EveryThreadGetsItsSectionWithItsOwnFrames) {
  // Zero stands for "not started yet", which is what the wait below tests for.
  std::atomic<std::uint32_t> spinner{0};
  std::atomic<std::uint32_t> sleeper{0};
  std::thread spinning([&] {
    // The name is set before the id is published, so a dump taken after the wait finds the thread
    // already named.
    zorvcore::threads::SetCurrentThreadName("dump.spinner");
    spinner = zorvcore::threads::GetCurrentThreadID();
    SpinUntil(mRelease);
    // Stands after the call so that the call is not the lambda's last step; a tail call would
    // leave no caller's frame to find.
    ZORV_KEEP_FRAME();
  });
  std::thread sleeping([&] {
    zorvcore::threads::SetCurrentThreadName("dump.sleeper");
    sleeper = zorvcore::threads::GetCurrentThreadID();
    while (!mRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return spinner != 0 && sleeper != 0; }));

  const std::string path = zorvcore::UTF8ToStd8String(CreateSpindump());
  // Releases and joins come before the fatal checks: returning from the test with a joinable
  // thread would end the process.
  mRelease = true;
  spinning.join();
  sleeping.join();

  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), mFolder);
  auto sections = ReadDump(path);
  // One section is the file's first line under 0, so the number of threads is one less.
  const std::size_t threads = sections.size() - 1;
  EXPECT_NE(sections[0].lines.at(0).find(std::to_string(threads) + " threads"), std::string::npos);
  ASSERT_EQ(sections.count(spinner), 1u);
  ASSERT_EQ(sections.count(sleeper), 1u);
  EXPECT_NE(sections[spinner].header.find("\"dump.spinner\""), std::string::npos);
  EXPECT_NE(sections[sleeper].header.find("\"dump.sleeper\""), std::string::npos);

  // The spinner was caught inside SpinUntil, and its caller's frame follows.
  const std::string spinStart = zorvcore::debug::DefaultStringStackFrameDescription(
      reinterpret_cast<const void*>(&SpinUntil));
  const auto& spinFrames = sections[spinner].lines;
  ASSERT_GE(spinFrames.size(), 2u);
  // Frame lines are indented by two spaces. The comparison covers only the module name before the
  // "+"; the two checks below place the offset within 1024 bytes of the function's start.
  EXPECT_EQ(spinFrames[0].substr(2, spinStart.find('+')), spinStart.substr(0, spinStart.find('+')));
  EXPECT_GE(OffsetIn(spinFrames[0]), OffsetIn(spinStart));
  EXPECT_LT(OffsetIn(spinFrames[0]), OffsetIn(spinStart) + 1024);
  // The sleeper was in the C library's sleep.
  ASSERT_FALSE(sections[sleeper].lines.empty());
  EXPECT_EQ(sections[sleeper].lines[0].rfind("  libc.so", 0), 0u) << sections[sleeper].lines[0];
  // The dumping thread took its own stack.
  const auto self = zorvcore::threads::GetCurrentThreadID();
  EXPECT_NE(sections[self].header.find("(dumping)"), std::string::npos);
  bool dumper = false;
  // One matching line is enough, because the position of this frame in the stack is not fixed
  // here.
  for (const auto& line : sections[self].lines) dumper |= line.find("zorvcore::debug::CreateSpindump") != std::string::npos;
  EXPECT_TRUE(dumper) << std::ifstream(path).rdbuf();
}

TEST_F(Spindump, AThreadThatBlocksTheSignalIsListedAsNotAnswering) {
  std::atomic<std::uint32_t> blocker{0};
  std::thread blocking([&] {
    sigset_t all;
    // Filling the whole set spares the test from knowing which signal the dump uses.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // Published only after the mask is set, so the dump cannot reach the thread while it would
    // still answer.
    blocker = zorvcore::threads::GetCurrentThreadID();
    SpinUntil(mRelease);
  });
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return blocker != 0; }));
  const std::string first = zorvcore::UTF8ToStd8String(CreateSpindump(std::chrono::milliseconds(50)));
  // Its pending signal must not disturb the next dump, which also finds it silent.
  const std::string second = zorvcore::UTF8ToStd8String(CreateSpindump(std::chrono::milliseconds(50)));
  mRelease = true;
  blocking.join();

  ASSERT_FALSE(first.empty());
  // Both files are read below, so the second dump must not reuse the first one's name.
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    auto sections = ReadDump(path);
    ASSERT_EQ(sections.count(blocker), 1u);
    // The notice has to be the section's only line, with no frames beside it.
    ASSERT_EQ(sections[blocker].lines.size(), 1u);
    EXPECT_EQ(sections[blocker].lines[0], "  did not answer within 50 ms");
  }
}

TEST_F(Spindump, AFolderThatCannotBeMadeGivesNoPath) {
  // The parent has to exist, or the stream below would silently create nothing and the dump could
  // then make its folder and succeed.
  fs::create_directories(mFolder.parent_path());
  std::ofstream(mFolder) << "a file where the folder should be";
  EXPECT_TRUE(CreateSpindump().empty());
}

}  // namespace
