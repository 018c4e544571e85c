#pragma once
// Conversions between C++ values and JSON trees (JSONConvert<T>), typed member reading
// (ExtractPropertyFromObject) and whole-text reading and writing (Serializer<T>).
//
// Reading rules shared by every conversion:
// - integers accept a JSON integer (signed or unsigned 64-bit) and keep its low bits; a double is a wrong kind;
// - floating-point numbers accept a JSON integer of either kind or a double;
// - bool accepts a JSON boolean or the text "true" or "false" (exact case);
// - texts accept a JSON string; a value of any other kind reads as empty text, without error;
// - vectors need a JSON array, maps a JSON object or an array of [key, value] arrays (the first key stays);
// - any other wrong kind throws std::bad_any_cast.

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <zorvcore/Json.h>
#include <zorvcore/TypeName.h>

namespace zorvcore::serialization {

// Converts one C++ type to and from a JSON value:
//   static std::any ToJSON(const T& value);
//   static T FromJSON(const std::any& json);   // std::bad_any_cast for a value of the wrong kind
// Records specialise it (`template <> struct JSONConvert<MyRecord> { ... };`); the platform provides it for
// bool, integers, enumerations, float and double, the string types and ImmutableString, std::any,
// grammar::object and grammar::array, std::vector and std::map with string keys.
template <typename T, typename Enable = void>
struct JSONConvert;

// Name of the member that wraps a whole serialized value: {"SerializerWrappedObject": value}.
inline constexpr const char* kSerializerWrappedObjectKey = "SerializerWrappedObject";

namespace detail {
// The assertion for a required member that is missing or null: "Unable to find key: " and the key.
void ReportMissingKey(const UTF8String& key);
// Asserts (condition "v", message the type name) and throws JSONNotWellFormed.
[[noreturn]] void ReportNotWellFormed(const UTF8String& typeName);
// The assertion for a map element that is not an array; the caller then throws std::bad_any_cast.
void ReportMapElementNotArray();
// The value a wrapped serialization points at, else `json` itself.
const std::any& UnwrapSerializedValue(const std::any& json);
// The value an element pointer holds; an empty pointer reads as null.
const std::any& ElementValue(const std::shared_ptr<std::any>& element);
}  // namespace detail

// The runtime error of Serializer<T>::FromUTF8String for text that is not JSON.
class JSONNotWellFormed : public std::runtime_error {
 public:
  JSONNotWellFormed() : std::runtime_error("JSON not well-formed") {}
};

template <>
struct JSONConvert<bool> {
  static std::any ToJSON(bool value) { return value; }
  static bool FromJSON(const std::any& json) {
    if (const bool* flag = std::any_cast<bool>(&json)) return *flag;
    if (const UTF8String* text = std::any_cast<UTF8String>(&json)) {
      if (*text == UTF8StringView(reinterpret_cast<const UTF8Char*>("true"))) return true;
      if (*text == UTF8StringView(reinterpret_cast<const UTF8Char*>("false"))) return false;
    }
    throw std::bad_any_cast();
  }
};

template <typename T>
struct JSONConvert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::any ToJSON(T value) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<std::int64_t>(value);
    } else {
      return static_cast<std::uint64_t>(value);
    }
  }
  static T FromJSON(const std::any& json) {
    if (const std::int64_t* number = std::any_cast<std::int64_t>(&json)) return static_cast<T>(*number);
    if (const std::uint64_t* number = std::any_cast<std::uint64_t>(&json)) return static_cast<T>(*number);
    throw std::bad_any_cast();
  }
};

template <typename T>
struct JSONConvert<T, std::enable_if_t<std::is_enum_v<T>>> {
  using Underlying = std::underlying_type_t<T>;
  static std::any ToJSON(T value) { return JSONConvert<Underlying>::ToJSON(static_cast<Underlying>(value)); }
  static T FromJSON(const std::any& json) { return static_cast<T>(JSONConvert<Underlying>::FromJSON(json)); }
};

template <typename T>
struct JSONConvert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::any ToJSON(T value) { return static_cast<double>(value); }
  static T FromJSON(const std::any& json) {
    if (const double* number = std::any_cast<double>(&json)) return static_cast<T>(*number);
    if (const std::int64_t* number = std::any_cast<std::int64_t>(&json)) return static_cast<T>(*number);
    if (const std::uint64_t* number = std::any_cast<std::uint64_t>(&json)) return static_cast<T>(*number);
    throw std::bad_any_cast();
  }
};

template <>
struct JSONConvert<UTF8String> {
  static std::any ToJSON(const UTF8String& value) { return value; }
  static UTF8String FromJSON(const std::any& json) {
    const UTF8String* text = std::any_cast<UTF8String>(&json);
    return text ? *text : UTF8String();
  }
};

template <>
struct JSONConvert<StdString> {
  static std::any ToJSON(const StdString& value) { return Std8ToUTF8String(value); }
  static StdString FromJSON(const std::any& json) {
    return UTF8ToStd8String(JSONConvert<UTF8String>::FromJSON(json));
  }
};

template <>
struct JSONConvert<UTF16String> {
  static std::any ToJSON(const UTF16String& value) { return UTF16to8(value); }
  static UTF16String FromJSON(const std::any& json) { return UTF8to16(JSONConvert<UTF8String>::FromJSON(json)); }
};

