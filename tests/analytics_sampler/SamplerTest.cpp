// Distribution samplers: the process-wide list and the flush at app state 4, the fill hand-over, the
// quantile arithmetic at the edges of its increments, non-finite samples, the slow-computation trail entry,
// the JSON reader on hostile text and the event that the logging functor builds.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/Dir.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Gate.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trail.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "SamplerTestEvent.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/DistributionSampler.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMValidator.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
namespace appstate = zorvcore::appstatemanager;
using Sampler = DistributionSampler<unsigned int, 55>;

std::string Text(const zorvcore::UTF8String& text) { return zorvcore::UTF8ToStd8String(text); }

using testsupport::ValueOf;

// Runs the registrars once (the sampler list's listener subscribes to the app states) and leaves the app
// states as the test found them.
class SamplerAppStates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zorvcore::config::RunInitializers(); }
  // Each test moves the process-wide app state, so it is reset on both sides of the test; a
  // kPrepareToQuit left behind by one test would otherwise be the starting state of the next.
  void SetUp() override { appstate::ResetAppStatesForTesting(); }
  void TearDown() override { appstate::ResetAppStatesForTesting(); }
};

// The counters are shared pointers captured by value, so the callback a sampler holds stays usable
// whatever happens to this struct, and every callback made from one instance adds to the same
// counters. They are atomic because a callback may run on another thread.
struct CountingCallback {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<unsigned>> lastTotal = std::make_shared<std::atomic<unsigned>>(0);
  Sampler::Callback Make() const {
    return [calls = calls, lastTotal = lastTotal](Sampler& sampler) {
      // The total is read from inside the callback, while the samples being flushed can still be
      // summarised, and it is stored before the call is counted, so whoever sees the new count
      // also sees the total that belongs to it.
      lastTotal->store(sampler.GetQuantiles(0.25f).mTotalSamples);
      calls->fetch_add(1);
    };
  }
};

// Ten samples stay well below the capacity of 55, so each add must answer kAdded and no fill
// starts. The values 1 to 10 have the mean and the median 5.5. A failed ASSERT_EQ leaves just this
// helper; the calling test goes on.
void AddTen(Sampler& sampler) {
  for (unsigned i = 1; i <= 10; ++i) ASSERT_EQ(sampler.AddSample(i), DistributionSamplerResult::kAdded);
}

TEST_F(SamplerAppStates, PrepareToQuitFlushesListedSamplersWithSamplesOnce) {
  // Three samplers separate the two conditions for a flush: one is listed and has samples, one has
  // samples but is not listed, and one is listed but empty. The first alone may be called.
  CountingCallback listed, unlisted, empty;
  auto listedSampler = Sampler::Create(listed.Make(), kSelfFlushing);
  auto unlistedSampler = Sampler::Create(unlisted.Make(), kFlushedWhenAsked);
  auto emptySampler = Sampler::Create(empty.Make(), kSelfFlushing);
  AddTen(*listedSampler);
  AddTen(*unlistedSampler);

  appstate::SetState(appstate::kPrepareToQuit);
  // The count is read straight after SetState with no waiting, so the flush has to be finished on
  // return from the state change.
  EXPECT_EQ(*listed.calls, 1);
  EXPECT_EQ(*listed.lastTotal, 10u);
  EXPECT_TRUE(listedSampler->Empty());
  EXPECT_EQ(*unlisted.calls, 0);
  EXPECT_FALSE(unlistedSampler->Empty());
  EXPECT_EQ(*empty.calls, 0);

  appstate::SetState(appstate::kPrepareToQuit);  // nothing left to flush
  EXPECT_EQ(*listed.calls, 1);
}

TEST_F(SamplerAppStates, OtherStatesFlushNothing) {
  CountingCallback listed;
  auto sampler = Sampler::Create(listed.Make(), kSelfFlushing);
  AddTen(*sampler);
  // Walks the whole range of states as plain integers, leaving out the one state that is meant to
  // flush. The sampler keeps its samples across all these changes, so a flush in any of them would
  // show in the count.
  for (int state = appstate::kFirstAppState; state <= appstate::kLastAppState; ++state) {
    if (state == appstate::kPrepareToQuit) continue;
    appstate::SetState(static_cast<appstate::AppState>(state));
  }
  EXPECT_EQ(*listed.calls, 0);
  EXPECT_FALSE(sampler->Empty());
}

TEST_F(SamplerAppStates, SamplerReleasedBeforePrepareToQuitIsSkipped) {
  CountingCallback listed;
  auto sampler = Sampler::Create(listed.Make(), kSelfFlushing);
  AddTen(*sampler);
  // This is the last owner, so the sampler must be destroyed here. If the process-wide list held a
  // share of the ownership, the object would live on and the count below would still be 0.
  sampler.reset();  // its own final flush
  EXPECT_EQ(*listed.calls, 1);
  appstate::SetState(appstate::kPrepareToQuit);
  EXPECT_EQ(*listed.calls, 1);
}

// A callback run by the flush at state 4 may make and drop self-flushing samplers (which take the list's
// lock), and may drop the last other owner of the sampler it serves.
TEST_F(SamplerAppStates, FlushCallbackMayMakeAndDropSelfFlushingSamplers) {
  // Declared before Create because the callback captures this variable by reference and releases
  // it while the callback itself is running.
  std::shared_ptr<Sampler> sampler;
  int calls = 0;
  sampler = Sampler::Create(
      [&](Sampler&) {
        ++calls;
        auto other = Sampler::Create({}, kSelfFlushing);
        other->AddSample(1);
        other.reset();
        sampler.reset();  // the flush still holds a reference of its own
      },
      kSelfFlushing);
  AddTen(*sampler);
  appstate::SetState(appstate::kPrepareToQuit);
  // One call also shows that dropping the owner inside the callback starts no second flush: the
  // flush in progress keeps the sampler alive, and when its own reference goes, the destructor
  // must not deliver the same samples again.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(sampler);
}

