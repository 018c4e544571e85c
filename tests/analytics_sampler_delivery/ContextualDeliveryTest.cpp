// The contextual quantile logger end to end: a full contextual sampler's summary event reaches the started
// transport's debugging signal once, with the factory's own fields, then the context's, the event value and
// the quantiles, valid against the bundled dictionaries.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "StartedAnalyticsTest.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/ContextualDistributionSampler.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::ValueOf;
using zorvcore::utility::ImmutableString;

using Sampler = DistributionSampler<unsigned int, 55>;
using Contextual = ContextualDistributionSampler<Sampler>;
// The same four names, in the same order, as the factory below gives the SDMEvent constructor. The
// delivery is looked up by this path, so change both together.
constexpr const char* kPath = "OPERATIONAL|Debug|aggregate|distribution-sampler-test";
constexpr const char* kEventValue = "test-simple-example-distribution";

using ContextualDelivery = zorvtest::StartedAnalyticsTest;

// Ties the delivered event to the factory by comparing guids. The call count rules out a second
// event whose guid would have overwritten the first.
TEST_F(ContextualDelivery, SummaryEventCarriesFactoryContextValueAndQuantiles) {
  // The factory's event, remembered by its guid: the delivered event must be the one it made.
  std::mutex mutex;
  std::optional<std::string> factoryGuid;
  int factoryCalls = 0;
  // Captures the test's locals by reference, so they must outlive every call. The lock lets the
  // factory run on another thread than the one that reads the guid and the count below.
  const auto factory = [&] {
    SDMEvent event("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test", kThrowException);
    std::lock_guard<std::mutex> lock(mutex);
    ++factoryCalls;
    factoryGuid = ValueOf(event, "event.guid");
    return event;
  };
  zorvcore::debug::ScAssertCapture asserts;
  Contextual contextual(LogContextualQuantilesWithSDM<Contextual>(factory, kEventValue, 0.25f, true), kSelfFlushing);
  DistributionContext context;
  // The numbers sit at the edges of their types: the lowest signed and the highest unsigned 64-bit
  // integer, and the smallest normal double. A detour through double or a signed type would change
  // their digits.
  context.Set(ImmutableString("comment"), ImmutableString("unit test, please ignore"))
      .Set(ImmutableString("gpu_benchmark_result"), std::numeric_limits<std::int64_t>::min())
      .Set(ImmutableString("audio_bit_depth"), std::numeric_limits<std::uint64_t>::max())
      .Set(ImmutableString("content_duration_sec"), 2.2250738585072014e-308)
      .Set(ImmutableString("auto_tone_map_enabled"), true)
      .Set(ImmutableString("content_version"), kNoContextValue);
  // 9 once, 8 twice, ... 0 ten times: 55 samples fill the sampler.
  DistributionSamplerResult last = DistributionSamplerResult::kAdded;
  for (unsigned i = 1; i <= 10; ++i) {
    for (unsigned j = 0; j < i; ++j) last = contextual.AddSample(context, 10 - i);
  }
  ASSERT_EQ(last, DistributionSamplerResult::kFilled);

  const auto delivered = SettledDeliveriesOf(kPath);
  const auto sampler = contextual.GetSamplerForContext(context);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sampler->Empty(); }));
  // Must hold before delivered[0] is used below, hence ASSERT and not EXPECT.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(asserts.Count(), 0u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(factoryCalls, 1);
    ASSERT_TRUE(factoryGuid);
    EXPECT_EQ(ValueOf(delivered[0].event, "event.guid"), *factoryGuid);
  }

  ExpectValid(delivered[0], Routing::LOCAL);

  const SDMEvent& event = delivered[0].event;
  // Values are compared as text. Neither the factory lambda nor the context sets event_version, so
  // its "1" has to come from the code under test.
  const std::pair<const char*, std::string> fields[] = {
      {"event.context_guid", zorvcore::UTF8ToStd8String(context.GetHashAsString())},
      {"zorv.event_version", "1"},
      {"zorv.comment", "unit test, please ignore"},
      {"zorv.gpu_benchmark_result", "-9223372036854775808"},
      {"zorv.audio_bit_depth", "18446744073709551615"},
      {"zorv.content_duration_sec", "2.2250738585072014e-308"},
      {"zorv.auto_tone_map_enabled", "true"},
      {"zorv.content_version", "no-value"},
      {"event.value", kEventValue},
      {"content.type", "quantiles"},
  };
  for (const auto& [key, value] : fields) EXPECT_EQ(ValueOf(event, key), value) << key;

  const auto json = ValueOf(event, "zorv.distribution_sampler_quantiles_json");
  ASSERT_TRUE(json);
  const Quantiles read = ConvertJSONStringToQuantiles(zorvcore::Std8ToUTF8String(*json));
  EXPECT_EQ(read.mTotalSamples, 55u);
  EXPECT_EQ(read.mSampleBufferLength, 55u);
  // The samples add up to 1×9 + 2×8 + ... + 9×1 + 10×0 = 165, and 165 / 55 = 3.
  EXPECT_EQ(read.mAverageValue, 3.0);
  // An increment of 0.25 gives the five points 0, 0.25, 0.5, 0.75 and 1. In sorted order the zeros
  // fill positions 0 to 9, the ones 10 to 18, the threes 27 to 33 and the fives 40 to 44, so a
  // quarter of the way (about 13.5) reads 1, the middle (27) reads 3, three quarters (about 40.5)
  // reads 5, and the end (54) reads 9.
  const double values[] = {0, 1, 3, 5, 9};
  ASSERT_EQ(read.mQuantiles.size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(read.mQuantiles[i].mValue, values[i]) << i;
}

}  // namespace
}  // namespace zorvappsupport::analytics
