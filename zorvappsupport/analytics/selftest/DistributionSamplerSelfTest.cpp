// Self-test cases of the distribution sampler, run by the host ("test.run=zorvappsupport.TestDistributionSampler"):
// filling, the fill callback on the pre-termination executor, flushing, the self-flush of a released
// sampler, summaries and their JSON, and logging summaries through the quantile logging functor.
#include <utest/utest.h>

#include <zorvcore/Gate.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "zorvappsupport/analytics/DistributionSampler.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics::unittests {
namespace {

// Long enough for a fill callback queued on a loaded machine (sanitizer runs of the whole suite in
// parallel); a callback that works arrives in well under a millisecond.
constexpr std::chrono::nanoseconds kCallbackTimeout = std::chrono::seconds(10);

// Ten distinct values in falling order. Their sum is 55, so the mean is 5.5, and both the average
// and the quantile checks depend on this exact list.
const std::vector<unsigned int> sampleArray = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// |a - b| <= 1e-6, or relatively within 1e-6 of the larger magnitude.
bool EpsilonTest(double a, double b) {
  const double difference = std::fabs(a - b);
  // The absolute bound covers expected values of zero, where a relative bound would leave no room.
  // The relative one takes over for large magnitudes: near 43757 a difference of about 0.04 still
  // passes.
  return difference <= 1e-6 || difference < 1e-6 * std::max(std::fabs(a), std::fabs(b));
}

// The point is a float so that it can be compared exactly with the sampler's own point, while the
// value is interpolated and is compared with a tolerance.
struct ExpectedPoint {
  float point;
  double value;
};

// The sizes must match before the loop runs, because the loop is bounded by the expected list and
// indexes the sampler's list with the same counter.
void CheckPoints(const Quantiles& quantiles, const std::vector<ExpectedPoint>& expected) {
  ASSERT_EQ(quantiles.mQuantiles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Adds the index to a failure message, which would otherwise not tell which point was wrong.
    SCOPED_TRACE(i);
    ASSERT_EQ(quantiles.mQuantiles[i].mPoint, expected[i].point);
    ASSERT_TRUE(EpsilonTest(quantiles.mQuantiles[i].mValue, expected[i].value)) << quantiles.mQuantiles[i].mValue;
  }
}

const std::vector<ExpectedPoint> kTriangleAtQuarter = {{0.0f, 0}, {0.25f, 1}, {0.5f, 3}, {0.75f, 5}, {1.0f, 9}};
// Quantiles of the values 1 to 10, interpolated between neighbours. The position is point * 9, so
// 0.2 falls at 1.8, which is 0.8 of the way from 2 to 3 and gives 2.8.
const std::vector<ExpectedPoint> kRampAtFifth = {{0.0f, 1},   {0.2f, 2.8}, {0.4f, 4.6},
                                                 {0.6f, 6.4}, {0.8f, 8.2}, {1.0f, 10}};

// Feeds 9 once, 8 twice, ... 0 ten times while the sampler accepts; returns the count and the last result.
template <typename Sampler>
std::pair<unsigned, DistributionSamplerResult> FeedTriangle(Sampler& sampler) {
  unsigned samples = 0;
  DistributionSamplerResult result = DistributionSamplerResult::kAdded;
  // Both loops test the last result, so feeding stops at the first answer other than kAdded. The
  // full run is 1 + 2 + ... + 10 = 55 samples: a sampler for 55 ends on kFilled, a larger one runs
  // out of samples and ends on kAdded.
  for (unsigned i = 1; i <= 10 && result == DistributionSamplerResult::kAdded; ++i) {
    for (unsigned j = 0; j < i && result == DistributionSamplerResult::kAdded; ++j) {
      // Counted before the call, so the sample that fills the sampler is included in the returned
      // count.
      ++samples;
      result = sampler.AddSample(10 - i);
      EXPECT_NE(result, DistributionSamplerResult::kOverflowed);
    }
  }
  return {samples, result};
}

// The callback of the cases that watch a sampler: summarises at 0.25, notes the call, opens the gate.
template <typename Sampler>
typename Sampler::Callback Summarising(Quantiles& quantiles, bool& callbackMade, zorvcore::threads::Gate& gate) {
  // The results, the flag and the gate are held by reference. They must outlive the sampler, which
  // may call this again when it is released, so the cases declare them before the sampler.
  return [&quantiles, &callbackMade, &gate](Sampler& s) {
    quantiles = s.GetQuantiles(0.25f);
    callbackMade = true;
    // Opened last, so a thread that waits at the gate finds the summary and the flag already
    // written.
    gate.Open();
  };
}

// Needs a sampler with room for more than ten samples. With room for exactly ten, the last one
// would return kFilled instead of kAdded and the assertion would fail.
template <typename Sampler>
void FeedRamp(Sampler& sampler) {
  for (unsigned int sample : sampleArray) ASSERT_EQ(sampler.AddSample(sample), DistributionSamplerResult::kAdded);
}

}  // namespace

