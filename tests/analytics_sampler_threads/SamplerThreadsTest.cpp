// Distribution samplers under contention: writers racing fills, resets, explicit flushes and the flush at
// app state 4. Every accepted sample must be summarised exactly once, and no slot is written past the end
// of the buffer (ASan) or read before it is written (TSan).
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/InitializerRegistrar.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/analytics/DistributionSampler.h"

namespace zorvappsupport::analytics {
namespace {

namespace appstate = zorvcore::appstatemanager;
using Sampler = DistributionSampler<std::uint64_t, 1000>;

struct Totals {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> sum{0};
  std::atomic<std::uint64_t> callbacks{0};
};

// A callback that summarises what the sampler holds and empties it, as the logging functor does.
Sampler::Callback Summarising(const std::shared_ptr<Totals>& summarised) {
  return [summarised](Sampler& sampler) {
    const Quantiles quantiles = sampler.GetQuantiles(0.05f);
    summarised->count += quantiles.mTotalSamples;
    // Sums below 2^53 are exact in double, so average × count gives the sum back after rounding.
    summarised->sum += static_cast<std::uint64_t>(std::llround(quantiles.mAverageValue * quantiles.mTotalSamples));
    summarised->callbacks += 1;
    sampler.Reset();
  };
}

// What writers had accepted: samples, their sum and the fills they announced.
struct Accepted {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> sum{0};
  std::atomic<std::uint64_t> filled{0};
};

// `writers` threads each add `each` unique samples to `sampler` at once.
template <typename S>
void AddOnThreads(S& sampler, int writers, std::uint64_t each, Accepted& accepted) {
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (std::uint64_t i = 0; i < each; ++i) {
        const std::uint64_t value = static_cast<std::uint64_t>(w) * 100000 + i + 1;
        const auto result = sampler.AddSample(value);
        if (result == DistributionSamplerResult::kOverflowed) continue;
        accepted.count += 1;
        accepted.sum += value;
        if (result == DistributionSamplerResult::kFilled) accepted.filled += 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(SamplerThreads, AcceptedAndSummarisedSamplesAgreeUnderFillsFlushesAndAppState4) {
  zorvcore::config::RunInitializers();
  appstate::ResetAppStatesForTesting();
  auto summarised = std::make_shared<Totals>();
  Totals accepted;
  auto sampler = Sampler::Create(Summarising(summarised), kSelfFlushing);

  constexpr int kWriters = 8;
  constexpr std::uint64_t kEach = 40000;
  // The writers go on until the flusher and the quitter have each had some rounds among them: on a fast
  // machine 40000 samples a writer may be done before either of them has run once.
  constexpr int kRounds = 10;
  std::atomic<int> flushes{0}, quits{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::uint64_t count = 0;
      std::uint64_t sum = 0;
      for (std::uint64_t i = 0; i < kEach || flushes < kRounds || quits < kRounds; ++i) {
        const std::uint64_t value = (static_cast<std::uint64_t>(w) << 32) + i + 1;  // unique
        if (sampler->AddSample(value) != DistributionSamplerResult::kOverflowed) {
          ++count;
          sum += value;
        }
      }
      accepted.count += count;
      accepted.sum += sum;
    });
  }
  std::thread flusher([&] {
    std::mt19937 random(7);
    while (writing) {
      sampler->Flush(true);
      ++flushes;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
  });
  std::thread quitter([&] {
    std::mt19937 random(11);
    while (writing) {
      appstate::SetState(appstate::kPrepareToQuit);
      ++quits;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 700));
    }
  });
  for (auto& thread : threads) thread.join();
  writing = false;
  flusher.join();
  quitter.join();

