// Distribution samplers end to end: the summary event of a sampler whose callback is the logging functor,
// handed over by a fill or by the flush at app state 4, reaches the started transport through the usage
// logger and is broadcast once, validated by the bundled dictionaries, its summary reading back intact.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/MainThread.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../analytics_sampler/SamplerTestEvent.h"
#include "AnalyticsHost.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/DistributionSampler.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::PathOf;
using testsupport::SignalRecorder;
using testsupport::ValueOf;
using zorvtest::ScAnalyticsHost;
namespace appstate = zorvcore::appstatemanager;
namespace usage = SDMUsageLogger;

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

class SamplerDelivery : public ::testing::TestWithParam<HandOverCase> {
 protected:
  static void SetUpTestSuite() { ScAnalyticsHost::PrepareProcess(); }
  void SetUp() override {
    feature::SetEntitlementForFeatures(feature::kExternalUser);
    LicenseInfo::RegisterLicenseInfo("user@MorvexID"_u8, "user@example.org"_u8, "free");
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    appstate::ResetAppStatesForTesting();
  }
  void TearDown() override { appstate::ResetAppStatesForTesting(); }
};

std::vector<SignalRecorder::Delivery> SamplerDeliveries(const SignalRecorder& recorder) {
  std::vector<SignalRecorder::Delivery> found;
  for (const auto& delivery : recorder.Deliveries()) {
    if (PathOf(delivery.event) == kPath) found.push_back(delivery);
  }
  return found;
}

TEST_P(SamplerDelivery, SummaryEventReachesTheDebuggingSignalOnceAndValid) {
  const HandOverCase& testCase = GetParam();
  // What the started transport uploads (its own start-up and app-state events) goes to the local TLS server.
  zorvtest::LocalServer ingest{{.tls = true}};
  ingest.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const zorvtest::ScTrustLocalCertificate trust;
  const zorvcore::debug::ScDebugEntry ingestHost("maruvo.ingest.host", "127.0.0.1:" + std::to_string(ingest.Port()));
  ScAnalyticsHost host({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(host.WaitUntilStarted());
  std::optional<SignalRecorder> debugging;
  usage::WithTransportLogger([&](SDMTransport* transport) { debugging.emplace(transport->GetDebuggingSignal()); });
  ASSERT_TRUE(debugging);
  zorvcore::debug::ScAssertCapture asserts;

  const std::vector<unsigned> samples = Samples(testCase.samples);
  const LogQuantilesWithSDM<Sampler> logSummary(&testsupport::SamplerTestEvent, kEventValue, kIncrement, true);
  auto sampler = Sampler::Create(logSummary, testCase.mode);
  for (const unsigned sample : samples) sampler->AddSample(sample);
  testCase.handOver();

  ASSERT_TRUE(zorvtest::WaitUntil([&] { return !SamplerDeliveries(*debugging).empty(); },
                                  zorvtest::Pump::kMainThread));
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sampler->Empty(); }, zorvtest::Pump::kMainThread));
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  const auto delivered = SamplerDeliveries(*debugging);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(asserts.Count(), 0u);

  const ValidationResults& results = delivered[0].status.mValidationResults;
  EXPECT_TRUE(results.IsValid());
  EXPECT_EQ(results.mRouting, Routing::LOCAL);
  EXPECT_TRUE(results.mMissingRequiredKeys.empty());
  EXPECT_TRUE(results.mUnexpectedExtraKeys.empty());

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
