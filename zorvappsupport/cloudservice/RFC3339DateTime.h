#pragma once
// RFC3339DateTime: an instant as web services write it, held as 100-ns ticks since 1970-01-01T00:00:00 UTC
// (the system clock's unit and epoch). The count 0 is the invalid value: the default, and what a text that
// cannot be read gives (the epoch instant itself therefore reads as invalid).
//
// Reading takes "YYYY-MM-DD" then "T", "t" or a blank, "hh:mm:ss", an optional fraction (".", one or more
// digits; digits after the sixth are skipped) and an optional zone ("Z", "z" or "+hh:mm"/"-hh:mm"); without a
// zone the time is UTC. Out-of-range fields roll over as the UTC calendar normalises them. A non-digit where a
// digit belongs, any other trailing text, or an instant outside 1970-01-01T00:00:00 to 3000-12-31T23:59:59
// makes the value invalid. Printing gives "YYYY-MM-DDThh:mm:ss.ffffff" in UTC without zone designator, or the
// empty text for the invalid value and instants outside that range. Nothing throws.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string_view>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <zorvcore/Clock.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

class ZORVAPPSUPPORT_API RFC3339DateTime {
 public:
  using TimePoint = zorvcore::utility::SystemTimePoint;

  RFC3339DateTime() = default;
  explicit RFC3339DateTime(const zorvcore::UTF8String& text);
  explicit RFC3339DateTime(std::string_view text);
  explicit RFC3339DateTime(TimePoint time) : mTicks(time.time_since_epoch().count()) {}
  // Whole microseconds since the epoch; a special value (not-a-date-time, infinities) gives the invalid value.
  explicit RFC3339DateTime(const boost::posix_time::ptime& time);

  explicit operator TimePoint() const { return TimePoint(zorvcore::utility::SystemTicksDuration(mTicks)); }
  explicit operator boost::posix_time::ptime() const;

  static RFC3339DateTime FromMicrosecondsSinceEpoch(std::int64_t microseconds);
  static RFC3339DateTime Now();

  std::int64_t ToMicrosecondsSinceEpoch() const { return mTicks / 10; }
  std::int64_t ToSecondsSinceEpoch() const { return mTicks / zorvcore::utility::kSystemTicksPerSecond; }
  std::int64_t GetTicks() const { return mTicks; }
  bool IsValid() const { return mTicks != 0; }

  zorvcore::UTF8String ToUTF8String() const;

  friend bool operator==(const RFC3339DateTime&, const RFC3339DateTime&) = default;
  friend std::strong_ordering operator<=>(const RFC3339DateTime&, const RFC3339DateTime&) = default;

 private:
  static std::int64_t Parse(std::string_view text);

  std::int64_t mTicks = 0;
};

}  // namespace zorvappsupport::cloudservice
