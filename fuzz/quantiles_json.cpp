// Reads arbitrary bytes as the JSON form of a quantile summary. The reader never raises, and what it reads
// writes and reads back to the same record (non-finite numbers come back as NaN, the writer's null).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <zorvcore/Assert.h>
#include <zorvcore/Log.h>

#include "zorvappsupport/analytics/DistributionSampler.h"

namespace {

using zorvappsupport::analytics::Quantiles;

bool SameNumber(double a, double b) {
  if (!std::isfinite(a)) return std::isnan(b);
  return a == b;
}

bool SamePoint(float a, float b) {
  if (!std::isfinite(a)) return std::isnan(b);
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvappsupport::analytics;
  static const bool sQuiet = [] {
    zorvcore::debug::SetAssertSink([](const zorvcore::debug::AssertReport&) { return false; });
    return true;
  }();
  (void)sQuiet;
  zorvcore::logging::ScLogCapture logs;  // hostile texts are logged; keep them off the output

  const Quantiles read = ConvertJSONStringToQuantiles(zorvcore::UTF8String(data, data + size));
  const Quantiles again = ConvertJSONStringToQuantiles(ConvertQuantilesToJSONString(read));
  if (again.mTotalSamples != read.mTotalSamples || again.mSampleBufferLength != read.mSampleBufferLength ||
      again.mQuantiles.size() != read.mQuantiles.size() || !SameNumber(read.mAverageValue, again.mAverageValue) ||
      !SameNumber(read.mDurationSecs, again.mDurationSecs)) {
    std::abort();
  }
  for (std::size_t i = 0; i < read.mQuantiles.size(); ++i) {
    if (!SamePoint(read.mQuantiles[i].mPoint, again.mQuantiles[i].mPoint) ||
        !SameNumber(read.mQuantiles[i].mValue, again.mQuantiles[i].mValue)) {
      std::abort();
    }
  }
  return 0;
}
