// The diagnostics facilities used from many threads at once: every step is counted exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>

namespace {

using namespace zorvcore;

// Runs the fault injection plan, a trace site and the logger from several threads at once, then
// checks totals or the final state after the threads have been joined. Checking only then matters,
// because the order in which the threads interleave is not fixed.
constexpr int kThreads = 4;
constexpr int kStepsPerThread = 200;

// The body is captured by reference, which holds because every thread is joined before this
// returns. The index is captured by value, since the loop changes t while threads are starting.
template <typename Body>
void RunOnThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&body, t] { body(t); });
  for (std::thread& thread : threads) thread.join();
}

TEST(DiagnosticsConcurrency, FaultInjectionPlanFailsExactlyItsCount) {
  std::atomic<int> failures{0};
  {
    // The four threads make 800 calls: 100 pass, 300 fail and the last 400 pass again, whichever
    // thread makes them.
    ScResultFaultInjection injection(100, 300);
    RunOnThreads([&failures](int) {
      for (int i = 0; i < kStepsPerThread; ++i) {
        if (!ResultSucceededWithFaultInjection(kResultSuccess)) failures.fetch_add(1);
      }
    });
  }
  EXPECT_EQ(failures.load(), 300);
}

TEST(DiagnosticsConcurrency, SharedTraceSiteSettlesOnTheLastChange) {
  debug::TraceSite site;
  std::atomic<int> enabledAnswers{0};
  RunOnThreads([&](int t) {
    for (int i = 0; i < kStepsPerThread; ++i) {
      // Only thread 0 changes this level, so its last step, i = 199, leaves it at 199 % 2 = 1.
      if (t == 0) debug::SetTraceLevel("cc.site", i % 2);
      if (t == 1) debug::DebugDatabase::Instance().SetEntry("cc.unrelated", std::to_string(i));
      if (site.Enabled("cc.site", 1)) enabledAnswers.fetch_add(1);
    }
  });
  // The last change left the channel at level 1; then it is switched off again.
  EXPECT_TRUE(site.Enabled("cc.site", 1));
  debug::SetTraceLevel("cc.site", 0);
  EXPECT_FALSE(site.Enabled("cc.site", 1));
  EXPECT_GT(enabledAnswers.load(), 0);
  debug::ClearTraceLevels();
  debug::DebugDatabase::Instance().RemoveEntry("cc.unrelated");
}

TEST(DiagnosticsConcurrency, LoggerSeesEveryRecord) {
  logging::ScLogCapture capture;
  RunOnThreads([](int t) {
    for (int i = 0; i < kStepsPerThread; ++i) {
      auto record = std::make_shared<logging::LogMessage>(logging::kLogLevelInfo, "file", i, "fn", "cc", "m");
      record->AddValue("thread", std::int64_t{t});
      logging::Log(std::move(record));
    }
  });
  EXPECT_EQ(capture.Count(), static_cast<std::size_t>(kThreads * kStepsPerThread));
}

}  // namespace
