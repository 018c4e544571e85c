#pragma once
// Values as script code sees them, and the typed conversions between them and the native parameter and
// result types of script members.
//
// ScriptValue is what crosses between a script (or the invoke-by-name API) and a member: undefined, null, a
// boolean, a number (integral numbers may travel as int64), a UTF-16 string, a script object, or a value no
// native type takes (a function, a plain script object). ParameterType<T> names one typed parameter of a
// member and PropertyType<T> a result or constant type; ValueTraits<T> converts. Conversions never coerce:
// a number is no string, a string no boolean; integers must be whole and in range.

#include <cstdint>
#include <limits>
#include <type_traits>
#include <optional>
#include <string>
#include <variant>

#include <zorvcore/RefCounted.h>
#include <zorvcore/Strings.h>

#include "zorvscripting/ScriptObject.h"

namespace zorvscripting {

using ScriptObjectPtr = zorvcore::utility::IntrusivePtr<ScriptObject>;

struct Undefined {
  friend bool operator==(Undefined, Undefined) { return true; }
};
// A script value that no native type takes: functions, arrays, plain script objects.
struct ForeignValue {
  friend bool operator==(ForeignValue, ForeignValue) { return true; }
};

using ScriptValue = std::variant<Undefined, std::nullptr_t, bool, std::int64_t, double, zorvcore::UTF16String,
                                 ScriptObjectPtr, ForeignValue>;

// The declared type of a parameter, result or constant, as introspection reports it.
enum class ValueKind {
  kVoid,
  kBool,
  kInt32,
  kUInt32,
  kInt64,
  kUInt64,
  kFloat,
  kDouble,
  kWideString,
  kOptionalWideString,
  kUTF8String,
};
// "a boolean", "a 32-bit integer", "a string", ... as argument errors name them.
const char* ValueKindName(ValueKind kind);

template <typename T>
struct ValueTraits;

namespace detail {
bool IntegerFromScript(const ScriptValue& value, std::int64_t minimum, std::uint64_t maximum, std::int64_t& out,
                       std::uint64_t& outUnsigned);
bool NumberFromScript(const ScriptValue& value, double& out);
}  // namespace detail

template <>
struct ValueTraits<bool> {
  static constexpr ValueKind kKind = ValueKind::kBool;
  static bool FromScript(const ScriptValue& value, bool& out) {
    if (const bool* b = std::get_if<bool>(&value)) {
      out = *b;
      return true;
    }
    return false;
  }
  static ScriptValue ToScript(bool value) { return value; }
};

template <typename T, ValueKind Kind>
struct IntegerTraits {
  static constexpr ValueKind kKind = Kind;
  static bool FromScript(const ScriptValue& value, T& out) {
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    if (!detail::IntegerFromScript(value, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                   static_cast<std::uint64_t>(std::numeric_limits<T>::max()), signedValue,
                                   unsignedValue)) {
      return false;
    }
    out = std::is_signed_v<T> ? static_cast<T>(signedValue) : static_cast<T>(unsignedValue);
    return true;
  }
  static ScriptValue ToScript(T value) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<double>(value);
      }
    }
    return static_cast<std::int64_t>(value);
  }
};
template <>
struct ValueTraits<std::int32_t> : IntegerTraits<std::int32_t, ValueKind::kInt32> {};
template <>
struct ValueTraits<std::uint32_t> : IntegerTraits<std::uint32_t, ValueKind::kUInt32> {};
template <>
struct ValueTraits<std::int64_t> : IntegerTraits<std::int64_t, ValueKind::kInt64> {};
template <>
struct ValueTraits<std::uint64_t> : IntegerTraits<std::uint64_t, ValueKind::kUInt64> {};

template <typename T, ValueKind Kind>
struct FloatingTraits {
  static constexpr ValueKind kKind = Kind;
  static bool FromScript(const ScriptValue& value, T& out) {
    double number = 0;
    if (!detail::NumberFromScript(value, number)) return false;
    out = static_cast<T>(number);
    return true;
  }
  static ScriptValue ToScript(T value) { return static_cast<double>(value); }
};
template <>
struct ValueTraits<float> : FloatingTraits<float, ValueKind::kFloat> {};
template <>
struct ValueTraits<double> : FloatingTraits<double, ValueKind::kDouble> {};

template <>
struct ValueTraits<zorvcore::UTF16String> {
  static constexpr ValueKind kKind = ValueKind::kWideString;
  static bool FromScript(const ScriptValue& value, zorvcore::UTF16String& out) {
    if (const auto* text = std::get_if<zorvcore::UTF16String>(&value)) {
      out = *text;
      return true;
    }
    return false;
  }
  static ScriptValue ToScript(const zorvcore::UTF16String& value) { return value; }
};

// Absent, undefined and null are all "no text".
template <>
struct ValueTraits<std::optional<zorvcore::UTF16String>> {
  static constexpr ValueKind kKind = ValueKind::kOptionalWideString;
  static bool FromScript(const ScriptValue& value, std::optional<zorvcore::UTF16String>& out) {
    if (std::holds_alternative<Undefined>(value) || std::holds_alternative<std::nullptr_t>(value)) {
      out.reset();
      return true;
    }
    if (const auto* text = std::get_if<zorvcore::UTF16String>(&value)) {
      out = *text;
      return true;
    }
    return false;
  }
  static ScriptValue ToScript(const std::optional<zorvcore::UTF16String>& value) {
    if (!value) return nullptr;
    return *value;
  }
};

// UTF-8 on the native side; lone surrogates of the script text become U+FFFD.
template <>
struct ValueTraits<zorvcore::UTF8String> {
  static constexpr ValueKind kKind = ValueKind::kUTF8String;
  static bool FromScript(const ScriptValue& value, zorvcore::UTF8String& out);
  static ScriptValue ToScript(const zorvcore::UTF8String& value);
};

// One named, typed parameter of a member. The name is what argument errors and introspection show; it may
// be empty.
template <typename T>
struct ParameterType {
  using Type = T;
  explicit ParameterType(std::string parameterName = {}) : name(std::move(parameterName)) {}
  std::string name;
};

// The type of a result or a constant.
template <typename T>
struct PropertyType {
  using Type = T;
};

}  // namespace zorvscripting
