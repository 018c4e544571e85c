#pragma once
// Anonymous script values that are not instances of a defined class: AnonObject (a plain object of named
// values; as a parameter, the "property list" a script passes as `{start: 0, end: 4}`) and ScriptList (an
// array). Both are made by native code for one result, or by the engine for one argument; neither is meant to
// be shared between threads while it changes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

class AnonObject : public ScriptObject {
 public:
  AnonObject() : ScriptObject("Object") {}

  void SetProperty(const std::string& key, ScriptValue value) { mProperties[key] = std::move(value); }
  // The property, or undefined.
  ScriptValue GetProperty(std::string_view key) const;
  // Reads a 32-bit integer property: false when the key is absent (`out` unchanged); a present value that
  // is no whole number in range reads as 0.
  bool GetIntegerProperty(std::string_view key, std::int32_t& out) const;
  const std::map<std::string, ScriptValue, std::less<>>& Properties() const { return mProperties; }

 private:
  std::map<std::string, ScriptValue, std::less<>> mProperties;
};

class ScriptList : public ScriptObject {
 public:
  ScriptList() : ScriptObject("Array") {}
  explicit ScriptList(std::vector<ScriptValue> items) : ScriptObject("Array"), mItems(std::move(items)) {}

  const std::vector<ScriptValue>& Items() const { return mItems; }

 private:
  std::vector<ScriptValue> mItems;
};

using AnonObjectPtr = zorvcore::utility::IntrusivePtr<AnonObject>;
using ScriptListPtr = zorvcore::utility::IntrusivePtr<ScriptList>;

// A new empty anonymous object.
AnonObjectPtr MakeAnonObject();

// The property type of a list of anonymous objects.
struct AnonObjectListPropertyType {
  // The list as one script value (a ScriptList); empty entries are left out.
  static ScriptValue Validate(const std::vector<AnonObjectPtr>& objects);
};

// A property list parameter: an anonymous object; null and undefined are refused.
template <>
struct ValueTraits<AnonObjectPtr> {
  static constexpr ValueKind kKind = ValueKind::kPropertyList;
  static bool FromScript(const ScriptValue& value, AnonObjectPtr& out);
  static ScriptValue ToScript(const AnonObjectPtr& value);
};

// A list of strings as a result.
template <>
struct ValueTraits<std::vector<zorvcore::UTF8String>> {
  static constexpr ValueKind kKind = ValueKind::kList;
  static bool FromScript(const ScriptValue& value, std::vector<zorvcore::UTF8String>& out);
  static ScriptValue ToScript(const std::vector<zorvcore::UTF8String>& value);
};

}  // namespace zorvscripting