TEST_F(SamplerAppStates, ThrowingCallbackAtPrepareToQuitIsReportedAndOthersStillFlush) {
  zorvcore::debug::ScAssertCapture asserts;
  CountingCallback good;
  std::vector<std::shared_ptr<Sampler>> samplers;
  // Throwing and counting samplers alternate, so a flush that gave up at the first exception would
  // miss counting ones in either direction: walking forward it would reach none of the three,
  // walking backward just one.
  for (int i = 0; i < 3; ++i) {
    samplers.push_back(Sampler::Create([](Sampler&) { throw std::runtime_error("callback failed here"); },
                                       kSelfFlushing));
    samplers.push_back(Sampler::Create(good.Make(), kSelfFlushing));
  }
  for (auto& sampler : samplers) AddTen(*sampler);
  appstate::SetState(appstate::kPrepareToQuit);
  EXPECT_EQ(*good.calls, 3);
  std::size_t reported = 0;
  // Matches on the exception's text instead of the number of reports, so a report from elsewhere
  // during the state change does not disturb the count. It also proves that the message of the
  // exception reaches the report.
  for (const auto& report : asserts.Reports()) {
    if (Text(report.message) == "callback failed here") ++reported;
  }
  EXPECT_EQ(reported, 3u);
  // The throwing ones kept their samples; dropping them reports again and lets nothing out.
  asserts.Clear();
  samplers.clear();
  // Six samplers are dropped but three reports are expected: the counting ones were emptied by the
  // flush at the state change and have nothing left to deliver.
  EXPECT_EQ(asserts.Count(), 3u);
}

// Lists itself twice; the state-4 flush must reach it once.
class ListedTwice final : public DistributionSamplerFlushable {
 public:
  ListedTwice() : DistributionSamplerFlushable(true) {}
  void ListTwice() {
    AddToGlobalList();
    AddToGlobalList();
  }
  // The state flush must pass true, which leaves the decision about empty samplers to the
  // flushable itself. This one has no samples and counts every call, so a double entry in the list
  // would show as 2.
  void Flush(bool onlyIfNotEmpty) override {
    EXPECT_TRUE(onlyIfNotEmpty);
    ++mFlushes;
  }
  int mFlushes = 0;
};

TEST_F(SamplerAppStates, ListingTwiceLeavesOneEntry) {
  auto flushable = std::make_shared<ListedTwice>();
  flushable->ListTwice();
  appstate::SetState(appstate::kPrepareToQuit);
  EXPECT_EQ(flushable->mFlushes, 1);
  // An object on the stack has no owning shared pointer, so listing it cannot obtain a weak
  // reference and raises. This keeps an object whose lifetime the list cannot follow from being
  // entered.
  ListedTwice unowned;
  EXPECT_THROW(unowned.ListTwice(), std::bad_weak_ptr);
}

TEST(QueueFilledCallback, RunsOnceOnTheExecutorAndRefusesAnEmptyCallback) {
  std::atomic<int> runs{0};
  zorvcore::threads::Gate ran;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> onOtherThread{false};
  // The callback writes to locals by reference, so the test must wait for it before leaving. The
  // gate is opened last, after both results are stored, so they are complete once the wait
  // returns, and the callback touches nothing afterwards.
  QueueFilledCallback([&] {
    onOtherThread = std::this_thread::get_id() != caller;
    ++runs;
    ran.Open();
  });
  ASSERT_TRUE(ran.PassThrough(zorvtest::kWaitLimit));
  EXPECT_TRUE(onOtherThread);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second run would show by now
  EXPECT_EQ(runs, 1);

  zorvcore::debug::ScAssertCapture asserts;
  // An empty callback is refused on the calling thread: the report is expected as soon as the call
  // returns, with no wait for an executor.
  QueueFilledCallback({});
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "inCallback");
  EXPECT_EQ(asserts.Last()->function, "zorvappsupport::analytics::QueueFilledCallback");
}

// After the executors are shut down nothing can queue the callback: it runs once, before the call returns,
// on the calling thread. A filled sampler's callback then runs inline on the adding thread.
const bool kInlineBody = zorvtest::RegisterFreshProcessBody("QueueFilledCallback.Inline", [](const std::filesystem::path&) {
  zorvcore::threads::ShutdownExecutors();
  const auto caller = std::this_thread::get_id();
  // Plain integers are enough here, as both callbacks are expected to run on this thread.
  int runs = 0;
  bool onCaller = false;
  QueueFilledCallback([&] {
    ++runs;
    onCaller = std::this_thread::get_id() == caller;
  });
  int fills = 0;
  // With a capacity of 2 the second add fills the buffer. Its callback has to run before AddSample
  // returns, since the fill count goes into the result string without any waiting.
  auto sampler = DistributionSampler<unsigned int, 2>::Create([&](auto&) { ++fills; }, kFlushedWhenAsked);
  sampler->AddSample(1);
  const bool filled = sampler->AddSample(2) == DistributionSamplerResult::kFilled;
  return std::to_string(runs) + (onCaller ? " on caller" : " elsewhere") + ", fills " + std::to_string(fills) +
         (filled ? " filled" : " not filled");
});

TEST(QueueFilledCallback, RunsInlineWhenNothingCanQueueIt) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("QueueFilledCallback.Inline"), "1 on caller, fills 1 filled");
}

