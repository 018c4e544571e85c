// The progress model across threads, on the real main queue: workers set items while the test thread pumps
// the main thread. Run under ThreadSanitizer (label concurrency) and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../progress_model/ProgressTestSupport.h"
#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"

namespace zorvtest::progress {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

UTF8String Number(int value) { return zorvcore::Std8ToUTF8String(std::to_string(value)); }

// Pumps the main thread until `done` is set (by a worker), then drains what is queued.
void PumpUntil(const std::atomic<bool>& done) {
  while (!done.load()) zorvcore::threads::PumpMainThreadFor(5ms);
  zorvcore::threads::PumpMainThreadUntilIdle(10s);
}

TEST_F(ProgressTest, ValueOnlyChangesFromAWorkerArriveAboutOncePerWindow) {
  const auto item = std::make_shared<ProgressItem>("Throttled"_u8, Guid::CreateUnique());
  ValueListenerRecorder listener(*item);
  MessageRecorder<ProgressItemValueChangedMessage> messages(item->GetStationID());
  std::atomic<bool> done{false};
  std::atomic<float> lastValue{0.0f};
  const auto start = Clock::now();
  std::thread worker([&] {
    float value = 0.0f;
    while (Clock::now() - start < 1s) {
      value += 1.0f;
      item->SetProgress(value, 1e9f, {}, {});  // never near the maximum: every call is throttled
    }
    lastValue = value;
    done = true;
  });
  PumpUntil(done);
  worker.join();
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  PumpFor(250ms);  // the last waiting call runs at the end of its window

  const auto windows = static_cast<std::size_t>(elapsedMs / ProgressItem::kThrottleWindowMs);
  const auto count = listener.Count();
  EXPECT_LE(count, windows + 2) << "elapsed " << elapsedMs << " ms";
  EXPECT_GE(count, windows / 4) << "elapsed " << elapsedMs << " ms";
  EXPECT_TRUE(listener.AllOnMainThread());
  ASSERT_EQ(messages.Count(), count);
  EXPECT_TRUE(messages.AllOnMainThread());
  EXPECT_EQ(messages.Messages().back().GetValue(), lastValue.load());  // the burst ends with its last value
}

TEST_F(ProgressTest, StatusChangesAndCompletionFromAWorkerSkipTheWindow) {
  const auto item = std::make_shared<ProgressItem>("Immediate"_u8, Guid::CreateUnique());
  ValueListenerRecorder listener(*item);
  MessageRecorder<ProgressItemValueChangedMessage> messages(item->GetStationID());
  std::thread([&] {
    item->SetProgress(0.1f, 1.0f, {}, {});            // passes and opens the window
    item->SetProgress(0.2f, 1.0f, {}, {});            // waits for the window's end
    item->SetProgress(0.3f, 1.0f, "copying"_u8, {});  // a new status: at once
    item->SetProgress(1.0f, 1.0f, {}, {});            // the maximum: at once
  }).join();
  Drain();  // runs only what is queued now: the waiting call is not among it
  EXPECT_EQ(listener.Texts(), (std::vector<UTF8String>{{}, "copying"_u8, {}}));
  PumpFor(200ms);
  const auto posted = messages.Messages();
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[3].GetValue(), 0.2f);  // the throttled one comes last, after its window
  EXPECT_TRUE(listener.AllOnMainThread());
}

TEST_F(ProgressTest, CopiesSetFromWorkersWhileTheMainThreadReadsSnapshots) {
  const auto item = std::make_shared<ProgressItem>("Shared"_u8, Guid::CreateUnique());
  ValueListenerRecorder listener(*item);
  constexpr int kWorkers = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> finished{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const auto copy = std::make_shared<ProgressItem>(*item);
      for (int i = 1; i <= kRounds; ++i) {
        const int stamp = w * kRounds + i;
        // Value and status change together under the shared lock.
        copy->SetProgress(static_cast<float>(stamp), 1e9f, Number(stamp), {});
        if (i % 100 == 0) copy->SetTitle(Number(stamp));
      }
      if (++finished == kWorkers) done = true;
    });
  }
  int snapshots = 0;
  while (!done.load()) {
    const auto snapshot = item->GetStateReadOnly();
    const UTF8String status = snapshot->mStatusMessage;
    const float value = snapshot->mValue;
    if (!status.empty()) {
      EXPECT_EQ(status, Number(static_cast<int>(value)));
    }
    zorvcore::threads::PumpMainThread();
    EXPECT_EQ(snapshot->mStatusMessage, status);  // no setter changes a record once handed out
    EXPECT_EQ(snapshot->mValue, value);
    ++snapshots;
  }
  for (auto& worker : workers) worker.join();
  Drain();
  EXPECT_GT(snapshots, 0);
  EXPECT_TRUE(listener.AllOnMainThread());
  const auto final = item->GetCopyOfState();
  EXPECT_EQ(final.mStatusMessage, Number(static_cast<int>(final.mValue)));
}

