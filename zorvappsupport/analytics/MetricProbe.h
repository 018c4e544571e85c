#pragma once
// MetricProbe: collects, for one operation, named time measurements and the context entries that describe the
// operation's circumstances, and reports them exactly once. See MetricProbeCallback for the implementation.

#include <zorvcore/ImmutableString.h>

#include <cstdint>

namespace zorvappsupport::analytics {

class MetricProbe {
 public:
  using ImmutableString = zorvcore::utility::ImmutableString;

  virtual ~MetricProbe() = default;
  // Appends a measurement (a time of 0 stands for now, in high-precision nanoseconds); a failed `result`
  // reports at once.
  virtual void AddMeasurement(const ImmutableString& name, std::int64_t timeNs, std::int32_t result) = 0;
  // Marks `key` as having no value of its own ("no-value").
  virtual void AddContext(const ImmutableString& key) = 0;
  virtual void AddContext(const ImmutableString& key, std::int64_t value) = 0;
  virtual void AddContext(const ImmutableString& key, std::uint64_t value) = 0;
  virtual void AddContext(const ImmutableString& key, bool value) = 0;
  virtual void AddContext(const ImmutableString& key, double value) = 0;
  virtual void AddContext(const ImmutableString& key, const ImmutableString& value) = 0;
};

}  // namespace zorvappsupport::analytics
