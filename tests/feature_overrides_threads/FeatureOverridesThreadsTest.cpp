// The override store and the region-restricted features across threads: workers change overrides and
// observers while the main thread delivers notifications whose observers call the store again; setters
// change the country code while others ask and a callback removes itself. Run under ThreadSanitizer (label
// concurrency) and AddressSanitizer: a deadlock fails the wait, a lost or doubled notification the counts.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/feature/OverrideData.h"
#include "zorvappsupport/feature/RegulatedServicesFeature.h"
#include "zorvappsupport/feature/src/BehaviorOverrideRegistry.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::UTF8String;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

constexpr OverrideDataCategory kClearable{0};
constexpr int kIds = 3;                     // ids with permanent observers, counted exactly
constexpr std::int32_t kSentinel = -424242;  // a default no override ever holds
const UTF8String kLoose = U8("loose");      // an id whose entry comes and goes
const UTF8String kEcho = U8("echo");        // written by observers, observed by nobody

struct IdCounts {
  std::atomic<int> changesCaused{0};   // sets and removals of the id
  std::atomic<int> defaultsTaken{0};   // readers that got the default
  std::atomic<int> changesHeard{0};
  std::atomic<int> defaultsHeard{0};
};

TEST(FeatureOverridesThreads, WorkersChangeTheStoreWhileObserversReenterIt) {
  zorvcore::threads::RegisterMainThread();
  constexpr int kWorkers = 4;
  constexpr int kRounds = 4000;
  std::array<IdCounts, kIds> counts;
  std::atomic<int> clears{0};
  std::atomic<int> offMainThread{0};
  std::atomic<int> failedUnregistrations{0};
  std::atomic<int> temporaryCalls{0};
  const auto idOf = [](int index) { return U8("stress." + std::to_string(index)); };

  std::vector<std::uint32_t> changeObservers;
  std::vector<std::uint32_t> defaultObservers;
  for (int i = 0; i < kIds; ++i) {
    const UTF8String id = idOf(i);
    changeObservers.push_back(RegisterOverrideChangeNotification(id, [&, i, id] {
      if (!zorvcore::threads::CurrentThreadIsMainThread()) ++offMainThread;
      ++counts[i].changesHeard;
      // Calls the store again from the observer: reads (maybe taking the default), lists, writes another id,
      // and registers and unregisters on its own id.
      if (GetOverrideData(id, kSentinel) == kSentinel) ++counts[i].defaultsTaken;
      GetAsJSON();
      SetOverrideData(kEcho, counts[i].changesHeard.load(), OverrideDataCategory{7});
      const std::uint32_t temporary = RegisterOverrideChangeNotification(id, [&temporaryCalls] { ++temporaryCalls; });
      if (!UnregisterOverrideChangeNotification(id, temporary)) ++failedUnregistrations;
    }));
    defaultObservers.push_back(RegisterDefaultValueTakenNotification(id, [&, i, id](UTF8String heard) {
      if (!zorvcore::threads::CurrentThreadIsMainThread() || heard != id) ++offMainThread;
      ++counts[i].defaultsHeard;
      GetOverrideStringData(kEcho, U8(""));
    }));
  }

  const zorvcore::debug::ScAssertCapture asserts;
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::uint32_t state = static_cast<std::uint32_t>(w) * 2654435761u + 1;
      const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
      for (int round = 0; round < kRounds; ++round) {
        const int index = static_cast<int>(next() >> 8) % kIds;
        const UTF8String id = idOf(index);
        switch ((next() >> 8) % 9) {
          case 0:
            SetOverrideData(id, round % 100, kClearable);
            ++counts[index].changesCaused;
            break;
          case 1:
            SetOverrideStringData(id, U8("text" + std::to_string(round)), kClearable);
            ++counts[index].changesCaused;
            break;
          case 2:
            RemoveOverride(id);
            ++counts[index].changesCaused;
            break;
          case 3:
            if (GetOverrideData(id, kSentinel) == kSentinel) ++counts[index].defaultsTaken;
            break;
          case 4: {
            const std::uint32_t observer = RegisterOverrideChangeNotification(id, [&temporaryCalls] {
              ++temporaryCalls;
            });
            std::this_thread::yield();
            if (!UnregisterOverrideChangeNotification(id, observer)) ++failedUnregistrations;
            break;
          }
          case 5: {
            // The loose id: its entry is made and dropped while its notifications may still be queued.
            const std::uint32_t observer = RegisterOverrideChangeNotification(kLoose, [&temporaryCalls] {
              ++temporaryCalls;
            });
            SetOverrideData(kLoose, round, kClearable);
            if (!UnregisterOverrideChangeNotification(kLoose, observer)) ++failedUnregistrations;
            RemoveOverride(kLoose);
            break;
          }
          case 6:
            // Dropped with the entry by the removal unless a change observer keeps the entry.
            RegisterDefaultValueTakenNotification(kLoose, [](UTF8String) {});
            GetOverrideData(kLoose, 0);
            RemoveOverride(kLoose);
            break;
          case 7:
            GetAsJSON();
            break;
          case 8:
            if (round % 16 == 0) {
              ClearOverrides();  // every stress id is of category 0
              ++clears;
            }
            break;
        }
      }
      ++done;
    });
  }
  const bool finished = zorvtest::WaitUntil([&done] { return done.load() == kWorkers; }, zorvtest::Pump::kMainThread);
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(finished) << "the workers did not finish";
  ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::seconds(20)));

  EXPECT_EQ(offMainThread.load(), 0);
  EXPECT_EQ(failedUnregistrations.load(), 0);
  for (int i = 0; i < kIds; ++i) {
    SCOPED_TRACE(i);
    // One delivery per set, removal and clearing, each heard once by the permanent observer.
    EXPECT_EQ(counts[i].changesHeard.load(), counts[i].changesCaused.load() + clears.load());
    EXPECT_GT(counts[i].changesHeard.load(), 0);
    EXPECT_EQ(counts[i].defaultsHeard.load(), counts[i].defaultsTaken.load());
    EXPECT_TRUE(UnregisterOverrideChangeNotification(idOf(i), changeObservers[i]));
    EXPECT_TRUE(UnregisterDefaultValueTakenNotification(idOf(i), defaultObservers[i]));
    RemoveOverride(idOf(i));
  }
  RemoveOverride(kEcho);
  RemoveOverride(kLoose);
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(zorvcore::UTF16ToStd8String(GetAsJSON()), "{}");
  EXPECT_EQ(BehaviorOverrideRegistry::Instance().GetEntryCount(), 0u);
}

