/*
 * Converts script values to native integers, doubles and UTF-8 strings, and UTF-8 strings back to
 * script text. Integers and doubles may stand in for each other, but text is not parsed as a
 * number nor a number turned into text. A failed conversion returns false and leaves the outputs
 * untouched.
 */
#include "zorvscripting/ScriptValue.h"

#include <cmath>

#include "zorvscripting/ScriptText.h"

namespace zorvscripting {

const char* ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kVoid: return "nothing";
    case ValueKind::kBool: return "a boolean";
    case ValueKind::kInt32: return "a 32-bit integer";
    case ValueKind::kUInt32: return "an unsigned 32-bit integer";
    case ValueKind::kInt64: return "a 64-bit integer";
    case ValueKind::kUInt64: return "an unsigned 64-bit integer";
    case ValueKind::kFloat: return "a number";
    case ValueKind::kDouble: return "a number";
    case ValueKind::kWideString: return "a string";
    case ValueKind::kOptionalWideString: return "a string, null or undefined";
    case ValueKind::kUTF8String: return "a string";
  }
  return "value";
}

namespace detail {

// A signed minimum and an unsigned maximum let one function cover both signed and unsigned targets
// up to 64 bits. The result is written in both forms, and the caller reads the one that fits its
// type.
bool IntegerFromScript(const ScriptValue& value, std::int64_t minimum, std::uint64_t maximum, std::int64_t& out,
                       std::uint64_t& outUnsigned) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // The sign is tested before the cast because a negative value would wrap: -1 would become
    // 2^64-1 and exceed the maximum.
    if (*integer < minimum || (*integer >= 0 && static_cast<std::uint64_t>(*integer) > maximum)) return false;
    out = *integer;
    outUnsigned = static_cast<std::uint64_t>(*integer);
    return true;
  }
  const auto* number = std::get_if<double>(&value);
  // NaN, infinities and fractions are refused: 3.0 passes as 3, 3.5 does not.
  if (number == nullptr || !std::isfinite(*number) || std::trunc(*number) != *number) return false;
  // 2^63 and 2^64 are exact doubles: compare against them, never against a rounded maximum.
  if (*number < static_cast<double>(minimum) || *number >= 18446744073709551616.0) return false;
  if (*number >= 0) {
    const auto asUnsigned = static_cast<std::uint64_t>(*number);
    // Compared as integers to stay exact: with a maximum of 2^63-1 the double 2^63 is refused
    // here, although that maximum rounded to a double would equal it.
    if (asUnsigned > maximum) return false;
    outUnsigned = asUnsigned;
    out = static_cast<std::int64_t>(asUnsigned);
  } else {
    out = static_cast<std::int64_t>(*number);
    // Converting a negative double to an unsigned type is undefined, so zero is stored instead.
    outUnsigned = 0;
  }
  return true;
}

bool NumberFromScript(const ScriptValue& value, double& out) {
  if (const auto* number = std::get_if<double>(&value)) {
    out = *number;
    return true;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Integers beyond 2^53 in magnitude may be rounded here, and the call still succeeds.
    out = static_cast<double>(*integer);
    return true;
  }
  return false;
}

}  // namespace detail

bool ValueTraits<zorvcore::UTF8String>::FromScript(const ScriptValue& value, zorvcore::UTF8String& out) {
  const auto* text = std::get_if<zorvcore::UTF16String>(&value);
  if (text == nullptr) return false;
  out = zorvcore::UTF16to8(*text);
  return true;
}

ScriptValue ValueTraits<zorvcore::UTF8String>::ToScript(const zorvcore::UTF8String& value) {
  return text::DecodeEngineString(zorvcore::AsStringView(value));
}

}  // namespace zorvscripting