// 0, 1, ..., 100: the value at a whole percent p is p.
using PercentSamplerType = DistributionSampler<unsigned int, 101>;
std::shared_ptr<PercentSamplerType> FilledPercentSampler() {
  auto sampler = PercentSamplerType::Create({}, kFlushedWhenAsked);
  // The unsigned counter has no negative value to stop at, so the test uses the wrap: after 0 it
  // becomes the largest unsigned, and adding 1 gives 0, which ends the loop. That makes 101
  // samples in descending order, so the summary has to sort them, and the last one fills the
  // buffer exactly.
  for (unsigned v = 100; v + 1 > 0; --v) sampler->AddSample(v);
  return sampler;
}

// Reports carry the condition as it is written in the source, so renaming the parameter or either
// limit there means changing this text too.
constexpr const char* kIncrementCondition =
    "inIncrement >= kMinQuantilesIncrement && inIncrement <= kMaxQuantilesIncrement";

struct IncrementCase {
  const char* name;
  float increment;
  bool asserts;
  std::size_t points;
};

TEST(DistributionSamplerQuantiles, IncrementsGiveTheirPointCountsAndReportOutOfRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The number of points is the whole steps that fit into 1, plus one, with the last point set to
  // 1.0: an increment of 0.15 fits 6 times and gives 7 points, where 0.75 is followed by 1.0.
  // Values above 0.25 are reported but still computed, with at least the two end points; positive
  // values below 0.01 are reported and computed as 0.01; zero, negative and non-finite values give
  // no points.
  const IncrementCase cases[] = {
      {"0.25", 0.25f, false, 5},   {"0.2", 0.2f, false, 6},    {"0.15", 0.15f, false, 7},
      {"0.05", 0.05f, false, 21},  {"0.01", 0.01f, false, 101}, {"0.3", 0.3f, true, 4},
      {"0.5", 0.5f, true, 3},      {"0.6", 0.6f, true, 2},      {"2", 2.0f, true, 2},
      {"max", std::numeric_limits<float>::max(), true, 2},      {"0.005 as 0.01", 0.005f, true, 101},
      {"tiny as 0.01", 1e-30f, true, 101}, {"NaN", nan, true, 0}, {"zero", 0.0f, true, 0},
      {"negative", -0.1f, true, 0}, {"infinity", inf, true, 0},  {"-infinity", -inf, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sampler is built before the capture starts, so the reports counted below come from
    // GetQuantiles alone.
    auto sampler = FilledPercentSampler();
    zorvcore::debug::ScAssertCapture asserts;
    const Quantiles quantiles = sampler->GetQuantiles(c.increment);
    EXPECT_EQ(asserts.Count(), c.asserts ? 1u : 0u);
    // The report's text is examined only when there is exactly one, so a missing report fails the
    // count above and does not lead to reading an absent entry.
    if (c.asserts && asserts.Count() == 1) {
      EXPECT_EQ(asserts.Last()->condition, kIncrementCondition);
      EXPECT_EQ(asserts.Last()->function, "zorvappsupport::analytics::DistributionSampler<unsigned int,101>::GetQuantiles");
    }
    EXPECT_EQ(quantiles.mQuantiles.size(), c.points);
    // The totals, the average and the duration must be filled in for every case, including those
    // whose increment is refused and whose list of points is empty.
    EXPECT_EQ(quantiles.mTotalSamples, 101u);
    EXPECT_EQ(quantiles.mSampleBufferLength, 101u);
    EXPECT_EQ(quantiles.mAverageValue, 50.0);
    EXPECT_GT(quantiles.mDurationSecs, 0.0);
    if (c.points >= 2) {
      EXPECT_EQ(quantiles.mQuantiles.front().mPoint, 0.0f);
      EXPECT_EQ(quantiles.mQuantiles.front().mValue, 0.0);
      EXPECT_EQ(quantiles.mQuantiles.back().mPoint, 1.0f);
      EXPECT_EQ(quantiles.mQuantiles.back().mValue, 100.0);
    }
    // Below the minimum the summary is the one at the minimum: inner points are whole percents, not the
    // smallest sample.
    if (c.points == 101) {
      for (std::size_t i = 0; i < 101; ++i) EXPECT_EQ(quantiles.mQuantiles[i].mValue, static_cast<double>(i));
    }
  }
}

// Data with many ties, held whole by the sampler, against a type-7 computation on a sorted copy: at the
// probability p the value x[h] + (h − floor h)(x[h + 1] − x[h]) with h = (n − 1)p.
TEST(DistributionSamplerQuantiles, MatchesTypeSevenOnDataWithTies) {
  using Whole = DistributionSampler<double, 5000>;
  // A fixed seed gives the same engine output at every run. The expected values are computed from
  // the same drawn data, so the test does not depend on how the library turns that output into
  // distributions.
  std::mt19937_64 random(99);
  std::uniform_int_distribution<int> uniform(0, 1000);
  std::lognormal_distribution<double> lognormal(0.0, 1.0);
  std::normal_distribution<double> low(100.0, 10.0), high(300.0, 20.0);
  std::bernoulli_distribution pickLow(0.6);
  // Rounding creates the ties: 5000 draws fall on at most 1001 whole numbers for the uniform data,
  // on hundredths for the lognormal data and on whole numbers around 100 and 300 for the bimodal
  // data.
  const std::vector<std::pair<const char*, std::function<double()>>> distributions = {
      {"uniform", [&] { return static_cast<double>(uniform(random)); }},
      {"lognormal", [&] { return std::round(lognormal(random) * 100.0) / 100.0; }},
      {"bimodal", [&] { return std::round(pickLow(random) ? low(random) : high(random)); }},
  };
  for (const auto& [name, draw] : distributions) {
    std::vector<double> data(5000);
    for (double& value : data) value = draw();
    std::vector<double> sorted = data;
    std::sort(sorted.begin(), sorted.end());
    for (const int percent : {1, 5, 25}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(percent) + "%");
      // Each percentage gets a new sampler with the same 5000 values, which is exactly its
      // capacity, so no sample overflows and the summary covers the same data as the sorted copy.
      auto sampler = Whole::Create({}, kFlushedWhenAsked);
      for (double value : data) sampler->AddSample(value);
      const Quantiles quantiles = sampler->GetQuantiles(static_cast<float>(percent) / 100.0f);
      const std::size_t points = 100 / static_cast<std::size_t>(percent) + 1;
      ASSERT_EQ(quantiles.mQuantiles.size(), points);
      for (std::size_t i = 0; i < points; ++i) {
        // The probability is built from whole numbers, so no rounding error piles up from point to
        // point. With 5000 samples and 25 percent, h is 4999 × 0.25 = 1249.75, so the value lies
        // three quarters of the way from x[1249] to x[1250].
        const double p = static_cast<double>(i * static_cast<std::size_t>(percent)) / 100.0;
        const double h = static_cast<double>(sorted.size() - 1) * p;
        const auto lo = static_cast<std::size_t>(std::floor(h));
        // At p = 1 the position is 4999, the last index, and there is no upper neighbour to read,
        // so the sample is taken as it is.
        const double expected =
            lo + 1 < sorted.size() ? sorted[lo] + (h - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]) : sorted[lo];
        const double actual = quantiles.mQuantiles[i].mValue;
        // The tolerance is relative for large values and absolute below 1, since the two
        // computations may round their interpolation differently.
        EXPECT_LE(std::fabs(actual - expected), 1e-9 * std::max(1.0, std::fabs(expected))) << i;
      }
    }
  }
}

