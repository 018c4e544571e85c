#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <zorvcore/Executors.h>
#include <zorvcore/Gate.h>

namespace threads = zorvcore::threads;

namespace {

// Runs in a child process: the process-wide shut-down cannot be undone.
void ShutDownWithPreTerminationWorkQueued() {
  std::atomic<bool> finished{false};
  auto started = std::make_shared<threads::OpenOnceGate>();
  auto release = std::make_shared<threads::OpenOnceGate>();
  auto executor = threads::CreatePreTerminationExecutor();
  executor->CallAsync([started, release] {
    started->Open();
    release->PassThrough(std::chrono::seconds(20));
  });
  executor->CallAsync([&finished] { finished = true; });
  executor.reset();
  if (!started->PassThrough(std::chrono::seconds(20))) std::_Exit(2);
  // The first task is still running (and the second queued) when the shut-down begins.
  std::thread opener([release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release->Open();
  });
  threads::ShutdownExecutors();
  opener.join();
  if (!finished.load()) std::_Exit(3);  // pre-termination work runs before the shut-down ends
  if (threads::GetCPUBoundExecutor() || threads::GetIOBoundExecutor() || threads::CreatePreTerminationExecutor()) {
    std::_Exit(4);
  }
  if (threads::CallAsync(threads::GetDefaultExecutor(), [] {})) std::_Exit(5);
  std::_Exit(0);
}

TEST(ShutdownExecutors, FinishesPreTerminationWorkThenRefusesEverything) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShutDownWithPreTerminationWorkQueued(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