bool NearAnExpectedValue(float normalized, float v) {
  for (int n = 0; n <= 10; ++n) {
    for (int j = 0; j <= n; ++j) {
      if (std::fabs(normalized - (static_cast<float>(j) + v) / static_cast<float>(n + 1)) <= 0.01f) return true;
    }
  }
  return false;
}

// Ten workers add, finish and remove temporary sub-items while the main thread moves the one lasting
// sub-item and reads the combined value, which counts up to ten temporary items as 0 or 1 each.
TEST_F(ProgressTest, TestAsyncProgressItemAdd) {
  const auto multi = std::make_shared<MultiProgressItem>("MultiProgressItem"_u8);
  const auto lasting = std::make_shared<ProgressItem>("ProgressItem1"_u8, Guid::CreateUnique());
  multi->AddProgressItem(lasting);
  constexpr int kWorkers = 10;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto temporary = std::make_shared<ProgressItem>("Temporary"_u8, Guid::CreateUnique());
        multi->AddProgressItem(temporary);
        temporary->SetProgress(1.0f, 1.0f, {}, {});
        multi->RemoveProgressItem(temporary);
      }
      ++finished;
    });
  }
  for (int i = 0; i < 1000; ++i) {
    const float v = static_cast<float>(i) * 0.001f;
    lasting->SetProgress(v, 1.0f, Guid::CreateUnique().AsUTF8String(), {});
    const float normalized = multi->GetNormalizedValue();
    ASSERT_TRUE(NearAnExpectedValue(normalized, v)) << "i = " << i << ", normalized = " << normalized;
    if (i % 50 == 0) zorvcore::threads::PumpMainThread();
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(finished.load(), kWorkers);
  PumpFor(100ms);  // the last queued recomputation
  EXPECT_EQ(multi->GetProgressItemCount(), 1u);
  EXPECT_NEAR(multi->GetNormalizedValue(), 0.999f, 1e-6);
}

TEST_F(ProgressTest, AnItemDestroyedWhileItsThrottledNotificationWaitsGetsNone) {
  constexpr int kItems = 50;
  std::vector<std::shared_ptr<ValueListenerRecorder>> listeners;
  for (int i = 0; i < kItems; ++i) {
    auto item = std::make_shared<ProgressItem>("Short-lived"_u8, Guid::CreateUnique());
    const std::weak_ptr<ProgressItem> weak = item;
    listeners.push_back(std::make_shared<ValueListenerRecorder>(*item));
    item->SetProgress(0.1f, 1.0f, {}, {});  // passes and opens the window
    item->SetProgress(0.2f, 1.0f, {}, {});  // waits for the window's end on another thread, holding the item weakly
    item.reset();
    Drain();  // delivers the first message, which held the last reference
    ASSERT_TRUE(weak.expired());
  }
  PumpFor(250ms);  // every waiting call has run by now, against an item that is gone
  for (const auto& listener : listeners) EXPECT_EQ(listener->Count(), 1u);
}

TEST_F(ProgressTest, ACombinedItemDestroyedWhileItsSubItemsNotifyReachesNothing) {
  constexpr int kSubItems = 4;
  constexpr int kRounds = 100;
  std::vector<std::shared_ptr<ProgressItem>> subItems;
  std::vector<std::shared_ptr<ValueListenerRecorder>> listeners;
  for (int i = 0; i < kSubItems; ++i) {
    subItems.push_back(std::make_shared<ProgressItem>("Sub"_u8, Guid::CreateUnique()));
    listeners.push_back(std::make_shared<ValueListenerRecorder>(*subItems.back()));
  }
  std::atomic<bool> done{false};
  std::thread owner([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto multi = std::make_shared<MultiProgressItem>("Combined"_u8);
      multi->AddProgressItems({subItems.begin(), subItems.end()});  // queues a recomputation
      for (int i = 0; i < kSubItems; ++i) subItems[i]->SetStatusMessage(Number(round * kSubItems + i));
      multi.reset();  // destroyed here, on this thread, while the main thread delivers
    }
    done = true;
  });
  PumpUntil(done);
  owner.join();
  PumpFor(100ms);
  for (const auto& listener : listeners) EXPECT_EQ(listener->Count(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace zorvtest::progress