// A buffer large enough to be split into shards, filled partly by several threads one after another (each
// takes shards of its own): a summary sees every sample, a summary that leaves the samples in place is
// repeated exactly, and the fill still ends at the N-th sample with one kFilled, after which samples overflow.
TEST(DistributionSamplerQuantiles, SamplesSpreadOverShardsAreSummarisedWholeAndFillAtN) {
  using Large = DistributionSampler<unsigned int, 1000>;
  auto sampler = Large::Create({}, kFlushedWhenAsked);
  std::vector<unsigned> added;
  // Every thread is joined before the next one starts, so the plain vector needs no lock although
  // five threads append to it.
  for (int thread = 0; thread < 5; ++thread) {
    std::thread([&, thread] {
      for (unsigned i = 0; i < 70; ++i) {
        // Multiplying by 7 modulo 70 gives 0, 7, ..., 63 and then starts again at i = 10, so each
        // thread adds ten different values seven times each. The thread number moves them into a
        // range of its own, such as 3000 to 3063.
        const unsigned value = static_cast<unsigned>(thread) * 1000 + i * 7 % 70;
        ASSERT_EQ(sampler->AddSample(value), DistributionSamplerResult::kAdded);
        added.push_back(value);
      }
    }).join();
  }
  std::vector<unsigned> sorted = added;
  std::sort(sorted.begin(), sorted.end());
  const auto expectWhole = [&](const Quantiles& quantiles) {
    ASSERT_EQ(quantiles.mTotalSamples, sorted.size());
    double sum = 0;
    for (const unsigned value : sorted) sum += value;
    EXPECT_DOUBLE_EQ(quantiles.mAverageValue, sum / static_cast<double>(sorted.size()));
    ASSERT_EQ(quantiles.mQuantiles.size(), 21u);
    for (std::size_t i = 0; i < quantiles.mQuantiles.size(); ++i) {
      // Keeping rank and remainder in whole numbers avoids rounding in the expected value. With
      // 350 samples the last rank is 349; at 5 percent p is 1745, so the rank is 17 and the value
      // lies 45 hundredths of the way to the next. At 100 percent the remainder is 0 and the
      // element past the end is not read.
      const std::size_t p = i * 5 * (sorted.size() - 1);  // whole percents of the last rank
      const std::size_t rank = p / 100;
      const double low = sorted[rank];
      const double expected = p % 100 == 0 ? low : low + static_cast<double>(p % 100) * (sorted[rank + 1] - low) / 100.0;
      EXPECT_DOUBLE_EQ(quantiles.mQuantiles[i].mValue, expected) << i;
    }
  };
  expectWhole(sampler->GetQuantiles(0.05f));
  expectWhole(sampler->GetQuantiles(0.05f));
  int filled = 0;
  // Starts at the number of samples already added, 350, so i is the count before each add and i =
  // 999 brings in the 1000th sample, the one add that must answer kFilled.
  for (unsigned i = static_cast<unsigned>(added.size()); i < 1000; ++i) {
    const auto result = sampler->AddSample(i);
    ASSERT_NE(result, DistributionSamplerResult::kOverflowed) << i;
    if (result == DistributionSamplerResult::kFilled) {
      ++filled;
      EXPECT_EQ(i, 999u);
    }
  }
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(sampler->AddSample(1), DistributionSamplerResult::kOverflowed);
  // The refused sample is not counted, and with an empty callback the full buffer keeps its
  // samples until Reset, which returns how many it removed and makes the sampler accept samples
  // again.
  EXPECT_EQ(sampler->GetQuantiles(0.25f).mTotalSamples, 1000u);
  EXPECT_EQ(sampler->Reset(), 1000u);
  EXPECT_TRUE(sampler->Empty());
  EXPECT_EQ(sampler->AddSample(5), DistributionSamplerResult::kAdded);
  EXPECT_EQ(sampler->GetQuantiles(0.25f).mTotalSamples, 1u);
}

