// Self-test cases of the metric probe callback, run by the host ("test.run=zorvappsupport.TestMetricProbeCallback"):
// when the callback fires, with which result, and what it hands over.
#include <utest/utest.h>

#include <zorvcore/ImmutableString.h>

#include <cstdint>
#include <memory>

#include "zorvappsupport/analytics/MetricProbeCallback.h"

namespace zorvappsupport::analytics::unittests {
namespace {

using zorvcore::utility::ImmutableString;

// The platform's unspecified failure.
constexpr std::int32_t eUnknown = static_cast<std::int32_t>(0xA00F0001u);

const ImmutableString kHost("Host");
const ImmutableString kGPU("GPU");
// Never added as a measurement. It serves as the name that a lookup must not find.
const ImmutableString kScale("Scale");
const ImmutableString kString("String");
const ImmutableString kDouble("Double");
const ImmutableString kUInt64("UInt64");
const ImmutableString kInt64("Int64");
const ImmutableString kBool("Bool");
const ImmutableString kZero("Zero");

// AddContext(probe, key1, value1, key2, value2, ...): one typed AddContext per pair, left to right.
inline void AddContext(MetricProbe&) {}
// The empty overload above ends the recursion. A key without a value matches neither overload, so
// an incomplete pair fails to compile. The deduced type of each value selects the member overload,
// which is why callers spell out the 64-bit integers.
template <typename Value, typename... Rest>
void AddContext(MetricProbe& probe, const ImmutableString& key, const Value& value, const Rest&... rest) {
  probe.AddContext(key, value);
  AddContext(probe, rest...);
}

// Each case holds the returned pointer alone, so resetting it destroys the probe at a known point
// in the test.
std::shared_ptr<MetricProbeCallback> MakeProbe(MetricProbeReport callback, std::uint32_t version) {
  return std::make_shared<MetricProbeCallback>(std::move(callback), version);
}

UTEST("zorvappsupport.TestMetricProbeCallback", GetFromVectorByName) {
  const MetricProbeMeasurements measurements{{kHost, 5}, {kGPU, 10}};
  ASSERT_EQ(measurements.size(), 2u);
  const auto host = GetFromVectorByName(measurements, kHost);
  ASSERT_TRUE(host.has_value());
  ASSERT_EQ(*host, 5);
  const auto gpu = GetFromVectorByName(measurements, kGPU);
  ASSERT_TRUE(gpu.has_value());
  ASSERT_EQ(*gpu, 10);
  // A missing name gives an empty optional, not 0, so it cannot be confused with a measurement of
  // zero.
  ASSERT_FALSE(GetFromVectorByName(measurements, kScale).has_value());
}

UTEST("zorvappsupport.TestMetricProbeCallback", CallbackOnDestruct) {
  bool called = false;
  auto probe = MakeProbe([&](std::int32_t, DistributionContext&, const MetricProbeMeasurements&) { called = true; },
                         0);
  // The probe reports on destruction even though nothing was ever added to it.
  probe.reset();
  ASSERT_TRUE(called);
}

// A failed measurement reports at once, and the release that follows must not report a second
// time. The calls are therefore counted and not merely flagged.
UTEST("zorvappsupport.TestMetricProbeCallback", CallbackOnError) {
  int called = 0;
  std::int32_t result = 0;
  auto probe = MakeProbe(
      [&](std::int32_t inResult, DistributionContext&, const MetricProbeMeasurements&) {
        ++called;
        result = inResult;
      },
      0);
  // A result of 0 means success: the measurement is kept and nothing is reported yet.
  probe->AddMeasurement(kHost, 10, 0);
  ASSERT_EQ(called, 0);
  probe->AddMeasurement(kHost, 10, eUnknown);
  ASSERT_EQ(called, 1);
  ASSERT_EQ(result, eUnknown);
  probe.reset();
  ASSERT_EQ(called, 1);
}

UTEST("zorvappsupport.TestMetricProbeCallback", AddMeasurement) {
  int called = 0;
  auto probe = MakeProbe(
      [&](std::int32_t, DistributionContext&, const MetricProbeMeasurements& measurements) {
        ++called;
        // These checks run only if the callback is made, so the count after the release is what
        // proves they ran at all.
        ASSERT_EQ(measurements.size(), 2u);
        const auto host = GetFromVectorByName(measurements, kHost);
        ASSERT_TRUE(host.has_value());
        ASSERT_EQ(*host, 1);
        const auto gpu = GetFromVectorByName(measurements, kGPU);
        ASSERT_TRUE(gpu.has_value());
        // The measurement was added with value 0 and a failing result, yet a value other than 0
        // arrives. A failure thus stays visible in the measurements themselves.
        ASSERT_NE(*gpu, 0);
      },
      0);
  probe->AddMeasurement(kHost, 1, 0);
  // The failing result makes the callback run inside this call, with the earlier host measurement
  // already included.
  probe->AddMeasurement(kGPU, 0, eUnknown);
  probe.reset();
  ASSERT_EQ(called, 1);
}

UTEST("zorvappsupport.TestMetricProbeCallback", AddContext) {
  int called = 0;
  auto probe = MakeProbe(
      [&](std::int32_t, DistributionContext& context, const MetricProbeMeasurements&) {
        ++called;
        // Built with the same version, keys, values and types as the probe receives, so one
        // comparison of hashes covers all five entries.
        DistributionContext expected(42);
        expected.Set(kString, kZero)
            .Set(kDouble, 1.0)
            .Set(kUInt64, std::uint64_t{2})
            .Set(kInt64, std::int64_t{-3})
            .Set(kBool, false);
        // The callback gets a context it may change. Reading it through a const reference keeps
        // the checks to const members.
        const DistributionContext& received = context;
        ASSERT_EQ(received.GetVersion(), 42u);
        ASSERT_EQ(received.Hash(), expected.Hash());
      },
      42);
  AddContext(*probe, kString, kZero, kDouble, 1.0, kUInt64, std::uint64_t{2}, kInt64, std::int64_t{-3}, kBool, false);
  probe.reset();
  ASSERT_EQ(called, 1);
}

}  // namespace
}  // namespace zorvappsupport::analytics::unittests
