#pragma once
// MetricProbeCallback: a MetricProbe that reports through a callback, with the result code, the context (hashed,
// so its const accessors work) and the measurements in the order they were added.
//
// Contract:
// - Every operation may be called from any thread; only destruction must not overlap other calls.
// - The callback runs at most once: on the thread of the first AddMeasurement whose result is judged a failure
//   (ResultSucceededWithFaultInjection, so an injected fault reports too, with the result unchanged), or else
//   at destruction with 0 (some measurement) or kMetricProbeNoMeasurements. The lock is never held while it
//   runs, so it may call the probe again; what it adds then reaches nobody.
// - A callback that throws passes its exception to the failing AddMeasurement; at destruction it is reported
//   as an assertion with its text and nothing leaves the destructor.
// - A probe made with an empty callback never reports.

#include <zorvcore/ImmutableString.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/DistributionContext.h"
#include "zorvappsupport/analytics/MetricProbe.h"

namespace zorvappsupport::analytics {

// The result reported by a probe destroyed without any measurement.
inline constexpr std::int32_t kMetricProbeNoMeasurements = static_cast<std::int32_t>(0xA00F000Fu);

using MetricProbeMeasurements = std::vector<std::pair<zorvcore::utility::ImmutableString, std::int64_t>>;
using MetricProbeReport = std::function<void(std::int32_t, DistributionContext&, const MetricProbeMeasurements&)>;

class MetricProbeCallback final : public MetricProbe {
 public:
  ZORVAPPSUPPORT_API MetricProbeCallback(MetricProbeReport callback, std::uint32_t contextVersion);
  ~MetricProbeCallback() override;

  void AddMeasurement(const ImmutableString& name, std::int64_t timeNs, std::int32_t result) override;
  void AddContext(const ImmutableString& key) override;
  void AddContext(const ImmutableString& key, std::int64_t value) override;
  void AddContext(const ImmutableString& key, std::uint64_t value) override;
  void AddContext(const ImmutableString& key, bool value) override;
  void AddContext(const ImmutableString& key, double value) override;
  void AddContext(const ImmutableString& key, const ImmutableString& value) override;

 private:
  template <typename T>
  void SetContext(const ImmutableString& key, const T& value);
  void FireCallback(std::int32_t result);

  MetricProbeReport mProbeCallback;
  MetricProbeMeasurements mMeasurements;
  DistributionContext mContext;
  std::mutex mMutex;
};

// The time of the first measurement named `name` (the same interned text), none when there is none.
ZORVAPPSUPPORT_API std::optional<std::int64_t> GetFromVectorByName(const MetricProbeMeasurements& measurements,
                                                                   const zorvcore::utility::ImmutableString& name);

}  // namespace zorvappsupport::analytics
