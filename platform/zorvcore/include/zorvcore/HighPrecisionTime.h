#pragma once
// High-precision time stamps for measuring intervals.

#include <cstdint>

namespace zorvcore::utility {

// Time stamps on the high-precision (steady) clock: unsigned 64-bit nanoseconds since an arbitrary origin.
class HighPrecisionTime {
 public:
  static std::uint64_t GetCurrentTimeStamp();
  static std::uint64_t ConvertToNanos(std::uint64_t stamp) { return stamp; }
  static double ConvertToSeconds(std::uint64_t stamp) { return static_cast<double>(stamp) / 1e9; }
};

}  // namespace zorvcore::utility
