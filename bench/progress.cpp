// Progress model costs on the real main queue: throttled SetProgress calls from worker threads while the main
// thread pumps (with the notifications that get through), the latency of one immediate notification from a
// worker to its listener and its station message, and one recomputation of a combined item.
#include <benchmark/benchmark.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/SafeMessageListener.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"
#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace {

using namespace zorvappsupport::utility;
using namespace zorvcore::literals;
using Clock = std::chrono::steady_clock;
namespace threads = zorvcore::threads;

std::shared_ptr<ProgressItem> NewItem() { return std::make_shared<ProgressItem>("Job"_u8, Guid::CreateUnique()); }

UTF8String Number(long value) { return zorvcore::Std8ToUTF8String(std::to_string(value)); }

// state.range(0) worker threads call SetProgress (value only, so every call is throttled) on state.range(1)
// items for 200 ms per iteration while this thread, the main thread, pumps the notifications.
void BM_ThrottledSetProgress(benchmark::State& state) {
  threads::RegisterMainThread();
  const auto workers = static_cast<int>(state.range(0));
  const auto itemCount = static_cast<std::size_t>(state.range(1));
  std::vector<std::shared_ptr<ProgressItem>> items;
  long notifications = 0;  // main thread only
  const auto listener = std::make_shared<ProgressItem::NotificationFxn>(
      [&notifications](const std::shared_ptr<ProgressItem>&, const UTF8String&) { ++notifications; });
  for (std::size_t i = 0; i < itemCount; ++i) {
    items.push_back(NewItem());
    items.back()->SetProgressItemChangedNotificationFxn(listener);
  }
  std::atomic<long> calls{0};
  double seconds = 0.0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threadsRunning;
    const auto start = Clock::now();
    for (int w = 0; w < workers; ++w) {
      threadsRunning.emplace_back([&, w] {
        long made = 0;
        float value = 0.0f;
        for (std::size_t i = static_cast<std::size_t>(w); !stop.load(std::memory_order_relaxed); ++i) {
          value += 1.0f;
          items[i % itemCount]->SetProgress(value, 1e9f, {}, {});
          ++made;
        }
        calls += made;
      });
    }
    threads::PumpMainThreadFor(std::chrono::milliseconds(200));
    stop = true;
    for (auto& thread : threadsRunning) thread.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  threads::PumpMainThreadFor(std::chrono::milliseconds(150));
  threads::PumpMainThreadUntilIdle(std::chrono::seconds(10));
  state.counters["calls_per_s"] = static_cast<double>(calls.load()) / seconds;
  state.counters["notifications_per_s"] = static_cast<double>(notifications) / seconds;
}
BENCHMARK(BM_ThrottledSetProgress)
    ->ArgsProduct({{1, 8, 64}, {1, 1000}})
    ->ArgNames({"threads", "items"})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A worker changes the status text (an immediate notification); the iteration ends when the main thread has
// run the item's listener and delivered its station message. Reports the mean latency in µs.
void BM_ImmediateNotificationFromWorker(benchmark::State& state) {
  threads::RegisterMainThread();
  const auto mainLoop = threads::GetRegisteredMainThread();
  const auto item = NewItem();
  long listenerCalls = 0;
  item->SetProgressItemChangedNotificationFxn(std::make_shared<ProgressItem::NotificationFxn>(
      [&](const std::shared_ptr<ProgressItem>&, const UTF8String&) { ++listenerCalls; }));
  long messages = 0;
  zorvcore::messaging::SafeMessageListener station(item->GetStationID(), [&](const zorvcore::messaging::Message& m) {
    if (zorvcore::messaging::MessageCast<ProgressItemValueChangedMessage>(m)) ++messages;
  });

  std::atomic<long> requested{0};
  std::atomic<bool> stop{false};
  std::atomic<Clock::rep> sentAt{0};
  std::thread worker([&] {
    long served = 0;
    while (!stop.load()) {
      const long wanted = requested.load();
      if (wanted == served) {
        std::this_thread::yield();
        continue;
      }
      served = wanted;
      sentAt = Clock::now().time_since_epoch().count();
      item->SetStatusMessage(Number(served));
    }
  });
  double totalMicroseconds = 0.0;
  long rounds = 0;
  for (auto _ : state) {
    const long before = messages;
    ++requested;
    while (messages == before || listenerCalls < messages)
      mainLoop->WaitAndPump(Clock::now() + std::chrono::seconds(1));
    const auto sent = Clock::time_point(Clock::duration(sentAt.load()));
    totalMicroseconds += std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    ++rounds;
  }
  stop = true;
  worker.join();
  threads::PumpMainThreadUntilIdle(std::chrono::seconds(10));
  state.counters["latency_us"] = rounds ? totalMicroseconds / static_cast<double>(rounds) : 0.0;
}
BENCHMARK(BM_ImmediateNotificationFromWorker)->UseRealTime();

// One recomputation of a combined item of state.range(0) sub-items, set off on the main thread by a sub-item's
// status change (which recomputes in place) and followed by its announcement.
void BM_CombinedItemRecomputation(benchmark::State& state) {
  threads::RegisterMainThread();
  const auto multi = std::make_shared<MultiProgressItem>("Combined"_u8);
  std::vector<std::shared_ptr<ProgressItem>> subItems;
  for (long i = 0; i < state.range(0); ++i) {
    subItems.push_back(NewItem());
    subItems.back()->SetProgress(static_cast<float>(i % 97) / 100.0f, 1.0f, {}, {});
  }
  multi->AddProgressItems(MultiProgressItem::ProgressItemList(subItems.begin(), subItems.end()));
  long round = 0;
  for (auto _ : state) {
    subItems[static_cast<std::size_t>(round % state.range(0))]->SetStatusMessage(Number(round));
    ++round;
  }
  benchmark::DoNotOptimize(multi->GetValue());
  threads::PumpMainThreadUntilIdle(std::chrono::seconds(10));
}
BENCHMARK(BM_CombinedItemRecomputation)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