TEST(DistributionSamplerQuantiles, WholePercentPositionsWithFloatLabels) {
  auto sampler = FilledPercentSampler();
  const Quantiles q15 = sampler->GetQuantiles(0.15f);
  ASSERT_EQ(q15.mQuantiles.size(), 7u);
  // The label is compared with the single-precision product of index and increment. Adding up the
  // increment step by step could round differently and fail this exact comparison.
  EXPECT_EQ(q15.mQuantiles[5].mPoint, 5.0f * 0.15f);
  EXPECT_EQ(q15.mQuantiles[5].mValue, 75.0);
  EXPECT_EQ(q15.mQuantiles[6].mPoint, 1.0f);

  // Kept as designed: 0.045 labels its tenth point 0.45 but reads it at 40 percent.
  zorvcore::debug::ScAssertCapture asserts;
  const Quantiles q045 = sampler->GetQuantiles(0.045f);
  ASSERT_EQ(q045.mQuantiles.size(), 23u);
  EXPECT_EQ(q045.mQuantiles[10].mPoint, 10.0f * 0.045f);
  // The position moves in whole percents, 4 per step here, so index 10 is read at 10 × 4 = 40.
  // Interpolating at the labelled position would give about 45.
  EXPECT_EQ(q045.mQuantiles[10].mValue, 40.0);
}

TEST(DistributionSamplerQuantiles, OneAndTwoSamples) {
  auto one = Sampler::Create({}, kFlushedWhenAsked);
  one->AddSample(7);
  // With one sample the first and last rank coincide, so all points carry that sample and no
  // neighbour is needed.
  for (const auto& quantile : one->GetQuantiles(0.25f).mQuantiles) EXPECT_EQ(quantile.mValue, 7.0);
  auto two = Sampler::Create({}, kFlushedWhenAsked);
  two->AddSample(3);
  two->AddSample(1);
  std::vector<double> values;
  for (const auto& quantile : two->GetQuantiles(0.25f).mQuantiles) values.push_back(quantile.mValue);
  // With two samples the position equals the probability, so the values run in a straight line
  // from 1 to 3: at 0.25 it is 1 + 0.25 × 2 = 1.5. The samples were added in descending order and
  // must come out sorted.
  EXPECT_EQ(values, (std::vector<double>{1, 1.5, 2, 2.5, 3}));
}

TEST(DistributionSamplerQuantiles, NonFiniteFloatSamplesSortAndTheirJSONReadsBack) {
  using FloatSampler = DistributionSampler<float, 16>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto sampler = FloatSampler::Create({}, kFlushedWhenAsked);
  // NaN compares false with everything, so sorting with a plain less-than breaks the rules
  // std::sort relies on. The summary therefore needs an order that gives NaN a fixed place, here
  // after infinity.
  for (float sample : {nan, 3.0f, -inf, 1.0f, nan, inf, 2.0f, nan, 0.5f}) sampler->AddSample(sample);
  const Quantiles quantiles = sampler->GetQuantiles(0.25f);
  ASSERT_EQ(quantiles.mQuantiles.size(), 5u);
  // Sorted: -inf, 0.5, 1, 2, 3, inf, NaN, NaN, NaN; the quarters read positions 0, 2, 4, 6 and 8.
  EXPECT_EQ(quantiles.mQuantiles[0].mValue, -inf);
  EXPECT_EQ(quantiles.mQuantiles[1].mValue, 1.0);
  // A whole position has to return its sample without the interpolation product. The neighbour of
  // 3 is infinity, and 0 × (inf − 3) is NaN, which would spoil a value that is known exactly.
  EXPECT_EQ(quantiles.mQuantiles[2].mValue, 3.0);
  EXPECT_TRUE(std::isnan(quantiles.mQuantiles[3].mValue));
  EXPECT_TRUE(std::isnan(quantiles.mQuantiles[4].mValue));
  const zorvcore::UTF8String json = ConvertQuantilesToJSONString(quantiles);
  const Quantiles read = ConvertJSONStringToQuantiles(json);
  EXPECT_EQ(read.mTotalSamples, 9u);
  EXPECT_EQ(read.mSampleBufferLength, 16u);
  ASSERT_EQ(read.mQuantiles.size(), quantiles.mQuantiles.size());
  for (std::size_t i = 0; i < read.mQuantiles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.mQuantiles[i].mPoint, quantiles.mQuantiles[i].mPoint);
    if (std::isfinite(quantiles.mQuantiles[i].mValue)) {
      EXPECT_EQ(read.mQuantiles[i].mValue, quantiles.mQuantiles[i].mValue);
    } else {
      EXPECT_TRUE(std::isnan(read.mQuantiles[i].mValue));  // written as null
    }
  }
  // One NaN among the samples makes the average NaN. JSON has no notation for it, so the reader
  // has to turn what was written back into NaN and not into 0.
  EXPECT_TRUE(std::isnan(read.mAverageValue));
}

// Steady time moves 20 ms at every reading: any summary then takes longer than 10 ms.
class CreepingClock : public zorvcore::utility::IClock {
 public:
  zorvcore::utility::SystemTicks SystemTime() const override { return zorvcore::utility::RealClock()->SystemTime(); }
  std::chrono::nanoseconds SteadyTime() const override {
    // The counter makes the time depend on the number of readings alone: 20 ms, 40 ms and so on.
    // Two readings are at least 20 ms apart however fast the machine is, and readings by other
    // threads can only widen the gap.
    return std::chrono::milliseconds(20) * mReadings.fetch_add(1);
  }

