#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <zorvcore/Executors.h>
#include <zorvcore/Gate.h>

#include "WaitUntil.h"

namespace threads = zorvcore::threads;
using namespace std::chrono_literals;

namespace {

struct ModeCase {
  const char* name;
  threads::OnShutdown mode;
  int expectedRuns;  // of the two queued tasks and the delayed one
};

class ThreadPoolShutdown : public testing::TestWithParam<ModeCase> {};

// One task holds the only thread while two more and a delayed one wait; then the pool shuts down.
TEST_P(ThreadPoolShutdown, DropsOrRunsWhatHasNotStarted) {
  const ModeCase& c = GetParam();
  const auto pool = threads::CreateThreadPoolExecutor("zorv-test-pool", 1, c.mode);
  auto started = std::make_shared<threads::OpenOnceGate>();
  auto release = std::make_shared<threads::OpenOnceGate>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(pool->CallAsync([started, release] {
    started->Open();
    release->PassThrough(std::chrono::seconds(20));
  }));
  ASSERT_TRUE(pool->CallAsync([runs] { ++*runs; }));
  ASSERT_TRUE(pool->CallAsync([runs] { ++*runs; }));
  ASSERT_TRUE(pool->CallAsync([runs] { ++*runs; }, 60000ms));
  ASSERT_TRUE(started->PassThrough(std::chrono::seconds(20)));
  // The first task is still running when the shut-down begins; it ends once the queue has been dealt with.
  std::thread shutter([pool] { pool->Shutdown(); });
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return pool->IsShutDown(); }));
  release->Open();
  shutter.join();
  // Shutdown has waited for the thread, so what ran has run.
  EXPECT_EQ(runs->load(), c.expectedRuns);
  EXPECT_TRUE(pool->IsShutDown());
  EXPECT_FALSE(pool->CallAsync([runs] { ++*runs; }));
  EXPECT_FALSE(pool->CallAsync([runs] { ++*runs; }, 1ms));
  EXPECT_EQ(runs->load(), c.expectedRuns);
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadPoolShutdown,
                         testing::Values(ModeCase{"Drop", threads::OnShutdown::kDropQueued, 0},
                                         ModeCase{"Drain", threads::OnShutdown::kDrainQueued, 3}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(ThreadPoolExecutor, ADrainingPoolShutDownFromItsOwnTaskStillRunsTheRest) {
  auto pool = threads::CreateThreadPoolExecutor("zorv-test-pool", 2, threads::OnShutdown::kDrainQueued);
  auto done = std::make_shared<threads::OpenOnceGate>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<threads::OpenOnceGate>();
  ASSERT_TRUE(pool->CallAsync([release] { release->PassThrough(std::chrono::seconds(20)); }));
  ASSERT_TRUE(pool->CallAsync([pool, runs, done, release] {
    EXPECT_TRUE(pool->RunsTasksOnCurrentThread());
    release->PassThrough(std::chrono::seconds(20));  // the last task is queued by then
    pool->Shutdown();  // returns without waiting for this thread
    if (++*runs == 2) done->Open();
  }));
  ASSERT_TRUE(pool->CallAsync([runs, done] {
    if (++*runs == 2) done->Open();
  }));
  release->Open();
  ASSERT_TRUE(done->PassThrough(std::chrono::seconds(20)));
  EXPECT_TRUE(pool->IsShutDown());
  pool.reset();  // the workers hold the pool until they leave
}

TEST(ThreadPoolExecutor, ADrainingPoolWithoutThreadsRunsItsDelayedCallsAtShutdown) {
  const auto pool = threads::CreateThreadPoolExecutor("zorv-test-pool", 1, threads::OnShutdown::kDrainQueued);
  std::atomic<int> runs{0};
  ASSERT_TRUE(pool->CallAsync([&runs] { ++runs; }, 60000ms));
  pool->Shutdown();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
