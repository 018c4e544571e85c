// Building and inspecting JSON trees.

#include <zorvcore/Json.h>

namespace zorvcore::serialization {

namespace {

// Tries the source types in order and stops at the first match. std::any_cast matches the exact
// type only, so each accepted type must be listed; an int 5 becomes a std::int64_t 5.
template <typename Target, typename... Sources>
bool ConvertNumber(const std::any& value, std::any& out) {
  return ((std::any_cast<Sources>(&value) ? (out = static_cast<Target>(*std::any_cast<Sources>(&value)), true)
                                          : false) ||
          ...);
}

template <typename... Sources>
bool ConvertText(const std::any& value, std::any& out) {
  return ((std::any_cast<Sources>(&value) ? (out = JSONKey(*std::any_cast<Sources>(&value)).Text(), true) : false) ||
          ...);
}

// A C string pointer: null is JSON null.
template <typename Char>
bool ConvertCString(const std::any& value, std::any& out) {
  // std::any tells const Char* from Char*, so both are looked up.
  const Char* const* text = std::any_cast<const Char*>(&value);
  Char* const* mutableText = std::any_cast<Char*>(&value);
  if (!text && !mutableText) return false;
  const Char* pointer = text ? *text : *mutableText;
  out = pointer ? std::any(JSONKey(pointer).Text()) : std::any(grammar::null{});
  return true;
}

// The shared node a value is stored in: a std::shared_ptr<std::any> is shared as it is.
std::shared_ptr<std::any> MakeNode(std::any value) {
  // A non-empty node is shared, not copied or normalized: a later change to it shows in each tree
  // that holds it. An empty pointer falls through and becomes a null node.
  if (const auto* shared = std::any_cast<std::shared_ptr<std::any>>(&value); shared && *shared) return *shared;
  return std::make_shared<std::any>(NormalizeJSONValue(std::move(value)));
}

const grammar::object* ObjectIn(const std::any& value) { return std::any_cast<grammar::object>(&value); }

// An empty std::any turns into an empty container on first use. Any other type makes the cast
// throw std::bad_any_cast.
template <typename Container>
Container& ContainerIn(std::any& value) {
  if (!value.has_value()) value = Container{};
  return std::any_cast<Container&>(value);
}

}  // namespace

// Reduces the many C++ types a caller may pass to the few that the tree uses. Pointers to nodes
// are followed to the end and the value is copied out. A char counts as a number, so 'A' gives 65.
std::any NormalizeJSONValue(std::any value) {
  std::any out;
  if (const auto* shared = std::any_cast<std::shared_ptr<std::any>>(&value)) {
    return *shared ? NormalizeJSONValue(**shared) : std::any(grammar::null{});
  }
  if (std::any_cast<std::nullptr_t>(&value)) return grammar::null{};
  if (ConvertNumber<std::int64_t, char, signed char, short, int, long, long long>(value, out) ||
      ConvertNumber<std::uint64_t, unsigned char, unsigned short, unsigned int, unsigned long, unsigned long long>(
          value, out) ||
      ConvertNumber<double, float, long double>(value, out) ||
      ConvertText<std::string, std::string_view, UTF8StringView, UTF16String, std::u16string_view, ImmutableString>(
          value, out) ||
      ConvertCString<char>(value, out) || ConvertCString<UTF8Char>(value, out) ||
      ConvertCString<char16_t>(value, out)) {
    return out;
  }
  // Types not listed above, bool and containers among them, come back unchanged, and the elements
  // of a container are not visited. JSONWriter relies on the unchanged type to detect unsupported
  // values.
  return value;
}

std::any MakeJSONObject() { return grammar::object{}; }

std::any MakeJSONArray() { return grammar::array{}; }

bool IsJSONObject(const std::any& value) { return value.type() == typeid(grammar::object); }

bool IsJSONArray(const std::any& value) { return value.type() == typeid(grammar::array); }

// A std::any without a value counts as null too.
bool IsJSONNull(const std::any& value) { return !value.has_value() || value.type() == typeid(grammar::null); }

// With keepExisting, adding "a" to {"a":1} returns false and leaves the 1. Without it the member
// is replaced and the result is true, whether or not the name was there.
bool AddToObject(std::any& object, const JSONKey& key, std::any value, bool keepExisting) {
  auto& members = ContainerIn<grammar::object>(object);
  if (keepExisting) return members.try_emplace(key.Text(), MakeNode(std::move(value))).second;
  members.insert_or_assign(key.Text(), MakeNode(std::move(value)));
  return true;
}

void AppendToArray(std::any& array, std::any value) {
  ContainerIn<grammar::array>(array).push_back(MakeNode(std::move(value)));
}

// A missing name gives an empty pointer, but a value that is not an object throws
// std::bad_any_cast. The result is the tree's own node, so writing through it changes the tree.
std::shared_ptr<std::any> GetVariantInObject(const std::any& object, const JSONKey& key) {
  const auto& members = std::any_cast<const grammar::object&>(object);
  const auto found = members.find(key.Text());
  return found == members.end() ? nullptr : found->second;
}

std::shared_ptr<std::any> GetVariantInObject(const std::shared_ptr<std::any>& object, const JSONKey& key) {
  // An empty pointer fails in the same way as a value that is not an object.
  if (!object) throw std::bad_any_cast();
  return GetVariantInObject(*object, key);
}

// Unlike GetVariantInObject, this answers false for a value that is not an object. With
// nonNullOnly, a member that is null or has an empty node pointer counts as absent.
bool ObjectHasProperty(const std::any& object, const JSONKey& key, bool nonNullOnly) {
  const grammar::object* members = ObjectIn(object);
  if (!members) return false;
  const auto found = members->find(key.Text());
  if (found == members->end()) return false;
  return !nonNullOnly || (found->second && !IsJSONNull(*found->second));
}

bool ObjectHasProperty(const std::shared_ptr<std::any>& object, const JSONKey& key, bool nonNullOnly) {
  return object && ObjectHasProperty(*object, key, nonNullOnly);
}

}  // namespace zorvcore::serialization
