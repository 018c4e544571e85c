/*
 * Carries property bags and lists between native code and script values. Reading a property looks
 * it up by key, and the ValueTraits conversions check the wrapped object's dynamic type before
 * they hand it on. A conversion from script reports a mismatch by returning false.
 */
#include "zorvscripting/AnonObject.h"

namespace zorvscripting {

ScriptValue AnonObject::GetProperty(std::string_view key) const {
  const auto found = mProperties.find(key);
  return found == mProperties.end() ? ScriptValue(Undefined{}) : found->second;
}

bool AnonObject::GetIntegerProperty(std::string_view key, std::int32_t& out) const {
  const auto found = mProperties.find(key);
  if (found == mProperties.end()) return false;
  // A property that exists but does not convert to an integer gives true with 0, so the return
  // value tells presence, not type.
  if (!ValueTraits<std::int32_t>::FromScript(found->second, out)) out = 0;
  return true;
}

AnonObjectPtr MakeAnonObject() { return AnonObjectPtr(new AnonObject()); }

ScriptValue AnonObjectListPropertyType::Validate(const std::vector<AnonObjectPtr>& objects) {
  std::vector<ScriptValue> items;
  items.reserve(objects.size());
  for (const AnonObjectPtr& object : objects) {
    // Null pointers are left out, so the list can be shorter than the input: three objects with
    // one null give two items.
    if (object) items.emplace_back(ScriptObjectPtr(object));
  }
  return ScriptObjectPtr(new ScriptList(std::move(items)));
}

bool ValueTraits<AnonObjectPtr>::FromScript(const ScriptValue& value, AnonObjectPtr& out) {
  const auto* object = std::get_if<ScriptObjectPtr>(&value);
  if (object == nullptr || !*object) return false;
  auto* anonymous = dynamic_cast<AnonObject*>(object->get());
  if (anonymous == nullptr) return false;
  out = AnonObjectPtr(anonymous);
  return true;
}

ScriptValue ValueTraits<AnonObjectPtr>::ToScript(const AnonObjectPtr& value) {
  if (!value) return nullptr;
  return ScriptObjectPtr(value);
}

bool ValueTraits<std::vector<zorvcore::UTF8String>>::FromScript(const ScriptValue& value,
                                                                std::vector<zorvcore::UTF8String>& out) {
  const auto* object = std::get_if<ScriptObjectPtr>(&value);
  const auto* list = object != nullptr ? dynamic_cast<const ScriptList*>(object->get()) : nullptr;
  if (list == nullptr) return false;
  // The texts gather in a local vector first: one item that does not convert makes the whole
  // conversion fail, and out keeps its old content.
  std::vector<zorvcore::UTF8String> texts;
  for (const ScriptValue& item : list->Items()) {
    zorvcore::UTF8String text;
    if (!ValueTraits<zorvcore::UTF8String>::FromScript(item, text)) return false;
    texts.push_back(std::move(text));
  }
  out = std::move(texts);
  return true;
}

ScriptValue ValueTraits<std::vector<zorvcore::UTF8String>>::ToScript(const std::vector<zorvcore::UTF8String>& value) {
  std::vector<ScriptValue> items;
  items.reserve(value.size());
  for (const auto& text : value) items.push_back(ValueTraits<zorvcore::UTF8String>::ToScript(text));
  return ScriptObjectPtr(new ScriptList(std::move(items)));
}

}  // namespace zorvscripting
