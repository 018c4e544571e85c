// Contextual samplers: one sampler per context hash, callbacks that carry their own context, the flush at
// destruction (also past a throwing callback) and the contextual quantile logger.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/analytics/ContextualDistributionSampler.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::Guid;
using zorvcore::utility::ImmutableString;

// Drives contextual samplers with fixed samples and compares what their callbacks report. A
// Recorder supplies the callback and keeps one CallbackRun per call in a state it shares with that
// callback, so a test can read the runs even after the sampler is gone. Tests that fill a sampler
// wait until the expected number of runs is there, because a kFilled result does not promise that
// the callback has finished. The last test calls the quantile logger directly, with a plain
// sampler and no recorder.
ImmutableString Key(const char* text) { return ImmutableString(text); }

using Sampler55 = DistributionSampler<unsigned int, 55>;
using Sampler10 = DistributionSampler<unsigned char, 10>;

// What each callback run saw: the context's hash and the sampler's summary.
struct CallbackRun {
  Guid hash;
  Quantiles quantiles;
};

// The callback captures a copy of the shared pointer, not this, so the state lives as long as
// either the recorder or a copy of the callback does.
template <typename S>
class Recorder {
 public:
  typename ContextualDistributionSampler<S>::ContextCallback Callback() {
    return [state = mState](const DistributionContext& context, S& sampler) {
      // The summary is computed before the lock is taken, so the mutex covers only the append. A
      // step of 0.25 yields five points: 0, 0.25, 0.5, 0.75 and 1.
      const Quantiles quantiles = sampler.GetQuantiles(0.25f);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->runs.push_back({context.Hash(), quantiles});
    };
  }
  std::vector<CallbackRun> Runs() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->runs;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<CallbackRun> runs;
  };
  std::shared_ptr<State> mState = std::make_shared<State>();
};

TEST(ContextualSampler, SingleContextFillsOnceThenOverflows) {
  Recorder<Sampler55> recorder;
  ContextualDistributionSampler<Sampler55> contextual(recorder.Callback(), kSelfFlushing);
  DistributionContext context;
  context.Set(Key("Property1"), 42).Set(Key("Property2"), 3.14);
  std::vector<DistributionSamplerResult> results;
  // Value 10 - i is added i times: 9 once, 8 twice, down to 0 ten times, so 1 + 2 + ... + 10 = 55
  // samples fill the sampler exactly. Their sum is 165, which gives the average of 3.
  for (unsigned int i = 1; i <= 10; ++i) {
    for (unsigned int n = 0; n < i; ++n) results.push_back(contextual.AddSample(context, 10 - i));
  }
  ASSERT_EQ(results.size(), 55u);
  for (std::size_t i = 0; i < 54; ++i) EXPECT_EQ(results[i], DistributionSamplerResult::kAdded) << i;
  EXPECT_EQ(results[54], DistributionSamplerResult::kFilled);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return recorder.Runs().size() == 1; }));
  const CallbackRun run = recorder.Runs()[0];
  EXPECT_EQ(run.hash, context.Hash());
  EXPECT_EQ(run.quantiles.mTotalSamples, 55u);
  EXPECT_EQ(run.quantiles.mSampleBufferLength, 55u);
  EXPECT_EQ(run.quantiles.mAverageValue, 3.0);
  ASSERT_EQ(run.quantiles.mQuantiles.size(), 5u);
  // In sorted order 0 takes the indexes 0-9, 1 takes 10-18, 3 takes 27-33, 5 takes 40-44 and 9
  // takes 54. The quarter points of the last index fall at 0, 13.5, 27, 40.5 and 54, which lands
  // on these five values.
  const double values[] = {0, 1, 3, 5, 9};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(run.quantiles.mQuantiles[i].mPoint, 0.25f * static_cast<float>(i));
    EXPECT_EQ(run.quantiles.mQuantiles[i].mValue, values[i]);
  }
  // The recorder's callback does not empty the sampler, so it is still full: one more sample
  // reports kOverflowed and triggers no second run.
  EXPECT_EQ(contextual.AddSample(context, 11), DistributionSamplerResult::kOverflowed);
  EXPECT_EQ(recorder.Runs().size(), 1u);
}

