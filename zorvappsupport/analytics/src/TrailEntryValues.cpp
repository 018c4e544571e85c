/*
 * Reduces loosely typed values to signed 32-bit counts without throwing on bad text. The
 * dictionary reader picks a conversion by the value's kind and passes text to the decimal parser.
 */
#include "zorvappsupport/analytics/src/TrailEntryValues.h"

#include <cmath>
#include <limits>

namespace zorvappsupport::analytics {

std::int32_t ParseDecimalInt(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // The magnitude may reach 2147483648 after a "-".
  const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
  std::int64_t magnitude = 0;
  bool anyDigit = false;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    anyDigit = true;
    magnitude = magnitude * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit magnitude from overflowing on long input;
    // "2147483648" gives 0, while "-2147483648" is accepted.
    if (magnitude > limit) return 0;
  }
  if (!anyDigit) return 0;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t DictionaryValueAsInt32(const zorvcore::utility::DictionaryValue& value) {
  using Kind = zorvcore::utility::DictionaryValueKind;
  switch (value.GetKind()) {
    case Kind::kBool:
      return *value.GetBool() ? 1 : 0;
    case Kind::kInt64:
      // The unsigned step drops the high bits: 4294967297 becomes 1, and 2147483648 becomes
      // -2147483648.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value.GetInt64()));
    case Kind::kUInt64:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value.GetUInt64()));
    case Kind::kDouble: {
      // Truncating before the range check lets 2147483647.9 pass as 2147483647.
      const double number = std::trunc(*value.GetDouble());
      // Outside the range (or NaN) the conversion would be undefined.
      if (!(number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())) {
        return 0;
      }
      return static_cast<std::int32_t>(number);
    }
    case Kind::kString:
      return ParseDecimalInt(zorvcore::AsStringView(value.AsUTF8String()));
    default:
      return 0;
  }
}

}  // namespace zorvappsupport::analytics