// The event every case logs: "OPERATIONAL|Debug|aggregate|distribution-sampler-test" with eight keys set
// to the none value.
SDMEvent CreateTestEvent() {
  // Each call builds a new event, so this function can serve directly as the event factory of the
  // logging functor.
  SDMEvent event("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test", kThrowException);
  const zorvcore::UTF8String none = SDMEvent::GetSDMDataNoneMagicValue();
  // These seven keys share one category. The eighth, context_guid, is added separately below
  // because it belongs to the category "event".
  for (const char* key : {"audio_bit_depth", "auto_tone_map_enabled", "comment", "content_duration_sec",
                          "content_version", "event_version", "gpu_benchmark_result"}) {
    event.AddSDMData("zorv", key, none);
  }
  event.AddSDMData("event", "context_guid", none);
  return event;
}

namespace {

// Takes one sampler through a fill, a refused sample, a reset and a partial refill, then sends the
// last summary through JSON and back. The steps share the sampler and the local summary, so their
// order matters.
UTEST("zorvappsupport.TestDistributionSampler", TestSampler) {
  using Sampler = DistributionSampler<unsigned int, 55>;
  constexpr unsigned kMaxSamples = 55;
  zorvcore::threads::Gate gate;
  bool callbackMade = false;
  Quantiles quantiles;
  // Declared after the gate, the flag and the summary, and therefore destroyed before them. The
  // callback made on release still writes to all three.
  auto sampler = Sampler::Create(Summarising<Sampler>(quantiles, callbackMade, gate), kSelfFlushing);

  const auto [samples, result] = FeedTriangle(*sampler);
  // The fill callback runs on another thread, so the flag and the summary must not be read before
  // the gate lets this thread through.
  ASSERT_TRUE(gate.PassThrough(kCallbackTimeout));
  ASSERT_EQ(samples, kMaxSamples);
  ASSERT_EQ(result, DistributionSamplerResult::kFilled);
  ASSERT_TRUE(callbackMade);
  ASSERT_EQ(quantiles.mTotalSamples, kMaxSamples);
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  // The values sum to 9*1 + 8*2 + 7*3 + ... + 0*10 = 165, and 165 / 55 is exactly 3, so no
  // tolerance is needed.
  ASSERT_EQ(quantiles.mAverageValue, 3.0f);
  CheckPoints(quantiles, kTriangleAtQuarter);

  // Cleared here so that the later checks can show that neither the refused sample, the reset nor
  // the refill calls the callback again.
  callbackMade = false;
  ASSERT_EQ(sampler->AddSample(11), DistributionSamplerResult::kOverflowed);  // the fill left it full
  // Drops the samples without calling the callback. The summary taken next has no samples and no
  // points, yet still reports the buffer length of 55, which is the capacity and not the fill
  // level.
  sampler->Reset();
  quantiles = sampler->GetQuantiles(0.25f);
  ASSERT_FALSE(callbackMade);
  ASSERT_EQ(quantiles.mTotalSamples, 0u);
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_TRUE(quantiles.mQuantiles.empty());

  FeedRamp(*sampler);
  ASSERT_FALSE(callbackMade);
  // The local summary is still the empty one taken after the reset. Had the ten samples triggered
  // the callback, it would have been overwritten with a total of 10.
  ASSERT_EQ(quantiles.mTotalSamples, 0u);
  ASSERT_EQ(quantiles.mDurationSecs, 0.0);

  // Reads the partly filled sampler directly, without a callback. An increment of 0.2 gives six
  // points, both ends included.
  quantiles = sampler->GetQuantiles(0.2f);
  ASSERT_EQ(quantiles.mTotalSamples, sampleArray.size());
  ASSERT_EQ(quantiles.mAverageValue, 5.5f);
  CheckPoints(quantiles, kRampAtFifth);

  const zorvcore::UTF8String jsonString = ConvertQuantilesToJSONString(quantiles);
  ASSERT_FALSE(jsonString.empty());
  // Walks through the text key by key, each search starting where the previous key was found. This
  // proves that all six keys are present and in this order, and a key that came too early would
  // not be found.
  std::size_t lastPos = 0;
  for (const char* key : {"average_value", "duration_secs", "quantile_points", "quantile_values",
                          "sample_buffer_length", "total_samples"}) {
    const std::size_t nextPos = jsonString.find(zorvcore::Std8ToUTF8String(key), lastPos);
    ASSERT_NE(nextPos, zorvcore::UTF8String::npos) << key;
    // While lastPos is still 0 the key may be found at any position. After that, each key must lie
    // strictly behind the one before it.
    ASSERT_TRUE(lastPos == 0 || nextPos > lastPos) << key;
    lastPos = nextPos;
  }

  // The round trip must preserve the whole summary. Counts and the average of 5.5 are compared
  // exactly, while the duration is an arbitrary fraction that passes through text and gets the
  // tolerance.
  const Quantiles otherQuantiles = ConvertJSONStringToQuantiles(jsonString);
  ASSERT_EQ(otherQuantiles.mTotalSamples, quantiles.mTotalSamples);
  ASSERT_EQ(otherQuantiles.mSampleBufferLength, quantiles.mSampleBufferLength);
  ASSERT_EQ(otherQuantiles.mAverageValue, quantiles.mAverageValue);
  ASSERT_TRUE(EpsilonTest(otherQuantiles.mDurationSecs, quantiles.mDurationSecs));
  CheckPoints(otherQuantiles, kRampAtFifth);
  // Released with the ten ramp samples: the self-flush calls the callback once more, on this thread.
}

// Separates the two forms of Flush: with true an empty sampler is left alone, with false the
// callback is made even when there is nothing to summarise. No gate is needed, as the callback has
// run by the time Flush returns.
UTEST("zorvappsupport.TestDistributionSampler", TestFlush) {
  using Sampler = DistributionSampler<unsigned int, 55>;
  constexpr unsigned kMaxSamples = 55;
  bool callbackMade = false;
  Quantiles quantiles;
  auto sampler = Sampler::Create(
      [&](Sampler& s) {
        // Only reads the sampler. The samples disappear later because Flush drops them, not
        // because this callback does.
        quantiles = s.GetQuantiles(0.2f);
        callbackMade = true;
      },
      kSelfFlushing);

  FeedRamp(*sampler);
  ASSERT_FALSE(callbackMade);
  ASSERT_EQ(quantiles.mTotalSamples, 0u);
  // A fresh summary has a buffer length of 0, so a later 55 in this field shows that the callback
  // has written to it.
  ASSERT_EQ(quantiles.mSampleBufferLength, 0u);

  sampler->Flush(true);
  ASSERT_TRUE(callbackMade);
  ASSERT_EQ(quantiles.mTotalSamples, sampleArray.size());
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_EQ(quantiles.mAverageValue, 5.5f);
  // Only the sign can be checked, since the duration depends on how fast the samples were added.
  ASSERT_GT(quantiles.mDurationSecs, 0.0);
  CheckPoints(quantiles, kRampAtFifth);

  // The flush has emptied the sampler, so the total, the points and the duration are back to
  // nothing, while the buffer length still gives the capacity.
  quantiles = sampler->GetQuantiles(0.2f);
  ASSERT_EQ(quantiles.mTotalSamples, 0u);
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_TRUE(quantiles.mQuantiles.empty());
  ASSERT_EQ(quantiles.mDurationSecs, 0.0);

  callbackMade = false;
  // Used as a marker. A summary of the empty sampler has a total of 0 anyway, so only the buffer
  // length can reveal whether the callback ran again: it stays 0 if not and becomes 55 if so.
  quantiles.mSampleBufferLength = 0;
  sampler->Flush(true);
  ASSERT_FALSE(callbackMade);
  ASSERT_EQ(quantiles.mSampleBufferLength, 0u);

  // The callback now runs on an empty sampler, and its summary must be well formed: no samples, no
  // points, no duration, but the real capacity.
  sampler->Flush(false);
  ASSERT_TRUE(callbackMade);
  ASSERT_EQ(quantiles.mTotalSamples, 0u);
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_TRUE(quantiles.mQuantiles.empty());
  ASSERT_EQ(quantiles.mDurationSecs, 0.0);
}

// Here the fill goes to the logging functor instead of a summarising lambda. That functor also
// empties the sampler, so unlike in TestSampler the sampler ends up empty without a call to Reset.
UTEST("zorvappsupport.TestDistributionSampler", TestSamplerWithSDM) {
  using Sampler = DistributionSampler<unsigned int, 55>;
  constexpr unsigned kMaxSamples = 55;
  zorvcore::threads::Gate gate;
  bool callbackMade = false;
  // The functor asks this factory for an event when it has a summary to log, which makes the call
  // a sign that the fill reached the functor. It holds the gate and the flag by reference, so they
  // are declared before the sampler.
  auto factory = [&] {
    callbackMade = true;
    gate.Open();
    return CreateTestEvent();
  };
  auto sampler = Sampler::Create(LogQuantilesWithSDM<Sampler>(factory, "test-distribution", 0.25f, true),
                                 kSelfFlushing);

  const auto [samples, result] = FeedTriangle(*sampler);
  ASSERT_EQ(samples, kMaxSamples);
  ASSERT_EQ(result, DistributionSamplerResult::kFilled);
  // Being let through only proves that the event was requested. Logging and emptying may still be
  // under way on the other thread.
  ASSERT_TRUE(gate.PassThrough(kCallbackTimeout));
  ASSERT_TRUE(callbackMade);
  // The gate opens before the functor logs and empties the sampler.
  const auto deadline = std::chrono::steady_clock::now() + kCallbackTimeout;
  // Polls because nothing signals the moment the sampler becomes empty. The deadline ends the loop
  // if that never happens, and the assertion after it then reports the failure instead of letting
  // the run hang.
  while (!sampler->Empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sampler->Empty());
  const Quantiles quantiles = sampler->GetQuantiles(0.25f);
  ASSERT_EQ(quantiles.mTotalSamples, 0u);
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_TRUE(quantiles.mQuantiles.empty());
}

// The smallest use of the logging functor: a plain function as the factory, a few samples, and no
// explicit flush.
UTEST("zorvappsupport.TestDistributionSampler", SimpleSDMExample) {
  using Sampler = DistributionSampler<unsigned int, 55>;
  auto sampler = Sampler::Create(
      LogQuantilesWithSDM<Sampler>(&CreateTestEvent, "test-simple-example-distribution", 0.25f, true),
      kSelfFlushing);
  FeedRamp(*sampler);
  // Released with ten samples, the sampler logs their summary on this thread.
}

// The capacity of 56 is one more than the 55 samples fed, so the sampler never fills. The only
// event left that can call the callback is the release.
UTEST("zorvappsupport.TestDistributionSampler", TestSelfFlushing) {
  using Sampler = DistributionSampler<unsigned int, 56>;
  constexpr unsigned kMaxSamples = 56;
  zorvcore::threads::Gate callbackGate;
  bool callbackMade = false;
  Quantiles quantiles;
  auto sampler = Sampler::Create(Summarising<Sampler>(quantiles, callbackMade, callbackGate), kSelfFlushing);
  const auto [samples, result] = FeedTriangle(*sampler);
  ASSERT_EQ(samples, kMaxSamples - 1);
  ASSERT_EQ(result, DistributionSamplerResult::kAdded);
  ASSERT_FALSE(callbackMade);

  // Releases the sampler itself, unlike sampler->Reset(), which keeps it and drops its samples
  // without a callback.
  sampler.reset();
  ASSERT_TRUE(callbackGate.PassThrough(kCallbackTimeout));
  ASSERT_TRUE(callbackMade);
  // All 55 samples reach the callback although the buffer had one place left, so the quantiles
  // equal those of the filled sampler in TestSampler.
  ASSERT_EQ(quantiles.mTotalSamples, kMaxSamples - 1);
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_EQ(quantiles.mAverageValue, 3.0f);
  CheckPoints(quantiles, kTriangleAtQuarter);
}

// The two quantile vectors run in parallel: entry i of the values is the expected result at entry
// i of the points. The samples need no particular order.
struct DataSet {
  std::vector<std::int32_t> mSamples;
  std::vector<double> mQuantilePoints;
  std::vector<double> mQuantileValues;
};

std::vector<double> TwentiethPoints() {
  std::vector<double> points;
  // Each point is computed from its index rather than by repeated addition, so rounding errors do
  // not build up. The 21 points run from 0 to 1, and the second one, 0.05, later serves as the
  // increment.
  for (int i = 0; i <= 20; ++i) points.push_back(i * 0.05);
  return points;
}

// Checks the table first, then feeds it, compares the summary and finally logs it. The samples
// must stay below the capacity of 10000, because a fill would start the logging functor on another
// thread while this one is still reading.
void RunQuantileDataSet(const DataSet& inDataSet, const std::string& eventValue) {
  using Sampler = DistributionSampler<int, 10000>;
  constexpr unsigned kMaxSamples = 10000;
  ASSERT_FALSE(inDataSet.mSamples.empty());
  // Five points correspond to an increment of 0.25. The check also guarantees that the second
  // point, read just below, exists.
  ASSERT_GE(inDataSet.mQuantilePoints.size(), 5u);
  ASSERT_EQ(inDataSet.mQuantilePoints.size(), inDataSet.mQuantileValues.size());
  // The points start at 0 and are evenly spaced, so the second one equals the step between them.
  const auto increment = static_cast<float>(inDataSet.mQuantilePoints[1]);
  ASSERT_TRUE(increment >= kMinQuantilesIncrement && increment <= kMaxQuantilesIncrement);

  auto sampler = Sampler::Create(LogQuantilesWithSDM<Sampler>(&CreateTestEvent, eventValue, increment, true),
                                 kSelfFlushing);
  for (const std::int32_t sample : inDataSet.mSamples) {
    ASSERT_NE(sampler->AddSample(sample), DistributionSamplerResult::kOverflowed);
  }
  const Quantiles quantiles = sampler->GetQuantiles(increment);
  ASSERT_EQ(quantiles.mTotalSamples, inDataSet.mSamples.size());
  ASSERT_EQ(quantiles.mSampleBufferLength, kMaxSamples);
  ASSERT_GT(quantiles.mAverageValue, 0.0f);
  ASSERT_EQ(quantiles.mQuantiles.size(), inDataSet.mQuantilePoints.size());
  for (std::size_t i = 0; i < quantiles.mQuantiles.size(); ++i) {
    SCOPED_TRACE(i);
    // Compared with a tolerance because the sampler's point is a float and the table holds
    // doubles: 0.05 has a slightly different value in each.
    ASSERT_TRUE(EpsilonTest(quantiles.mQuantiles[i].mPoint, inDataSet.mQuantilePoints[i]));
    ASSERT_TRUE(EpsilonTest(quantiles.mQuantiles[i].mValue, inDataSet.mQuantileValues[i]))
        << quantiles.mQuantiles[i].mValue << " expected " << inDataSet.mQuantileValues[i];
  }
  // Logs the summary on this thread and drops the samples.
  sampler->Flush(true);
  ASSERT_TRUE(sampler->Empty());
}

// 35 samples, so the position is point * 34. At 0.1 it is 3.4, between the sorted values 357 and
// 956: 357 + 0.4 * 599 = 596.6. At 0.5 it is exactly 17, which gives the sample 8727 itself.
UTEST("zorvappsupport.TestDistributionSampler", TestSmallDataSet) {
  const DataSet dataSet{
      {43757, 1209, 2951, 8727, 4736, 10419, 28682, 14192, 8223, 13098, 9748, 12451, 4294, 956, 11831, 4206, 15307, 1392,
       19241, 10899, 8138, 1316, 4623, 1, 21660, 9120, 18830, 357, 10196, 15176, 6155, 1, 1, 6106, 18930},
      TwentiethPoints(),
      {1, 1, 596.6, 1219.7, 1376.8, 3578.5, 4359.8, 4724.7, 6135.4, 8163.5, 8727, 9559.6, 10285.2, 10992.2, 12327,
       13645, 15202.2, 18477.7, 19116.6, 23766.6, 43757}};
  RunQuantileDataSet(dataSet, "test-small-distribution");
}

// 260 samples, 39 of which are 1. The position is point * 259, so the first three quantiles are 1.
// At 0.15 it is 38.85, between the last 1 and the next value, 87: 1 + 0.85 * 86 = 74.1.
UTEST("zorvappsupport.TestDistributionSampler", TestMediumDataSet) {
  const DataSet dataSet{
      {1864, 1, 3961, 15741, 18818, 840, 13648, 18177, 1, 1, 14570, 343, 2156, 8909, 1, 8604, 10955, 1328,
       2428, 9094, 12813, 2215, 8040, 1, 1029, 8246, 7105, 3520, 1253, 87, 5815, 1, 1, 3794, 126, 13174,
       1084, 19143, 1, 9093, 1225, 5053, 4144, 7975, 1, 2291, 1, 10741, 8880, 2668, 1633, 1, 10506, 1,
       241, 24463, 21447, 13238, 1275, 20975, 2302, 18356, 7739, 5824, 17011, 1, 1659, 9236, 2292, 13071, 29905, 27010,
       12457, 293, 1, 18138, 13596, 9011, 17470, 7986, 13399, 1, 869, 7522, 1210, 10484, 10450, 11067, 4003, 739,
       14726, 14765, 2003, 8991, 2585, 9279, 3926, 2098, 11251, 6732, 13812, 1190, 1569, 1845, 16748, 8191, 5157, 17717,
       1051, 31151, 4056, 1, 4582, 1, 17097, 643, 263, 5273, 19037, 1242, 7541, 1254, 2403, 2924, 9246, 43907,
       12394, 5933, 17466, 1, 2937, 5606, 7010, 10751, 4925, 6753, 7081, 11723, 1, 1, 14149, 9043, 1, 19152,
       2244, 1, 1, 1509, 18684, 33202, 7426, 5066, 1, 2046, 19605, 3867, 346, 2342, 5211, 4489, 1, 14328,
       5491, 16456, 1, 13850, 964, 2668, 6343, 7454, 2563, 329, 2405, 4106, 1, 5712, 4921, 22059, 3042, 7572,
       1, 2580, 1, 943, 1, 1423, 16868, 8703, 2204, 4322, 5043, 18549, 2179, 2039, 3653, 1, 1, 11447,
       2358, 4704, 1, 1401, 9487, 1, 12254, 1289, 14480, 6129, 1, 10207, 823, 4172, 2861, 1311, 954, 5270,
       19066, 20372, 4177, 7889, 8328, 2055, 1, 12692, 14358, 1, 4055, 9968, 896, 894, 13402, 6752, 9403, 8491,
       1, 1137, 24493, 1, 1121, 13022, 9670, 6064, 29718, 1783, 11989, 6231, 4552, 24534, 3601, 10751, 21946, 14611,
       14441, 9300, 260, 10916, 13163, 11596, 18861, 7872},
      TwentiethPoints(),
      {1, 1, 1, 74.1000000000007, 863.2, 1221.25, 1651.2, 2233.85, 2668, 4031.6, 4984, 5991.95, 7529.6, 8638.65,
       9428.2, 11113, 13165.2, 14493.5, 17759.1, 20402.15, 43907}};
  RunQuantileDataSet(dataSet, "test-medium-distribution");
}

// 1000 positive samples: 1 is the smallest and occurs 92 times, 93727 the largest; they sum to 9601388. The
// expected values are the type-7 quantiles of the sorted table at i / 20, computed in exact rational
// arithmetic outside this library.
UTEST("zorvappsupport.TestDistributionSampler", TestLargeDataSet) {
  // The position is point * 999. At 0.05 it is 49.95, still among the 1s. At 0.1 it is 99.9,
  // between the last of the eight 2s and the next value, 67: 2 + 0.9 * 65 = 60.5.
  const DataSet dataSet{
      {
          4855, 3655, 3001, 10410, 4019, 18014, 17321, 32749, 5463, 2120, 16882, 1,
          10789, 1659, 7174, 6758, 4527, 11035, 3602, 16712, 1, 3384, 1, 26613,
          2940, 55299, 1, 14967, 5105, 2599, 1, 23326, 786, 6705, 25375, 4363,
          17329, 1, 2250, 1, 1, 5488, 1, 3475, 1747, 2005, 4168, 3345,
          1183, 4866, 5643, 4837, 5932, 18295, 9330, 8871, 11786, 1, 3586, 3508,
          2704, 20784, 6528, 2165, 9545, 12661, 10111, 2995, 36852, 3104, 26322, 4761,
          2429, 5002, 1, 7029, 4979, 5740, 6543, 1006, 14126, 51649, 12496, 8305,
          1, 3973, 454, 6344, 13633, 9033, 14082, 2559, 24927, 2661, 1, 456,
          1144, 4251, 34795, 39000, 6005, 36998, 1, 9982, 2, 26019, 25059, 3931,
          872, 1, 1, 1, 20272, 1277, 905, 19200, 3944, 47142, 2889, 10497,
          3212, 30792, 530, 5141, 14932, 8607, 20273, 1442, 7508, 7508, 30028, 2865,
          7373, 19249, 1739, 4341, 22420, 4376, 9283, 4071, 3292, 13540, 18049, 4826,
          4112, 6901, 14095, 21466, 1, 450, 1, 5190, 1155, 15010, 8292, 21605,
          2980, 1368, 4986, 2106, 10919, 1, 26660, 36502, 15225, 2068, 2066, 6202,
          5027, 14335, 9447, 4094, 44427, 2634, 13394, 9870, 14457, 10004, 1162, 3194,
          6847, 10475, 16575, 17590, 3024, 1567, 1, 3289, 1, 3783, 1, 2320,
          7037, 10871, 30173, 17358, 10532, 288, 8384, 6676, 9545, 1, 3309, 5501,
          5692, 13594, 692, 4547, 5041, 2907, 8863, 1, 5645, 334, 15758, 4275,
          5487, 3832, 9338, 13476, 1866, 47759, 1126, 3097, 13301, 5930, 35773, 3384,
          8025, 3109, 23529, 70448, 869, 1, 2412, 8479, 7950, 16342, 25973, 30638,
          1, 12963, 1, 2, 4118, 27342, 5992, 723, 4362, 912, 30209, 10455,
          1612, 904, 8613, 5864, 1, 6601, 1599, 8159, 3291, 12665, 1497, 7149,
          15680, 15586, 27517, 9633, 39673, 1, 103, 2494, 4769, 5644, 11101, 30474,
          1, 23911, 58411, 35927, 1, 6392, 28645, 1, 7468, 2720, 1, 12951,
          4210, 14669, 7657, 14291, 3300, 7827, 6010, 11050, 7904, 1514, 12702, 1,
          1, 1, 1751, 5596, 1375, 10160, 8059, 9383, 2, 11076, 1093, 656,
          3929, 639, 15897, 1, 945, 1, 5341, 2842, 18486, 1204, 4554, 27392,
          6907, 1, 7416, 10636, 19359, 34912, 3701, 6155, 9738, 4008, 3632, 2712,
          14075, 2805, 3031, 2412, 4171, 15223, 11574, 16227, 2, 1206, 7816, 2796,
          1, 13262, 5397, 11207, 5534, 2329, 4560, 7369, 8525, 4214, 7156, 1,
          954, 21987, 1, 6690, 8845, 2471, 1601, 82, 3143, 5468, 533, 21827,
          16713, 20867, 3705, 9870, 14371, 4689, 1648, 75377, 8916, 259, 3793, 7236,
          18976, 20432, 475, 15189, 20147, 1, 8915, 19711, 19903, 3646, 33276, 1,
          4619, 2895, 422, 1000, 46468, 9421, 6861, 9346, 2716, 19363, 3694, 9217,
          6711, 110, 6899, 3233, 6988, 4749, 6714, 21341, 1, 13309, 2, 8597,
          9739, 7441, 3949, 7661, 6621, 7844, 9730, 1, 8052, 11308, 9265, 28634,
          3770, 4765, 13215, 1275, 2380, 1, 16997, 7258, 8489, 3330, 5167, 6369,
          14106, 1528, 1874, 11049, 789, 14812, 17211, 642, 3971, 12227, 354, 16234,
          6876, 41867, 5167, 13041, 4694, 4968, 9135, 13745, 8363, 2, 2586, 1546,
          7408, 2465, 4267, 5707, 1, 6227, 17119, 513, 1, 2504, 16168, 48726,
          7524, 2896, 24243, 1, 6765, 2059, 1, 1873, 25999, 31166, 8956, 2541,
          14413, 1, 24306, 9832, 6482, 14925, 22680, 4302, 32543, 18925, 1068, 10078,
          1490, 3160, 3120, 87916, 6537, 9672, 11395, 2581, 25287, 1772, 11366, 2259,
          2070, 21362, 24597, 15611, 16062, 19355, 3266, 310, 3444, 22205, 2278, 1,
          45137, 8044, 2086, 7767, 2496, 14838, 3317, 10002, 6610, 804, 5249, 4501,
          14199, 19439, 5763, 9617, 10782, 2398, 2, 8142, 6533, 29760, 10633, 1237,
          22827, 11066, 47406, 1716, 7435, 18103, 1, 2380, 35681, 2145, 709, 20906,
          1732, 10575, 2751, 11290, 12780, 2623, 12387, 1709, 4226, 1240, 2304, 23077,
          1, 14029, 1, 8681, 19244, 1868, 9703, 5613, 6297, 2902, 3462, 35662,
          1921, 3225, 25798, 14593, 8999, 5935, 15430, 10851, 1866, 8726, 12777, 1,
          21812, 16074, 10128, 10777, 5951, 7297, 7930, 4820, 235, 555, 24835, 21746,
          2125, 3557, 16514, 10632, 2856, 11100, 1673, 1434, 2, 7875, 1, 327,
          686, 10120, 14121, 1, 1205, 8538, 3366, 11287, 12971, 3902, 44384, 4592,
          1677, 5159, 9291, 30300, 4322, 9729, 5025, 1476, 23293, 2818, 8822, 3855,
          2717, 4128, 1, 740, 2930, 18913, 10119, 5049, 17802, 4835, 4521, 1,
          19887, 19941, 1, 3380, 6182, 1628, 67, 2080, 26294, 2048, 2985, 10241,
          9704, 2484, 17277, 16020, 76210, 19062, 1191, 242, 3215, 1, 14443, 5997,
          13568, 2215, 65722, 23654, 11300, 12903, 4081, 11871, 2502, 13599, 4484, 8118,
          55762, 2330, 840, 8801, 10059, 5650, 3789, 6689, 12122, 10333, 6991, 1,
          55035, 1479, 4433, 3792, 16301, 1, 8156, 8829, 2585, 1, 4972, 4217,
          5210, 4279, 3314, 4196, 879, 1834, 1783, 6123, 15570, 12735, 10842, 3321,
          12223, 11125, 1, 10541, 5087, 3830, 7166, 2861, 2762, 87767, 132, 1,
          7170, 2640, 9405, 13556, 9830, 5072, 6588, 1124, 58650, 3182, 37312, 1,
          10092, 5574, 3753, 2339, 1825, 11474, 2903, 13962, 11984, 31897, 2623, 3604,
          1, 2611, 22159, 17970, 5440, 3542, 24895, 43116, 2797, 17325, 1, 16121,
          667, 7917, 14481, 2957, 1, 21383, 3168, 8080, 2191, 4172, 5426, 1775,
          1809, 40981, 3713, 7756, 9743, 9806, 12733, 5464, 2086, 1, 27290, 17904,
          9355, 32956, 8770, 1101, 1459, 1, 29091, 3173, 3209, 3831, 4043, 9981,
          6787, 4489, 5171, 2103, 3317, 27928, 10900, 7010, 20908, 6732, 31645, 7458,
          5514, 5441, 2230, 1239, 7260, 13566, 779, 3197, 5144, 2838, 7401, 7196,
          9098, 81540, 21289, 9389, 40178, 2646, 6502, 9845, 3589, 3287, 10205, 8837,
          8552, 5005, 93727, 1, 13819, 4128, 14238, 1, 1148, 29650, 30100, 1128,
          4993, 2700, 3569, 8054, 4489, 1, 1108, 6236, 4088, 1567, 18923, 12064,
          11033, 3168, 20172, 4263, 1, 2835, 15810, 8455, 16211, 3364, 15141, 69179,
          2023, 19088, 1, 2371, 7981, 11238, 2566, 1, 522, 5220, 10890, 1610,
          1, 3159, 5143, 14110, 35308, 3087, 340, 9629, 20593, 16309, 86118, 3280,
          43863, 1, 13454, 1, 5513, 9520, 4760, 9980, 1401, 9453, 3894, 3403,
          1162, 11210, 21202, 10414, 11188, 12117, 8352, 24266, 1, 21466, 779, 5516,
          1, 16750, 4234, 4961, 683, 2276, 28644, 1732, 3231, 551, 15435, 31243,
          1042, 7679, 14614, 3653, 24566, 3764, 978, 626, 7791, 7488, 10443, 1411,
          580, 1, 9968, 1105, 19451, 7848, 1, 9400, 1, 5469, 7765, 2196,
          1841, 13326, 4649, 1841, 1, 25398, 5727, 21036, 1, 5577, 15764, 2079,
          3957, 43425, 16829, 31871, 31419, 10760, 6767, 5710, 9652, 4740, 2477, 10398,
          1, 14456, 4003, 273,
      },
      TwentiethPoints(),
      {1.0, 1.0, 60.5, 940.05, 1644.0, 2297.5, 2859.5, 3339.75, 4059.8, 4823.3, 5604.5, 6776.0, 7938.0, 9349.15, 10446.6, 12537.25, 14625.0, 17913.9, 22446.0, 31430.3, 93727.0}};
  // A thousand samples fill a tenth of the buffer, so this table too is summarised without a fill
  // callback.
  RunQuantileDataSet(dataSet, "test-large-distribution");
}

}  // namespace
}  // namespace zorvappsupport::analytics::unittests