TEST(ContextualSampler, EachContextGetsItsOwnSamplerAndCallback) {
  Recorder<Sampler10> recorder;
  ContextualDistributionSampler<Sampler10> contextual(recorder.Callback(), kFlushedWhenAsked);
  DistributionContext zero, one;
  zero.Set(Key("Property1"), 0);
  one.Set(Key("Property1"), 1);
  ASSERT_NE(zero.Hash(), one.Hash());
  for (int pass = 1; pass <= 10; ++pass) {
    // The two contexts take turns. With one shared sampler the tenth sample would arrive in pass
    // 5; with one each, both fill in pass 10.
    const auto expected = pass == 10 ? DistributionSamplerResult::kFilled : DistributionSamplerResult::kAdded;
    EXPECT_EQ(contextual.AddSample(zero, 0), expected);
    EXPECT_EQ(contextual.AddSample(one, 1), expected);
  }
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return recorder.Runs().size() == 2; }));
  for (const CallbackRun& run : recorder.Runs()) {
    // The two runs may arrive in either order, so the expected sample is picked by the run's hash.
    const double sample = run.hash == zero.Hash() ? 0.0 : 1.0;
    EXPECT_TRUE(run.hash == zero.Hash() || run.hash == one.Hash());
    EXPECT_EQ(run.quantiles.mTotalSamples, 10u);
    EXPECT_EQ(run.quantiles.mSampleBufferLength, 10u);
    EXPECT_EQ(run.quantiles.mAverageValue, sample);
    ASSERT_EQ(run.quantiles.mQuantiles.size(), 5u);
    for (const Quantile& q : run.quantiles.mQuantiles) EXPECT_EQ(q.mValue, sample);
  }
  EXPECT_NE(recorder.Runs()[0].hash, recorder.Runs()[1].hash);
  EXPECT_EQ(contextual.AddSample(zero, 0), DistributionSamplerResult::kOverflowed);
  EXPECT_EQ(contextual.AddSample(one, 1), DistributionSamplerResult::kOverflowed);
  EXPECT_EQ(recorder.Runs().size(), 2u);
}

TEST(ContextualSampler, SamplersFollowTheHash) {
  ContextualDistributionSampler<Sampler10> contextual({}, kFlushedWhenAsked);
  DistributionContext context;
  context.Set(Key("a"), 1u);
  const auto first = contextual.GetSamplerForContext(context);
  EXPECT_EQ(contextual.GetSamplerForContext(context), first);
  context.Set(Key("a"), 2u);
  EXPECT_NE(contextual.GetSamplerForContext(context), first);
  // Joined texts that coincide give one hash, and so one sampler.
  DistributionContext ab, a;
  ab.Set(Key("ab"), Key("c"));
  a.Set(Key("a"), Key("bc"));
  // Key and value of both contexts join to "abc".
  EXPECT_EQ(contextual.GetSamplerForContext(ab), contextual.GetSamplerForContext(a));
  // Without a callback, filling calls nothing and reports kFilled.
  for (int i = 0; i < 9; ++i) contextual.AddSample(ab, 1);
  EXPECT_EQ(contextual.AddSample(ab, 1), DistributionSamplerResult::kFilled);
}

TEST(ContextualSampler, DestructionFlushesEveryNonEmptySamplerOnlyWhenSelfFlushing) {
  for (const auto mode : {kSelfFlushing, kFlushedWhenAsked}) {
    SCOPED_TRACE(mode);
    Recorder<Sampler10> recorder;
    DistributionContext full, partial, empty;
    full.Set(Key("which"), Key("full"));
    partial.Set(Key("which"), Key("partial"));
    empty.Set(Key("which"), Key("empty"));
    {
      ContextualDistributionSampler<Sampler10> contextual(recorder.Callback(), mode);
      for (int i = 0; i < 10; ++i) contextual.AddSample(full, 3);
      // Waiting here makes the fill's run runs[0], so the flush at destruction can only add
      // entries after it.
      ASSERT_TRUE(zorvtest::WaitUntil([&] { return recorder.Runs().size() == 1; }));
      contextual.AddSample(partial, 4);
      // Asking for a sampler creates it without samples; the flush skips it, which is why three
      // runs are expected and not four.
      contextual.GetSamplerForContext(empty);
    }
    // No wait is needed here: the flush has to be over when the destructor returns.
    const auto runs = recorder.Runs();
    if (mode != kSelfFlushing) {
      EXPECT_EQ(runs.size(), 1u);
      continue;
    }
    ASSERT_EQ(runs.size(), 3u);  // the full one (not emptied by its callback) again, the partial one
    std::vector<Guid> flushed{runs[1].hash, runs[2].hash};
    EXPECT_NE(std::find(flushed.begin(), flushed.end(), full.Hash()), flushed.end());
    EXPECT_NE(std::find(flushed.begin(), flushed.end(), partial.Hash()), flushed.end());
  }
}

