/*
 * Converts between RFC 3339 texts, Boost ptime values and a count of ticks since 1970-01-01 UTC,
 * ten ticks to the microsecond. Parse checks the fixed date and time part, then the optional
 * fraction, then the zone, and returns 0 for a text it rejects. ToUTF8String writes the ticks back
 * with six fraction digits and no zone, a form that Parse reads as UTC.
 */
#include "zorvappsupport/cloudservice/RFC3339DateTime.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace zorvappsupport::cloudservice {
namespace {

constexpr std::int64_t kTicksPerSecond = zorvcore::utility::kSystemTicksPerSecond;
// 3000-12-31T23:59:59 UTC, the last instant the texts cover.
constexpr std::int64_t kLastCoveredSecond = 32535215999;
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number of text[first, first + count), or nothing when a character there is not a digit.
std::optional<int> ReadDigits(std::string_view text, std::size_t first, std::size_t count) {
  int value = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

RFC3339DateTime::RFC3339DateTime(const zorvcore::UTF8String& text) : mTicks(Parse(zorvcore::AsStringView(text))) {}

RFC3339DateTime::RFC3339DateTime(std::string_view text) : mTicks(Parse(text)) {}

RFC3339DateTime::RFC3339DateTime(const boost::posix_time::ptime& time) {
  // Boost's special values, such as not_a_date_time, have no finite distance from the epoch, so
  // mTicks keeps its initial value.
  if (time.is_special()) return;
  mTicks = (time - kEpoch).total_microseconds() * 10;
}

RFC3339DateTime::operator boost::posix_time::ptime() const {
  return kEpoch + boost::posix_time::microseconds(mTicks / 10);
}

RFC3339DateTime RFC3339DateTime::FromMicrosecondsSinceEpoch(std::int64_t microseconds) {
  RFC3339DateTime value;
  value.mTicks = microseconds * 10;
  return value;
}

RFC3339DateTime RFC3339DateTime::Now() { return RFC3339DateTime(zorvcore::utility::GetSystemTimePoint()); }

std::int64_t RFC3339DateTime::Parse(std::string_view text) {
  // The size test stands first because the fixed indexes here and the ReadDigits calls below do no
  // bounds check of their own.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return 0;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return 0;
  const auto year = ReadDigits(text, 0, 4);
  const auto month = ReadDigits(text, 5, 2);
  const auto day = ReadDigits(text, 8, 2);
  const auto hour = ReadDigits(text, 11, 2);
  const auto minute = ReadDigits(text, 14, 2);
  const auto second = ReadDigits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return 0;

  std::tm calendar{};
  calendar.tm_year = *year - 1900;
  calendar.tm_mon = *month - 1;
  calendar.tm_mday = *day;
  calendar.tm_hour = *hour;
  calendar.tm_min = *minute;
  calendar.tm_sec = *second;
  const std::int64_t seconds = ::timegm(&calendar);
  if (seconds < 0 || seconds > kLastCoveredSecond) return 0;
  std::int64_t ticks = seconds * kTicksPerSecond;

  std::size_t position = 19;
  if (position < text.size() && text[position] == '.') {
    ++position;
    if (position == text.size() || !IsDigit(text[position])) return 0;
    // Six digits count (the sixth in units of 10 ticks, one microsecond); later ones are skipped.
    std::int64_t weight = 1'000'000;
    for (; position < text.size() && IsDigit(text[position]); ++position) {
      // A fraction of .25 adds 2 * 1,000,000 and then 5 * 100,000, which makes 2,500,000 ticks or
      // a quarter of a second.
      ticks += (text[position] - '0') * weight;
      weight = weight == 10 ? 0 : weight / 10;
    }
  }

  const std::string_view zone = text.substr(position);
  if (zone.empty() || zone == "Z" || zone == "z") return ticks;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return 0;
  const auto offsetHours = ReadDigits(zone, 1, 2);
  const auto offsetMinutes = ReadDigits(zone, 4, 2);
  if (!offsetHours || !offsetMinutes) return 0;
  const std::int64_t sign = zone[0] == '+' ? 1 : -1;
  // Local time is UTC plus the offset, so the offset is taken away: 12:00:00+02:30 loses 9000
  // seconds and becomes 09:30:00 UTC.
  ticks -= sign * (*offsetHours * 3600 + *offsetMinutes * 60) * kTicksPerSecond;
  // The offset can carry an accepted time out of range, hence the second test:
  // 1970-01-01T00:00:00+01:00 lands at -3600 seconds and gives 0.
  return ticks < 0 || ticks / kTicksPerSecond > kLastCoveredSecond ? 0 : ticks;
}

zorvcore::UTF8String RFC3339DateTime::ToUTF8String() const {
  if (!IsValid()) return {};
  const std::int64_t seconds = mTicks / kTicksPerSecond;
  // For 12,500,000 ticks this is 1,250,000 - 1 * 1,000,000 = 250,000, printed as .250000; a
  // remainder below ten ticks is dropped.
  const std::int64_t microseconds = mTicks / 10 - seconds * 1'000'000;
  if (seconds < 0 || seconds > kLastCoveredSecond || microseconds < 0) return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm calendar{};
  if (::gmtime_r(&time, &calendar) == nullptr) return {};
  char buffer[40];
  // The range check above keeps the year at four digits, so date, T, time and dot take 10 + 1 + 8
  // + 1 = 20 characters, and the microseconds are written from index 20, over the terminator.
  if (std::strftime(buffer, sizeof buffer, "%FT%T.", &calendar) != 20) return {};
  std::snprintf(buffer + 20, sizeof buffer - 20, "%06lld", static_cast<long long>(microseconds));
  return zorvcore::Std8ToUTF8String(buffer);
}

}  // namespace zorvappsupport::cloudservice
