// Self-test cases of the contextual sampler, run by the host
// ("test.run=zorvappsupport.TestContextualDistributionSampler"): one context, two contexts, and the contextual
// quantile logger as callback.
#include <utest/utest.h>

#include <zorvcore/Gate.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "zorvappsupport/analytics/ContextualDistributionSampler.h"

namespace zorvappsupport::analytics::unittests {
namespace {

using zorvcore::Guid;
using zorvcore::utility::ImmutableString;

// Long enough for a fill callback queued on a loaded machine; a working one arrives in well under a millisecond.
constexpr std::chrono::nanoseconds kCallbackTimeout = std::chrono::seconds(10);

// Adds 9 once, 8 twice, ... 0 ten times; the results in order.
template <typename Contextual>
std::vector<DistributionSamplerResult> AddTriangle(Contextual& contextual, DistributionContext& context) {
  // The counts 1 + 2 + ... + 10 give 55 samples, exactly the capacity of the samplers used with
  // it. Their sum is 9*1 + 8*2 + ... + 1*9 + 0*10 = 165, so the average is 165 / 55 = 3.
  std::vector<DistributionSamplerResult> results;
  for (unsigned i = 1; i <= 10; ++i) {
    for (unsigned j = 0; j < i; ++j) results.push_back(contextual.AddSample(context, 10 - i));
  }
  return results;
}

// Keeps what each callback run saw (the context's hash, the sampler's summary at 0.25) and waits for runs.
template <typename Sampler>
class RunRecorder {
 public:
  // The callback holds a pointer to this recorder, so the recorder must outlive the sampler that
  // owns the callback. The tests declare it first, which destroys it last. The summary is taken
  // inside the callback, while the sampler is at hand.
  typename ContextualDistributionSampler<Sampler>::ContextCallback Callback() {
    return [this](const DistributionContext& context, Sampler& sampler) {
      std::lock_guard<std::mutex> lock(mMutex);
      mRuns.emplace_back(context.Hash(), sampler.GetQuantiles(0.25f));
    };
  }
  // The runs once there are `count` of them, or as many as came within the time-out; 0 answers at once.
  std::vector<std::pair<Guid, Quantiles>> WaitFor(std::size_t count) {
    // The deadline is fixed once, before the loop, so repeated waits cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + kCallbackTimeout;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        // The copy is made while the lock is still held. On a time-out it may hold fewer runs than
        // asked for, so callers check the size themselves.
        if (mRuns.size() >= count || std::chrono::steady_clock::now() >= deadline) return mRuns;
      }
      // The sleep is outside the locked block; otherwise a callback would be kept from recording
      // the very run awaited here.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // Guards mRuns, which callbacks append to while the test's thread polls it.
  std::mutex mMutex;
  std::vector<std::pair<Guid, Quantiles>> mRuns;
};

// A single context fills its sampler exactly once: 54 samples are added, the 55th fills it, and a
// further one is turned away.
UTEST("zorvappsupport.TestContextualDistributionSampler", TestSingleContext) {
  using Sampler = DistributionSampler<unsigned int, 55>;
  RunRecorder<Sampler> recorder;
  ContextualDistributionSampler<Sampler> contextual(recorder.Callback(), kSelfFlushing);
  DistributionContext context;
  context.Set(ImmutableString("Property1"), 42).Set(ImmutableString("Property2"), 3.14);
  const auto results = AddTriangle(contextual, context);
  ASSERT_EQ(results.size(), 55u);
  for (std::size_t i = 0; i + 1 < results.size(); ++i) ASSERT_EQ(results[i], DistributionSamplerResult::kAdded);
  ASSERT_EQ(results.back(), DistributionSamplerResult::kFilled);
  auto runs = recorder.WaitFor(1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].first, context.Hash());
  const Quantiles& quantiles = runs[0].second;
  ASSERT_EQ(quantiles.mTotalSamples, 55u);
  ASSERT_EQ(quantiles.mSampleBufferLength, 55u);
  ASSERT_EQ(quantiles.mAverageValue, 3.0);
  // The sorted samples hold ten 0s, nine 1s, eight 2s, seven 3s, six 4s, five 5s and so on up to
  // one 9. Steps of 0.25 over positions 0 to 54 fall at 0, 13.5, 27, 40.5 and 54, which hold 0, 1,
  // 3, 5 and 9.
  const double values[] = {0, 1, 3, 5, 9};
  ASSERT_EQ(quantiles.mQuantiles.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(quantiles.mQuantiles[i].mValue, values[i]);
  // The recorder only reads the sampler and does not empty it, so a 56th sample finds no room, and
  // it must not cause a second run.
  ASSERT_EQ(contextual.AddSample(context, 11), DistributionSamplerResult::kOverflowed);
  ASSERT_EQ(recorder.WaitFor(0).size(), 1u);
}

// Shows that each context has a sampler of its own. The samples alternate, so one shared sampler
// of ten would fill in pass 5 rather than in pass 10.
UTEST("zorvappsupport.TestContextualDistributionSampler", TestMultiContext) {
  using Sampler = DistributionSampler<unsigned char, 10>;
  RunRecorder<Sampler> recorder;
  ContextualDistributionSampler<Sampler> contextual(recorder.Callback(), kSelfFlushing);
  DistributionContext zero, one;
  zero.Set(ImmutableString("Property1"), 0);
  one.Set(ImmutableString("Property1"), 1);
  // The runs are told apart by hash alone further down, so the two hashes have to differ for the
  // rest of the test to mean anything.
  ASSERT_NE(zero.Hash(), one.Hash());
  for (int pass = 1; pass <= 10; ++pass) {
    const auto expected = pass == 10 ? DistributionSamplerResult::kFilled : DistributionSamplerResult::kAdded;
    ASSERT_EQ(contextual.AddSample(zero, 0), expected);
    ASSERT_EQ(contextual.AddSample(one, 1), expected);
  }
  const auto runs = recorder.WaitFor(2);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_NE(runs[0].first, runs[1].first);
  // The two runs may arrive in either order, so the expected sample is chosen by the hash. All ten
  // samples of a context are equal, which makes the average and every quantile that same value.
  for (const auto& [hash, quantiles] : runs) {
    ASSERT_TRUE(hash == zero.Hash() || hash == one.Hash());
    const double sample = hash == zero.Hash() ? 0.0 : 1.0;
    ASSERT_EQ(quantiles.mTotalSamples, 10u);
    ASSERT_EQ(quantiles.mSampleBufferLength, 10u);
    ASSERT_EQ(quantiles.mAverageValue, sample);
    for (const Quantile& quantile : quantiles.mQuantiles) ASSERT_EQ(quantile.mValue, sample);
  }
  ASSERT_EQ(contextual.AddSample(zero, 0), DistributionSamplerResult::kOverflowed);
  ASSERT_EQ(contextual.AddSample(one, 1), DistributionSamplerResult::kOverflowed);
  ASSERT_EQ(recorder.WaitFor(0).size(), 2u);
}

UTEST("zorvappsupport.TestContextualDistributionSampler", TestLogContextualSDMEvent) {
  using Sampler = DistributionSampler<unsigned int, 55>;
  using Contextual = ContextualDistributionSampler<Sampler>;
  zorvcore::threads::Gate gate;
  // The logger calls the factory when it needs an event, so the opened gate proves that the fill
  // reached the logger. The lambda refers to the gate, which is declared before the sampler and so
  // outlives it.
  const auto factory = [&] {
    gate.Open();
    return SDMEvent("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test");
  };
  Contextual contextual(LogContextualQuantilesWithSDM<Contextual>(factory, "test-simple-example-distribution",
                                                                  0.25f, true),
                        kSelfFlushing);
  DistributionContext context;
  // One property for each kind of value a context is given here: text, signed, unsigned, floating,
  // boolean and no value. The numbers sit at the limits of their types, where a narrowing
  // conversion would show.
  context.Set(ImmutableString("comment"), ImmutableString("unit test, please ignore"))
      .Set(ImmutableString("gpu_benchmark_result"), std::numeric_limits<std::int64_t>::min())
      .Set(ImmutableString("audio_bit_depth"), std::numeric_limits<std::uint64_t>::max())
      .Set(ImmutableString("content_duration_sec"), 2.2250738585072014e-308)
      .Set(ImmutableString("auto_tone_map_enabled"), true)
      .Set(ImmutableString("content_version"), kNoContextValue);
  const auto results = AddTriangle(contextual, context);
  ASSERT_EQ(results.back(), DistributionSamplerResult::kFilled);
  ASSERT_TRUE(gate.PassThrough(kCallbackTimeout));
  // The gate opens before the logger logs and empties the sampler.
  const auto sampler = contextual.GetSamplerForContext(context);
  const auto deadline = std::chrono::steady_clock::now() + kCallbackTimeout;
  // Polls until the sampler is empty or the time-out passes; the assertion after the loop tells
  // the two endings apart.
  while (!sampler->Empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sampler->Empty());
}

}  // namespace
}  // namespace zorvappsupport::analytics::unittests