 private:
  mutable std::atomic<std::int64_t> mReadings{1};
};

TEST(DistributionSamplerQuantiles, SlowComputationLeavesItsTrailEntry) {
  namespace trovel = zorvcore::debug::trovel;
  // The receiver runs on an executor and could still be handling a batch when the test ends, so it
  // shares ownership of the record. The mutex guards the batch against the polling below.
  auto record = std::make_shared<std::pair<std::mutex, trovel::TrailBatch>>();
  trovel::ScTrailConnection connection(trovel::ReceiverWithFunctionOnExecutor([record](const trovel::TrailBatch& batch) {
    std::lock_guard lock(record->first);
    record->second.insert(record->second.end(), batch.begin(), batch.end());
  }));
  auto sampler = Sampler::Create({}, kFlushedWhenAsked);
  AddTen(*sampler);
  {
    // The clock belongs to the whole process, so it is replaced for this single computation and
    // put back at once; the waiting further down then runs on the earlier clock.
    const auto previous = zorvcore::utility::SetClock(std::make_shared<CreepingClock>());
    sampler->GetQuantiles(0.25f);
    zorvcore::utility::SetClock(previous);
  }
  const std::string name = "zorvcore::analytics::DistributionSampler excessive quantile computation time";
  // Searches by checkpoint name because a batch may also hold entries left by other code, and
  // returns a copy, so the entry can be examined after the lock is released.
  auto find = [&]() -> std::optional<trovel::TrailEntry> {
    std::lock_guard lock(record->first);
    for (const auto& entry : record->second) {
      const auto* value = entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointName));
      if (value && value->GetString() && value->GetString()->AsStringView() == name) return entry;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return find().has_value(); }));
  const trovel::TrailEntry entry = *find();
  // The five items are the name, the level, the category, the time and the sample count. An item
  // added to the trail entry has to be counted here as well.
  EXPECT_EQ(entry.mData.Size(), 5u);
  auto text = [&](const char* key) { return std::string(entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(key))->GetString()->AsStringView()); };
  EXPECT_EQ(text(trovel::kCheckpointLevel), trovel::kCheckpointLevel_Warning);
  EXPECT_EQ(text(trovel::kCheckpointCategory), trovel::kCheckpointCategory_Signal);
  EXPECT_GT(entry.mData.Find(zorvcore::utility::Dictionary::MakeKey("inTimeMs"))->GetDouble().value_or(0), 10.0);
  EXPECT_EQ(entry.mData.Find(zorvcore::utility::Dictionary::MakeKey("inSampleCount"))->GetUInt64(), 10u);
  EXPECT_TRUE(entry.mCallstack.empty());
}

TEST(DistributionSamplerQuantiles, ResetInsideFlushCallbackLeavesOneEmptySampler) {
  int calls = 0;
  std::uint32_t resetCount = 0;
  auto sampler = Sampler::Create(
      [&](Sampler& s) {
        ++calls;
        // The reset returns the 10 samples being flushed, yet they can still be summarised inside
        // the callback. After the flush the sampler must be empty once, without a second callback
        // or a second removal.
        resetCount = s.Reset();
        EXPECT_EQ(s.GetQuantiles(0.25f).mTotalSamples, 10u);  // the snapshot stays until the callback returns
      },
      kSelfFlushing);
  AddTen(*sampler);
  sampler->Flush(true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(resetCount, 10u);
  EXPECT_TRUE(sampler->Empty());
  EXPECT_EQ(sampler->AddSample(5), DistributionSamplerResult::kAdded);
  // The new summary holds the sample 5 alone, which shows that nothing of the earlier snapshot is
  // carried into the samples taken after the flush.
  const Quantiles quantiles = sampler->GetQuantiles(0.25f);
  EXPECT_EQ(quantiles.mTotalSamples, 1u);
  EXPECT_EQ(quantiles.mQuantiles.front().mValue, 5.0);
  // Besides checking the count, this empties the self-flushing sampler before it is destroyed. A
  // sample left in it would run the callback again, and its expectation of 10 samples would fail.
  EXPECT_EQ(sampler->Reset(), 1u);
}

TEST(DistributionSamplerQuantiles, ExplicitFlushWithThrowingCallbackRaisesAndKeepsSamples) {
  auto sampler = Sampler::Create([](Sampler&) { throw std::runtime_error("no"); }, kFlushedWhenAsked);
  AddTen(*sampler);
  // Here a caller can receive the exception, so it passes through Flush, unlike the flush at the
  // state change, which turns it into a report. The samples are kept, so the caller can flush
  // again later.
  EXPECT_THROW(sampler->Flush(true), std::runtime_error);
  EXPECT_EQ(sampler->GetQuantiles(0.25f).mTotalSamples, 10u);
}

// --- JSON ------------------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  const char* text;
  std::size_t points;
  std::uint32_t total;
  double average;
  const char* assertion;  // a report whose condition or message holds this, or null for none
  bool logsException;
};

