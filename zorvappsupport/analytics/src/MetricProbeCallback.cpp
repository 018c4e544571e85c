/*
 * Gathers named times and context values and hands them to a callback at most once: at the first
 * failing measurement or, failing that, at destruction. Both paths end in FireCallback, which
 * takes the callback and the data out under mMutex and makes the call after releasing it. The same
 * mutex guards the measurements and the context while they are being added.
 */
#include "zorvappsupport/analytics/MetricProbeCallback.h"

#include <zorvcore/Errors.h>
#include <zorvcore/HighPrecisionTime.h>

#include "zorvappsupport/analytics/DistributionSampler.h"

namespace zorvappsupport::analytics {

using zorvcore::utility::ImmutableString;

MetricProbeCallback::MetricProbeCallback(MetricProbeReport callback, std::uint32_t contextVersion)
    : mProbeCallback(std::move(callback)), mContext(contextVersion) {}

MetricProbeCallback::~MetricProbeCallback() {
  try {
    // If a failing measurement has already used up the callback, FireCallback returns at once and
    // the result passed here goes nowhere.
    FireCallback(mMeasurements.empty() ? kMetricProbeNoMeasurements : 0);
  } catch (...) {
    detail::ReportCallbackException("zorvappsupport::analytics::MetricProbeCallback::~MetricProbeCallback",
                                    "the probe's callback raised no exception");
  }
}

void MetricProbeCallback::AddMeasurement(const ImmutableString& name, std::int64_t timeNs, std::int32_t result) {
  // A time of 0 stands for now. The clock is read before the lock, so waiting for another thread
  // does not shift the time.
  if (timeNs == 0) {
    using zorvcore::utility::HighPrecisionTime;
    timeNs = static_cast<std::int64_t>(HighPrecisionTime::ConvertToNanos(HighPrecisionTime::GetCurrentTimeStamp()));
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mMeasurements.emplace_back(name, timeNs);
  }
  // Runs after the lock's scope, since FireCallback locks the same non-recursive mutex. The
  // measurement is already stored, so the report includes the one that failed.
  if (!zorvcore::ResultSucceededWithFaultInjection(result)) FireCallback(result);
}

template <typename T>
void MetricProbeCallback::SetContext(const ImmutableString& key, const T& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mContext.Set(key, value);
}

void MetricProbeCallback::AddContext(const ImmutableString& key) { SetContext(key, kNoContextValue); }
void MetricProbeCallback::AddContext(const ImmutableString& key, std::int64_t value) { SetContext(key, value); }
void MetricProbeCallback::AddContext(const ImmutableString& key, std::uint64_t value) { SetContext(key, value); }
void MetricProbeCallback::AddContext(const ImmutableString& key, bool value) { SetContext(key, value); }
void MetricProbeCallback::AddContext(const ImmutableString& key, double value) { SetContext(key, value); }
void MetricProbeCallback::AddContext(const ImmutableString& key, const ImmutableString& value) {
  SetContext(key, value);
}

void MetricProbeCallback::FireCallback(std::int32_t result) {
  MetricProbeReport callback;
  MetricProbeMeasurements measurements;
  DistributionContext context;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mProbeCallback) return;
    // Emptying the member under the lock decides which of two racing callers reports: the second
    // finds it empty and returns.
    callback = std::exchange(mProbeCallback, nullptr);
    measurements = std::exchange(mMeasurements, {});
    context = mContext;
    mContext = DistributionContext(mContext.GetVersion());
  }
  // From here on the work is on local copies without the lock, so the callback may call back into
  // this object without a deadlock.
  context.Hash();
  callback(result, context, measurements);
}

std::optional<std::int64_t> GetFromVectorByName(const MetricProbeMeasurements& measurements,
                                                const ImmutableString& name) {
  // With a repeated name the earliest entry wins: for ("a", 5) and ("a", 9) the result is 5.
  for (const auto& [entryName, time] : measurements) {
    if (entryName == name) return time;
  }
  return std::nullopt;
}

}  // namespace zorvappsupport::analytics
