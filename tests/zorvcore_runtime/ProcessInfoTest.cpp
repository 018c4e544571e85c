// The process facts read from /proc, and their test override.
#include <gtest/gtest.h>

#include <zorvcore/ProcessInfo.h>

#include <dirent.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace zorvcore::process {
namespace {

// The entries of /proc/self/task: one per thread.
std::uint64_t CountTasks() {
  std::uint64_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST(ProcessInfo, ThreadCountFollowsTheThreadsRunning) {
  const std::uint64_t before = GetThreadCount();
  EXPECT_EQ(before, CountTasks());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] {
    while (!stop) std::this_thread::yield();
  });
  // At least ours: a sanitizer's runtime may start a helper thread of its own with the first new thread.
  EXPECT_GE(GetThreadCount(), before + 3);
  EXPECT_EQ(GetThreadCount(), CountTasks());
  stop = true;
  for (auto& thread : threads) thread.join();
}

TEST(ProcessInfo, ResidentMemoryGrowsWithTouchedPages) {
  const std::uint64_t before = GetCurrentProcessMemoryUsage();
  ASSERT_GT(before, 0u);
  constexpr std::size_t kBytes = 64u << 20;
  std::unique_ptr<char[]> block(new char[kBytes]);
  std::memset(block.get(), 1, kBytes);
  EXPECT_GE(GetCurrentProcessMemoryUsage(), before + kBytes / 2);
  EXPECT_EQ(block[kBytes - 1], 1);
}

// The files the dynamic linker has loaded: the program (listed without a name) and every object with a path
// (the kernel's vDSO has none).
std::uint64_t CountLoadedFiles() {
  std::set<std::filesystem::path> files;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& found = *static_cast<std::set<std::filesystem::path>*>(data);
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        std::error_code error;
        if (name.empty()) {
          found.insert(std::filesystem::canonical("/proc/self/exe", error));
        } else if (name.front() == '/') {
          found.insert(std::filesystem::canonical(name, error));
        }
        return 0;
      },
      &files);
  return files.size();
}

TEST(ProcessInfo, ModulesCountTheProgramAndItsLibraries) {
  // At least the test program, the core library and the C library.
  EXPECT_GE(GetLoadedModuleCount(), 3u);
  EXPECT_EQ(GetLoadedModuleCount(), CountLoadedFiles());
}

TEST(ProcessInfo, OverrideReplacesOnlyTheAnswersItHolds) {
  const std::uint64_t modules = GetLoadedModuleCount();
  {
    ScProcessInfoOverride override({.memoryUsage = 2048, .loadedModuleCount = std::nullopt, .threadCount = 0});
    EXPECT_EQ(GetCurrentProcessMemoryUsage(), 2048u);
    EXPECT_EQ(GetThreadCount(), 0u);
    EXPECT_EQ(GetLoadedModuleCount(), modules);
  }
  EXPECT_NE(GetThreadCount(), 0u);
  EXPECT_NE(GetCurrentProcessMemoryUsage(), 2048u);
}

}  // namespace
}  // namespace zorvcore::process
