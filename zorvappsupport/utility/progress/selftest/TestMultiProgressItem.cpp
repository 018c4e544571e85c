// Self-test cases of the combined progress item, run by the host on its main thread ("test.run=...").
#include <utest/utest.h>
#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>

#include <chrono>
#include <cmath>
#include <future>
#include <vector>

#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"

namespace zorvappsupport::utility {
namespace {

using namespace zorvcore::literals;

constexpr const char* kSuite = "zorvappsupport.progress.TestMultiProgressItem";

// The two sub-items the cases share: a waiting one and a running one at 0.5 of 1.0.
struct TwoSubItems {
  std::shared_ptr<ProgressItem> waiting = std::make_shared<ProgressItem>("ProgressItem1"_u8, Guid::CreateUnique());
  std::shared_ptr<ProgressItem> running = std::make_shared<ProgressItem>("ProgressItem2"_u8, Guid::CreateUnique());
  std::shared_ptr<ProgressItem> complete = std::make_shared<ProgressItem>("ProgressItem3"_u8, Guid::CreateUnique());

  // With the default empty argument the running item gets no status text, so the tooltip case
  // works without one; the status case passes its own text.
  explicit TwoSubItems(const UTF8String& runningStatus = {}) {
    waiting->SetProgressState(ProgressState::kWaiting);
    waiting->SetToolTip("ProgressItem1ToolTip"_u8);
    running->SetProgress(0.5f, 1.0f, {}, {});
    running->SetProgressState(ProgressState::kNormal);
    running->SetToolTip("ProgressItem2ToolTip"_u8);
    if (!runningStatus.empty()) running->SetStatusMessage(runningStatus);
    // Prepared like the others but never added: finished items take no part.
    complete->SetProgress(1.0f, 1.0f, "Doing things"_u8, {});
    complete->SetToolTip("ProgressItem3ToolTip"_u8);
  }
};

void PumpMainThread() { zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::hours(24)); }

UTEST(kSuite, TestGetToolTip) {
  auto multi = std::make_shared<MultiProgressItem>("MultiProgressItem"_u8);
  TwoSubItems items;
  multi->AddProgressItems({items.waiting, items.running});
  // The waiting item was added first, yet the running item's tooltip is expected first, so the
  // order follows state and not insertion.
  EXPECT_EQ(multi->GetToolTip(), "ProgressItem2ToolTip\nProgressItem1ToolTip"_u8);
  PumpMainThread();
}

UTEST(kSuite, TestAggregateStatus) {
  auto multi = std::make_shared<MultiProgressItem>("MultiProgressItem"_u8);
  TwoSubItems items("Doing things"_u8);
  multi->AddProgressItems({items.waiting, items.running});
  // The waiting item has no status text of its own, so the combined status is expected to be the
  // running item's text alone, with no separator or blank line.
  EXPECT_EQ(multi->GetStatusMessage(), "Doing things"_u8);
  PumpMainThread();
}

// Accepts each average the combined item may show while the tasks add and remove temporaries. With
// n temporaries present, j of them at 1.0 and the rest at 0, the average is (j + v) / (n + 1). For
// v = 0.2, n = 3 and j = 2 that is 2.2 / 4 = 0.55. The upper bound of 10 matches kTasks, as each
// task has at most one temporary in the list at a time; raising kTasks means raising it too.
bool NearAnExpectedValue(float normalized, float v) {
  if (std::fabs(normalized - v) <= 0.01f) return true;
  for (int n = 1; n <= 10; ++n) {
    for (int j = 0; j <= n; ++j) {
      if (std::fabs(normalized - (static_cast<float>(j) + v) / static_cast<float>(n + 1)) <= 0.01f) return true;
    }
  }
  return false;
}

UTEST(kSuite, TestAsyncProgressItemAdd) {
  ASSERT_TRUE(zorvcore::threads::CurrentThreadIsMainThread());
  auto multi = std::make_shared<MultiProgressItem>("MultiProgressItem"_u8);
  auto item1 = std::make_shared<ProgressItem>("ProgressItem1"_u8, Guid::CreateUnique());
  multi->AddProgressItem(item1);

  constexpr int kTasks = 10;
  std::vector<zorvcore::threads::AsyncExecutorRef> executors;
  std::vector<std::future<void>> done;
  for (int task = 0; task < kTasks; ++task) {
    auto executor = zorvcore::threads::CreatePreTerminationExecutor();
    ASSERT_TRUE(executor);
    // A promise cannot be copied, so the lambda holds it through a shared pointer. Together with
    // the captured multi, this keeps both alive for the task even if an assertion ends the test
    // early.
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    ASSERT_TRUE(executor->CallAsync([multi, finished] {
      for (int i = 0; i < 1000; ++i) {
        auto temporary = std::make_shared<ProgressItem>("Temporary"_u8, Guid::CreateUnique());
        multi->AddProgressItem(temporary);
        // Between the add and this line the temporary counts as 0, and from here until its removal
        // as 1.0; these are the two cases that j separates in NearAnExpectedValue.
        temporary->SetProgress(1.0f, 1.0f, {}, {});
        multi->RemoveProgressItem(temporary);
      }
      finished->set_value();
    }));
    executors.push_back(std::move(executor));
  }

  for (int i = 0; i < 1000; ++i) {
    // Multiplying afresh avoids the rounding error that repeated addition would build up. The
    // value ends at 0.999, so item1 never reaches completion during the loop.
    const float v = static_cast<float>(i) * 0.001f;
    item1->SetProgress(v, 1.0f, Guid::CreateUnique().AsUTF8String(), {});
    const float normalized = multi->GetNormalizedValue();
    ASSERT_TRUE(NearAnExpectedValue(normalized, v)) << "i = " << i << ", normalized = " << normalized;
  }
  for (auto& finished : done) {
    // EXPECT rather than ASSERT lets the loop go on to the remaining tasks after one is late. Each
    // future gets its own second, counted from the moment its turn comes.
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  }
  PumpMainThread();
}

}  // namespace
}  // namespace zorvappsupport::utility