template <>
struct JSONConvert<ImmutableString> {
  static std::any ToJSON(const ImmutableString& value) { return value.ToUTF8String(); }
  static ImmutableString FromJSON(const std::any& json) {
    return ImmutableString::Create(JSONConvert<UTF8String>::FromJSON(json));
  }
};

template <>
struct JSONConvert<std::any> {
  static std::any ToJSON(const std::any& value) { return NormalizeJSONValue(value); }
  static std::any FromJSON(const std::any& json) { return json; }
};

template <>
struct JSONConvert<grammar::object> {
  static std::any ToJSON(const grammar::object& value) { return value; }
  static grammar::object FromJSON(const std::any& json) { return std::any_cast<const grammar::object&>(json); }
};

template <>
struct JSONConvert<grammar::array> {
  static std::any ToJSON(const grammar::array& value) { return value; }
  static grammar::array FromJSON(const std::any& json) { return std::any_cast<const grammar::array&>(json); }
};

template <typename T, typename Allocator>
struct JSONConvert<std::vector<T, Allocator>> {
  static std::any ToJSON(const std::vector<T, Allocator>& values) {
    grammar::array array;
    array.reserve(values.size());
    for (const auto& value : values) array.push_back(std::make_shared<std::any>(JSONConvert<T>::ToJSON(value)));
    return array;
  }
  static std::vector<T, Allocator> FromJSON(const std::any& json) {
    const auto& array = std::any_cast<const grammar::array&>(json);
    std::vector<T, Allocator> values;
    values.reserve(array.size());
    for (const auto& element : array) values.push_back(JSONConvert<T>::FromJSON(detail::ElementValue(element)));
    return values;
  }
};

// Maps keyed by a string type. Written as an object; read from an object or from an array of arrays whose
// first two items are the key and the value.
template <typename Key, typename T, typename Compare, typename Allocator>
struct JSONConvert<std::map<Key, T, Compare, Allocator>> {
  using Map = std::map<Key, T, Compare, Allocator>;
  static_assert(std::is_constructible_v<JSONKey, const Key&>, "JSON maps need string keys");

  static std::any ToJSON(const Map& values) {
    grammar::object object;
    for (const auto& [key, value] : values) {
      object.insert_or_assign(JSONKey(key).Text(), std::make_shared<std::any>(JSONConvert<T>::ToJSON(value)));
    }
    return object;
  }
  static Map FromJSON(const std::any& json) {
    Map values;
    if (const auto* object = std::any_cast<grammar::object>(&json)) {
      for (const auto& [name, value] : *object) {
        values.emplace(JSONConvert<Key>::FromJSON(std::any(name)),
                       JSONConvert<T>::FromJSON(detail::ElementValue(value)));
      }
      return values;
    }
    for (const auto& element : std::any_cast<const grammar::array&>(json)) {
      const auto* pair = std::any_cast<grammar::array>(&detail::ElementValue(element));
      if (!pair) {
        detail::ReportMapElementNotArray();
        throw std::bad_any_cast();
      }
      if (pair->size() < 2) throw std::bad_any_cast();
      Key key = JSONConvert<Key>::FromJSON(detail::ElementValue((*pair)[0]));
      if (values.find(key) == values.end()) {
        values.emplace(std::move(key), JSONConvert<T>::FromJSON(detail::ElementValue((*pair)[1])));
      }
    }
    return values;
  }
};

// Reads a member into `out`. A member that is missing or null is reported as the assertion
// "Unable to find key: " followed by the key, leaves `out` as it was and gives false. A member of the wrong
// kind throws std::bad_any_cast (see the reading rules above), as does an `object` that is not an object.
template <typename T>
bool ExtractPropertyFromObject(const std::any& object, const JSONKey& key, T& out) {
  const std::shared_ptr<std::any> v = GetVariantInObject(object, key);
  if (!v || IsJSONNull(*v)) {
    detail::ReportMissingKey(key.Text());
    return false;
  }
  out = JSONConvert<T>::FromJSON(*v);
  return true;
}

template <typename T>
bool ExtractPropertyFromObject(const std::shared_ptr<std::any>& object, const JSONKey& key, T& out) {
  if (!object) throw std::bad_any_cast();
  return ExtractPropertyFromObject(*object, key, out);
}

// Whole values to and from JSON text, through JSONConvert<T>. Reading honours the wrapping convention: when
// the top-level value is an object with a non-null member "SerializerWrappedObject", that member is read in
// place of the whole value.
template <typename T>
struct Serializer {
  static std::any ToJSON(const T& value) { return JSONConvert<T>::ToJSON(value); }
  static T FromJSON(const std::any& json) { return JSONConvert<T>::FromJSON(detail::UnwrapSerializedValue(json)); }

  static UTF8String ToUTF8String(const T& value, bool pretty = false) {
    return GetJSONUTF8String(ToJSON(value), pretty);
  }
  // Text that is not JSON is reported as an assertion naming T and raises JSONNotWellFormed
  // ("JSON not well-formed"). A terminating NUL counted in `length` is fine.
  static T FromUTF8String(const UTF8Char* text, std::size_t length) {
    const std::shared_ptr<std::any> v = JSONParse(text, length);
    if (!v) detail::ReportNotWellFormed(debug::GetTypeName<T>());
    return FromJSON(*v);
  }
  static T FromUTF8String(UTF8StringView text) { return FromUTF8String(text.data(), text.size()); }
};

}  // namespace zorvcore::serialization
