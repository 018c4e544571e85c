// Distribution samplers end to end: the summary event of a sampler whose callback is the logging functor,
// handed over by a fill or by the flush at app state 4, reaches the started transport through the usage
// logger and is broadcast once, validated by the bundled dictionaries, its summary reading back intact.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>

#include <functional>
#include <string>
#include <vector>

#include "../analytics_sampler/SamplerTestEvent.h"
#include "StartedAnalyticsTest.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/DistributionSampler.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::ValueOf;
namespace appstate = zorvcore::appstatemanager;

constexpr unsigned kCapacity = 55;
using Sampler = DistributionSampler<unsigned int, kCapacity>;
constexpr const char* kPath = "OPERATIONAL|Debug|aggregate|distribution-sampler-test";
constexpr const char* kEventValue = "sampler-end-to-end";
constexpr float kIncrement = 0.25f;

// The samples 1, 4, 9, ... of a case: uneven gaps, so a summary of other samples reads differently.
std::vector<unsigned> Samples(unsigned count) {
  std::vector<unsigned> samples;
  for (unsigned i = 1; i <= count; ++i) samples.push_back(i * i);
  return samples;
}

// The summary a sampler of the same samples gives, to compare the delivered one with.
Quantiles ExpectedSummary(const std::vector<unsigned>& samples) {
  auto reference = Sampler::Create({}, kFlushedWhenAsked);
  for (const unsigned sample : samples) reference->AddSample(sample);
  return reference->GetQuantiles(kIncrement);
}

struct HandOverCase {
  const char* name;
  DistributionSamplerMode mode;
  unsigned samples;
  std::function<void()> handOver;  // after the samples are added; the fill hands over by itself
};

class SamplerDelivery : public zorvtest::StartedAnalyticsTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(SamplerDelivery, SummaryEventReachesTheDebuggingSignalOnceAndValid) {
  const HandOverCase& testCase = GetParam();
  zorvcore::debug::ScAssertCapture asserts;

  const std::vector<unsigned> samples = Samples(testCase.samples);
  const LogQuantilesWithSDM<Sampler> logSummary(&testsupport::SamplerTestEvent, kEventValue, kIncrement, true);
  auto sampler = Sampler::Create(logSummary, testCase.mode);
  for (const unsigned sample : samples) sampler->AddSample(sample);
  testCase.handOver();

  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sampler->Empty(); }, zorvtest::Pump::kMainThread));
  const auto delivered = SettledDeliveriesOf(kPath);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(asserts.Count(), 0u);
  ExpectValid(delivered[0], Routing::LOCAL);

  const SDMEvent& event = delivered[0].event;
  EXPECT_EQ(ValueOf(event, "event.value"), kEventValue);
  EXPECT_EQ(ValueOf(event, "content.type"), "quantiles");
  const auto json = ValueOf(event, "zorv.distribution_sampler_quantiles_json");
  ASSERT_TRUE(json);
  const Quantiles read = ConvertJSONStringToQuantiles(zorvcore::Std8ToUTF8String(*json));
  const Quantiles expected = ExpectedSummary(samples);
  EXPECT_EQ(read.mTotalSamples, testCase.samples);
  EXPECT_EQ(read.mSampleBufferLength, kCapacity);
  EXPECT_EQ(read.mAverageValue, expected.mAverageValue);
  ASSERT_EQ(read.mQuantiles.size(), expected.mQuantiles.size());
  ASSERT_FALSE(read.mQuantiles.empty());
  for (std::size_t i = 0; i < read.mQuantiles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.mQuantiles[i].mPoint, expected.mQuantiles[i].mPoint);
    EXPECT_EQ(read.mQuantiles[i].mValue, expected.mQuantiles[i].mValue);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandOvers, SamplerDelivery,
    ::testing::Values(HandOverCase{"Fill", kFlushedWhenAsked, kCapacity, [] {}},
                      HandOverCase{"PrepareToQuit", kSelfFlushing, 10,
                                   [] { appstate::SetState(appstate::kPrepareToQuit); }}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvappsupport::analytics
