#pragma once
// Checked numeric conversions. NumericCast converts like static_cast when the value fits the target type;
// when it does not (out of range, or NaN into an integer), it reports an assertion naming both types and
// returns the value clamped to the target's range (0 for NaN). TryNumericCast reports the same way and
// returns nothing instead, for callers that must tell the two apart.

#include <zorvcore/Assert.h>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace zorvcore::numeric {

// Whether `value` is representable in To without leaving To's range (fractions of a floating value are
// dropped towards zero when To is an integer).
template <typename To, typename From>
requires std::is_arithmetic_v<To> && std::is_arithmetic_v<From>
constexpr bool NumericCastFits(From value) {
  if constexpr (std::is_floating_point_v<From>) {
    if (std::isnan(value)) return std::is_floating_point_v<To>;
    if constexpr (std::is_integral_v<To>) {
      // The limits of To as From values: the maximum may round up, so compare against 2^digits.
      constexpr From kUpper = static_cast<From>(std::numeric_limits<To>::max() / 2 + 1) * From(2);
      constexpr From kLower = static_cast<From>(std::numeric_limits<To>::lowest());
      return value > kLower - From(1) && value < kUpper;
    } else {
      return std::isinf(value) || (value >= static_cast<From>(std::numeric_limits<To>::lowest()) &&
                                   value <= static_cast<From>(std::numeric_limits<To>::max()));
    }
  } else if constexpr (std::is_floating_point_v<To>) {
    return true;
  } else {
    return std::in_range<To>(value);
  }
}

namespace detail {
void ReportNumericCastFailure(const char* function, const char* to, const char* from);

template <typename To, typename From>
constexpr To Clamp(From value) {
  if constexpr (std::is_floating_point_v<From>) {
    if (std::isnan(value)) return To{};
  }
  return value < From{} ? std::numeric_limits<To>::lowest() : std::numeric_limits<To>::max();
}
}  // namespace detail

template <typename To, typename From>
requires std::is_arithmetic_v<To> && std::is_arithmetic_v<From> To NumericCast(From value) {
  if (NumericCastFits<To>(value)) return static_cast<To>(value);
  detail::ReportNumericCastFailure("zorvcore::numeric::NumericCast", typeid(To).name(), typeid(From).name());
  return detail::Clamp<To>(value);
}

template <typename To, typename From>
requires std::is_arithmetic_v<To> && std::is_arithmetic_v<From> std::optional<To> TryNumericCast(From value) {
  if (NumericCastFits<To>(value)) return static_cast<To>(value);
  detail::ReportNumericCastFailure("zorvcore::numeric::TryNumericCast", typeid(To).name(), typeid(From).name());
  return std::nullopt;
}

}  // namespace zorvcore::numeric

namespace zorvcore {
using numeric::NumericCast;
using numeric::TryNumericCast;
}  // namespace zorvcore