TEST(QuantilesJSON, HostileTextsReadAsDocumented) {
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  // The cases hold plain pointers to text, so this string must outlive the table. Its 2000 nested
  // arrays have to be refused like text that is not JSON: an empty result and no logged exception.
  const std::string deepObject = R"({"quantile_points":)" + deep + "}";
  // The rows show the reading order: points and values first, then the average, the buffer length
  // and the total. A wrong type ends the reading but leaves what came before: text for the average
  // still yields 2 points, and 5.5 as buffer length keeps the average 2 but leaves the total 0. A
  // missing key is reported and the other fields stand, while arrays of unequal length discard the
  // whole summary.
  const ReadCase cases[] = {
      {"not JSON", "quantiles!", 0, 0, 0, nullptr, false},
      {"empty", "", 0, 0, 0, nullptr, false},
      {"unequal arrays",
       R"({"average_value":2,"duration_secs":1,"quantile_points":[0,1],"quantile_values":[1],)"
       R"("sample_buffer_length":5,"total_samples":3})",
       0, 0, 0, "numQuantiles == quantileValues.size()", false},
      {"no total",
       R"({"average_value":2.5,"duration_secs":1,"quantile_points":[0,1],"quantile_values":[1,4],)"
       R"("sample_buffer_length":5})",
       2, 0, 2.5, "Unable to find key: total_samples", false},
      {"text for a number",
       R"({"average_value":"2","duration_secs":1,"quantile_points":[0,1],"quantile_values":[1,4],)"
       R"("sample_buffer_length":5,"total_samples":3})",
       2, 0, 0, nullptr, true},
      {"text in an array", R"({"quantile_points":[0,"x"],"quantile_values":[1,4]})", 0, 0, 0, nullptr, true},
      {"double for a count",
       R"({"average_value":2,"duration_secs":1,"quantile_points":[],"quantile_values":[],)"
       R"("sample_buffer_length":5.5,"total_samples":3})",
       0, 0, 2, nullptr, true},
      {"root is an array", "[1,2,3]", 0, 0, 0, nullptr, true},
      // The parser refuses a number beyond the range of double as text that is not JSON.
      {"1e400",
       R"({"average_value":1e400,"duration_secs":0,"quantile_points":[1e400],"quantile_values":[-1e400],)"
       R"("sample_buffer_length":5,"total_samples":3})",
       0, 0, 0, nullptr, false},
      {"float overflow",
       R"({"average_value":1e300,"duration_secs":0,"quantile_points":[1e300],"quantile_values":[-1e300],)"
       R"("sample_buffer_length":5,"total_samples":3})",
       1, 3, 1e300, nullptr, false},
      {"deep nesting", deepObject.c_str(), 0, 0, 0, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zorvcore::debug::ScAssertCapture asserts;
    zorvcore::logging::ScLogCapture logs;
    const Quantiles read = ConvertJSONStringToQuantiles(zorvcore::Std8ToUTF8String(c.text));
    EXPECT_EQ(read.mQuantiles.size(), c.points);
    EXPECT_EQ(read.mTotalSamples, c.total);
    EXPECT_EQ(read.mAverageValue, c.average);
    if (c.assertion != nullptr) {
      EXPECT_TRUE(asserts.Contains(c.assertion));
    }
    // Compared in both directions, so a row that expects no exception also fails when one is
    // logged.
    EXPECT_EQ(logs.Count() > 0, c.logsException) << logs.Count();
  }
}

TEST(QuantilesJSON, EmptySummaryWritesEmptyArraysAndPointsStayExactFloats) {
  const Quantiles empty;
  const std::string text = Text(ConvertQuantilesToJSONString(empty));
  // A summary without points must still write both keys with empty arrays, so the text has the
  // same shape as any other summary.
  EXPECT_NE(text.find(R"("quantile_points":[])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("quantile_values":[])"), std::string::npos) << text;
  EXPECT_TRUE(ConvertJSONStringToQuantiles(ConvertQuantilesToJSONString(empty)).mQuantiles.empty());

  Quantiles summary;
  summary.mQuantiles = {{0.0f, 1.0}, {0.2f, 2.8}, {1.0f, 10.0}};
  // Larger than the greatest signed 32-bit number, 2147483647, so a count that passed through a
  // signed type on its way out or back would return as another value.
  summary.mTotalSamples = 4000000000u;
  summary.mSampleBufferLength = 55;
  // One third has no short decimal form, so it survives the exact comparison below only if enough
  // digits are written to restore the same double.
  summary.mAverageValue = 1.0 / 3.0;
  summary.mDurationSecs = 12.5;
  const std::string written = Text(ConvertQuantilesToJSONString(summary));
  // This is the float 0.2 widened to double. Writing those digits, and not a short 0.2, shows the
  // exact value the float holds, and narrowing it on reading gives the same float back.
  EXPECT_NE(written.find("0.20000000298023224"), std::string::npos) << written;
  const Quantiles read = ConvertJSONStringToQuantiles(zorvcore::Std8ToUTF8String(written));
  ASSERT_EQ(read.mQuantiles.size(), 3u);
  EXPECT_EQ(read.mQuantiles[1].mPoint, 0.2f);
  EXPECT_EQ(read.mQuantiles[1].mValue, 2.8);
  EXPECT_EQ(read.mTotalSamples, 4000000000u);
  EXPECT_EQ(read.mAverageValue, 1.0 / 3.0);
  EXPECT_EQ(read.mDurationSecs, 12.5);
}

// --- The event -------------------------------------------------------------------------------------------

SDMEvent FactoryEvent() {
  SDMEvent event("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test", kThrowException);
  // A marker that lets the tests tell whether the data set by the factory survives when the
  // summary is added.
  event.AddSDMData("zorv", "comment", "from the factory"_u8);
  return event;
}

TEST(QuantilesEvent, CarriesValueTypeAndSummaryBesidesTheFactorysData) {
  auto sampler = Sampler::Create({}, kFlushedWhenAsked);
  AddTen(*sampler);
  const Quantiles quantiles = sampler->GetQuantiles(0.25f);
  const SDMEvent event = MakeQuantilesSDMEvent(quantiles, &FactoryEvent, "test-distribution");
  EXPECT_EQ(ValueOf(event, "event.value"), "test-distribution");
  EXPECT_EQ(ValueOf(event, "content.type"), "quantiles");
  EXPECT_EQ(ValueOf(event, "zorv.comment"), "from the factory");
  const auto json = ValueOf(event, "zorv.distribution_sampler_quantiles_json");
  // The value is optional, so the test stops here if the field is absent and does not read through
  // an empty optional below.
  ASSERT_TRUE(json);
  const Quantiles read = ConvertJSONStringToQuantiles(zorvcore::Std8ToUTF8String(*json));
  EXPECT_EQ(read.mTotalSamples, 10u);
  ASSERT_EQ(read.mQuantiles.size(), 5u);
  // The median of 1 to 10 sits at position 9 × 0.5 = 4.5, halfway between 5 and 6.
  EXPECT_EQ(read.mQuantiles[2].mValue, 5.5);
  EXPECT_TRUE(event.GetPrivacyData().empty());
}

// The bundled dictionaries admit the test event with its summary: a started transport broadcasts it valid.
TEST(QuantilesEvent, BundledDictionaryAdmitsTheSummaryEvent) {
  auto validator = std::make_unique<SDMValidator>();
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  // Checked before the path is built, because making a path from a null pointer is undefined. The
  // test therefore needs this variable to be set in its environment.
  ASSERT_NE(source, nullptr);
  // The dictionaries are loaded before the validator is moved into the transport, after which this
  // pointer is empty.
  validator->LoadDirectory(
      zorvcore::filesupport::Dir(std::filesystem::path(source) / "zorvappsupport/analytics/sdm_dictionaries"));
  const zorvcore::config::ScClientIdentity identity(testsupport::TestClientIdentity());
  SDMTransport transport(kIfStablePrerelease, std::move(validator), nullptr, nullptr);
  // Connected before the transport starts sending, so no broadcast can pass unrecorded and the
  // count of 1 below covers everything sent.
  testsupport::SignalRecorder debugging(transport.GetDebuggingSignal());
  transport.FinishInitAndStartSendingEvents({}, "samplersession");

  auto sampler = Sampler::Create({}, kFlushedWhenAsked);
  AddTen(*sampler);
  transport.LogEvent(
      MakeQuantilesSDMEvent(sampler->GetQuantiles(0.25f), &testsupport::SamplerTestEvent, "test-distribution"));
  // Read directly after LogEvent without waiting, so a started transport has to broadcast within
  // the call. The test stops here if nothing arrived, as the lines below read entry 0.
  ASSERT_EQ(debugging.Count(), 1u);
  EXPECT_TRUE(debugging.Results(0).IsValid());
  const SDMEvent delivered = debugging.Event(0);
  EXPECT_EQ(ValueOf(delivered, "event.value"), "test-distribution");
  EXPECT_EQ(ValueOf(delivered, "content.type"), "quantiles");
  const Quantiles read = ConvertJSONStringToQuantiles(
      zorvcore::Std8ToUTF8String(ValueOf(delivered, "zorv.distribution_sampler_quantiles_json").value_or("")));
  EXPECT_EQ(read.mTotalSamples, 10u);
  EXPECT_EQ(read.mQuantiles.size(), 5u);
}

TEST(QuantilesEvent, EmptyFactoryIsReportedAtConstructionAndRaisesOnlyWhereACallerCanReceiveIt) {
  using Functor = LogQuantilesWithSDM<Sampler>;
  zorvcore::debug::ScAssertCapture asserts;
  // An empty factory or value is reported when the functor is built, but the object still comes
  // into being; the failure itself follows when the functor is called.
  const Functor noFactory({}, "value", 0.25f, true);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "mSDMEventFactory");
  const Functor noValue(&FactoryEvent, "", 0.25f, true);
  ASSERT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(asserts.Last()->condition, "!mEventValue.empty()");
  EXPECT_THROW(MakeQuantilesSDMEvent({}, {}, "value"), std::bad_function_call);

  auto sampler = Sampler::Create(noFactory, kSelfFlushing);
  AddTen(*sampler);
  // The functor fails as the sampler's callback here and when called directly below. Both have a
  // caller to catch the exception, and both must leave the samples in place for the destructor's
  // flush to fail on.
  EXPECT_THROW(sampler->Flush(true), std::bad_function_call);
  EXPECT_FALSE(sampler->Empty()) << "a failed log leaves the samples";
  EXPECT_THROW(noFactory(*sampler), std::bad_function_call);
  // Clears the two construction reports, so the count after the release belongs to the destructor
  // alone. An exception leaving the destructor would end the process, hence a report.
  asserts.Clear();
  sampler.reset();  // the destructor's flush reports instead of raising
  EXPECT_EQ(asserts.Count(), 1u);
}

TEST(QuantilesEvent, FunctorEmptiesOnlyWhenAsked) {
  int made = 0;
  auto factory = [&made] {
    ++made;
    return FactoryEvent();
  };
  for (const bool emptyAfterLog : {true, false}) {
    SCOPED_TRACE(emptyAfterLog);
    made = 0;
    auto sampler = Sampler::Create({}, kFlushedWhenAsked);
    AddTen(*sampler);
    const LogQuantilesWithSDM<Sampler> functor(factory, "value", 0.25f, emptyAfterLog);
    // Called directly and not through Flush, so the emptying seen below is the functor's own work.
    // The factory must be called once per log whether or not the samples are removed.
    functor(*sampler);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(sampler->Empty(), emptyAfterLog);
  }
}

}  // namespace
}  // namespace zorvappsupport::analytics