TEST(FeatureOverridesThreads, CountryCodesChangeWhileOthersAskAndACallbackLeaves) {
  constexpr int kSetters = 2;
  constexpr int kAskers = 2;
  constexpr int kSets = 3000;
  RegisterRegulatedFeature("stress.both", RegulatedRegions(6));
  RegisterRegulatedFeature("stress.bit0", RegulatedRegions(1));
  SetRegulatedServicesCountryCode("CN");  // from here on the region is 1 or 2

  std::atomic<int> wrongAnswers{0};
  std::atomic<int> counted{0};
  ASSERT_TRUE(RegisterRegulatedServicesCallback("count", [&] {
    ++counted;
    if (IsRegulatedFeatureEnabled("stress.both")) ++wrongAnswers;
  }));
  std::atomic<int> selfCalls{0};
  std::atomic<bool> selfRegistered{false};
  const auto leaving = [&] {
    ++selfCalls;
    UnregisterRegulatedServicesCallback("self");
    selfRegistered = false;
  };

  selfRegistered = true;  // before the setters start, so that the first of their calls runs it
  ASSERT_TRUE(RegisterRegulatedServicesCallback("self", leaving));
  int registrations = 1;

  std::atomic<int> settersDone{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSetters; ++s) {
    threads.emplace_back([&, s] {
      const char* const codes[] = {"CN", "IN", "XX", "cn", ""};
      for (int i = 0; i < kSets; ++i) SetRegulatedServicesCountryCode(codes[(i + s) % 5]);
      ++settersDone;
    });
  }
  for (int a = 0; a < kAskers; ++a) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (IsRegulatedFeatureEnabled("stress.both") || !IsRegulatedFeatureEnabled("stress.bit0")) ++wrongAnswers;
        if (GetRegulatedFeatureMap().at("stress.both") != std::set<std::string>{"CN", "IN"}) ++wrongAnswers;
      }
    });
  }
  threads.emplace_back([&] {
    while (settersDone.load() < kSetters) {
      if (selfRegistered.exchange(true)) {
        std::this_thread::yield();
        continue;
      }
      if (RegisterRegulatedServicesCallback("self", leaving)) ++registrations;
    }
  });
  while (settersDone.load() < kSetters) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(counted.load(), kSetters * kSets);  // every call ran the permanent callback once
  EXPECT_GT(selfCalls.load(), 0);
  EXPECT_GE(selfCalls.load(), registrations - 1);  // only the last registration may not have been called
  EXPECT_TRUE(UnregisterRegulatedServicesCallback("count"));
  UnregisterRegulatedServicesCallback("self");
}

}  // namespace
}  // namespace zorvappsupport::feature