  // Fill tasks still queued hold a reference each; once they have run only ours is left.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sampler.use_count() == 1; }));
  sampler->Flush(true);
  EXPECT_GT(accepted.count.load(), 0u);
  EXPECT_EQ(summarised->count.load(), accepted.count.load());
  EXPECT_EQ(summarised->sum.load(), accepted.sum.load());
  EXPECT_GT(summarised->callbacks.load(), 1u);
  appstate::ResetAppStatesForTesting();
}

// Many small fills emptied by their own fill callback while every writer keeps adding: each claim stays
// inside the buffer and each fill is summarised once.
TEST(SamplerThreads, FillsResetByTheirCallbackWhileOthersAdd) {
  using Small = DistributionSampler<std::uint64_t, 4>;
  auto summarised = std::make_shared<Totals>();
  Accepted accepted;
  auto sampler = Small::Create(
      [summarised](Small& s) {
        const Quantiles quantiles = s.GetQuantiles(0.25f);
        summarised->count += quantiles.mTotalSamples;
        summarised->sum += static_cast<std::uint64_t>(std::llround(quantiles.mAverageValue * quantiles.mTotalSamples));
        s.Reset();
      },
      kFlushedWhenAsked);
  AddOnThreads(*sampler, 6, 20000, accepted);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sampler.use_count() == 1; }));
  sampler->Flush(true);  // no callback of a flush adds to the totals: it has no samples left or its own
  EXPECT_GT(accepted.filled.load(), 0u);
  EXPECT_EQ(summarised->count.load(), accepted.count.load());
  EXPECT_EQ(summarised->sum.load(), accepted.sum.load());
}

// A buffer split into shards, shared by more threads than it has shards: each fill callback finds exactly N
// samples, each fill is announced by exactly one kFilled, and every accepted sample is summarised once.
TEST(SamplerThreads, EveryFillOfAShardedBufferHoldsNSamples) {
  using Sharded = DistributionSampler<std::uint64_t, 1024>;
  auto summarised = std::make_shared<Totals>();
  auto wrongSizes = std::make_shared<std::atomic<int>>(0);
  Accepted accepted;
  auto sampler = Sharded::Create(
      [summarised, wrongSizes](Sharded& s) {
        const Quantiles quantiles = s.GetQuantiles(0.25f);
        if (quantiles.mTotalSamples != 1024) ++*wrongSizes;
        summarised->count += quantiles.mTotalSamples;
        summarised->sum += static_cast<std::uint64_t>(std::llround(quantiles.mAverageValue * quantiles.mTotalSamples));
        summarised->callbacks += 1;
        s.Reset();
      },
      kFlushedWhenAsked);
  AddOnThreads(*sampler, 24, 20000, accepted);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sampler.use_count() == 1; }));
  EXPECT_GT(accepted.filled.load(), 0u);
  EXPECT_EQ(summarised->callbacks.load(), accepted.filled.load());
  EXPECT_EQ(wrongSizes->load(), 0);
  const Quantiles left = sampler->GetQuantiles(0.25f);
  EXPECT_EQ(summarised->count.load(), accepted.filled.load() * 1024);
  EXPECT_EQ(summarised->count.load() + left.mTotalSamples, accepted.count.load());
  EXPECT_EQ(summarised->sum.load() + static_cast<std::uint64_t>(std::llround(left.mAverageValue * left.mTotalSamples)),
            accepted.sum.load());
}

// A last owner letting go on another thread while the flush at app state 4 runs: neither waits for the
// other for good.
TEST(SamplerThreads, OwnersLettingGoDuringPrepareToQuit) {
  zorvcore::config::RunInitializers();
  appstate::ResetAppStatesForTesting();
  std::atomic<int> calls{0};
  for (int round = 0; round < 50; ++round) {
    std::vector<std::shared_ptr<Sampler>> samplers;
    for (int i = 0; i < 20; ++i) {
      samplers.push_back(Sampler::Create([&calls](Sampler&) { ++calls; }, kSelfFlushing));
      samplers.back()->AddSample(1);
    }
    std::thread releaser([&samplers] { samplers.clear(); });
    appstate::SetState(appstate::kPrepareToQuit);
    releaser.join();
  }
  // Each sampler was flushed once: by the app state or by its own release, never both.
  EXPECT_EQ(calls.load(), 50 * 20);
  appstate::ResetAppStatesForTesting();
}

}  // namespace
}  // namespace zorvappsupport::analytics