TEST(ContextualSampler, DestructionFlushesPastAThrowingCallback) {
  // Counters, hash and capture are declared outside the block because the callback still runs
  // while the sampler is being destroyed.
  std::atomic<int> throwingCalls{0};
  std::atomic<int> goodCalls{0};
  DistributionContext throwing, good;
  throwing.Set(Key("k"), 1u);
  good.Set(Key("k"), 2u);
  const Guid throwingHash = throwing.Hash();
  zorvcore::debug::ScAssertCapture capture;
  {
    ContextualDistributionSampler<Sampler10> contextual(
        [&](const DistributionContext& context, Sampler10&) {
          if (context.Hash() != throwingHash) {
            ++goodCalls;
            return;
          }
          ++throwingCalls;
          throw std::runtime_error("callback broke");
        },
        kSelfFlushing);
    // One sample of ten fills nothing, so the callback runs only through the flush.
    contextual.AddSample(throwing, 1);
    contextual.AddSample(good, 2);
  }
  // The good sampler is flushed (and emptied) once whatever the order; the throwing one keeps its samples, so
  // its own final flush tries again.
  EXPECT_EQ(goodCalls.load(), 1);
  EXPECT_GE(throwingCalls.load(), 1);
  EXPECT_TRUE(capture.Contains("callback broke"));
}

TEST(ContextualSampler, QuantileLoggerBuildsItsEventAndEmptiesOnlyAfterSuccess) {
  using Contextual = ContextualDistributionSampler<Sampler55>;
  std::atomic<int> factoryCalls{0};
  const auto factory = [&] {
    ++factoryCalls;
    return SDMEvent("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test");
  };
  const LogContextualQuantilesWithSDM<Contextual> logger(factory, "test-simple-example-distribution", 0.25f, true);
  auto sampler = Sampler55::Create({}, kFlushedWhenAsked);
  for (unsigned int i = 0; i < 5; ++i) sampler->AddSample(i);

  DistributionContext good;
  good.Set(Key("comment"), Key("unit test, please ignore"));
  // The context is hashed after its last Set, because the event visitor reports a hash that is out
  // of date.
  good.Hash();
  logger(good, *sampler);
  EXPECT_EQ(factoryCalls.load(), 1);
  EXPECT_EQ(sampler->GetQuantiles(0.25f).mTotalSamples, 0u);

  for (unsigned int i = 0; i < 5; ++i) sampler->AddSample(i);
  DistributionContext badKey;
  badKey.Set(Key("StringValue"), 1u);
  badKey.Hash();
  EXPECT_THROW(logger(badKey, *sampler), sdm_incorrect_format_error);
  // The factory had already run when the key was rejected, so its count rises to 2, while the five
  // samples stay in the sampler for another attempt.
  EXPECT_EQ(factoryCalls.load(), 2);
  EXPECT_EQ(sampler->GetQuantiles(0.25f).mTotalSamples, 5u);

  zorvcore::debug::ScAssertCapture capture;
  // The constructor reports a missing factory and an empty value as assertions; nothing is thrown,
  // and the logger is not called.
  const LogContextualQuantilesWithSDM<Contextual> noFactory({}, "", 0.25f, false);
  EXPECT_TRUE(capture.Contains("mSDMEventFactory"));
  EXPECT_TRUE(capture.Contains("!mEventValue.empty()"));
}

}  // namespace
}  // namespace zorvappsupport::analytics
