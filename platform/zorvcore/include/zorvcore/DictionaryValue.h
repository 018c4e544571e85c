#pragma once
// DictionaryValue: one typed value of a Dictionary. Kinds: null, bool, signed and unsigned 64-bit integer,
// double, text (StringValue), Guid, pointer (an address, never followed), dictionary and array. Copies are deep.
//
// A value may carry redaction metadata: a note that the value is sensitive and must not leave the process in
// clear, with a text that describes it (for example "user e-mail"). Dictionary::Redact replaces the content of
// every such value by null and keeps the metadata, so a reader can tell what was there without seeing it.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <zorvcore/Guid.h>
#include <zorvcore/StringValue.h>
#include <zorvcore/Strings.h>

namespace zorvcore::utility {

class Dictionary;
class DictionaryValue;
using DictionaryArray = std::vector<DictionaryValue>;

enum class DictionaryValueKind { kNull, kBool, kInt64, kUInt64, kDouble, kString, kGuid, kPointer, kDictionary, kArray };

class DictionaryValue {
 public:
  DictionaryValue() noexcept;
  DictionaryValue(bool value);
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  DictionaryValue(T value) : DictionaryValue(Int64Tag{}, static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  DictionaryValue(T value) : DictionaryValue(UInt64Tag{}, static_cast<std::uint64_t>(value)) {}
  DictionaryValue(double value);
  DictionaryValue(const StringValue& value);
  DictionaryValue(const ImmutableString& value) : DictionaryValue(StringValue(value)) {}
  DictionaryValue(std::string_view value) : DictionaryValue(StringValue(value)) {}
  DictionaryValue(const char* value) : DictionaryValue(StringValue(value)) {}
  DictionaryValue(const std::string& value) : DictionaryValue(StringValue(value)) {}
  DictionaryValue(UTF8StringView value) : DictionaryValue(StringValue(value)) {}
  DictionaryValue(const UTF8String& value) : DictionaryValue(StringValue(value)) {}
  DictionaryValue(const Guid& value);
  DictionaryValue(const Dictionary& value);
  DictionaryValue(Dictionary&& value);
  DictionaryValue(DictionaryArray value);
  static DictionaryValue FromPointer(const void* address);
  // `value` marked as sensitive, described by `description`.
  static DictionaryValue MakeRedactable(DictionaryValue value, UTF8StringView description);

  DictionaryValue(const DictionaryValue& other);
  DictionaryValue& operator=(const DictionaryValue& other);
  DictionaryValue(DictionaryValue&& other) noexcept;
  DictionaryValue& operator=(DictionaryValue&& other) noexcept;
  ~DictionaryValue();

  DictionaryValueKind GetKind() const noexcept { return static_cast<DictionaryValueKind>(mContent.index()); }
  bool IsNull() const noexcept { return GetKind() == DictionaryValueKind::kNull; }

  // The content when the value is of that kind, else empty / nullptr. No conversion between kinds.
  std::optional<bool> GetBool() const;
  std::optional<std::int64_t> GetInt64() const;
  std::optional<std::uint64_t> GetUInt64() const;
  std::optional<double> GetDouble() const;
  const StringValue* GetString() const;
  std::optional<Guid> GetGuid() const;
  std::optional<const void*> GetPointer() const;
  const Dictionary* GetDictionary() const;
  Dictionary* GetMutableDictionary();
  const DictionaryArray* GetArray() const;
  DictionaryArray* GetMutableArray();

  // The value as text: "true"/"false"; integers in decimal; a double with 17 significant digits ("%1.*lg");
  // a text unchanged; a Guid in its text form; a pointer as a stream prints an address; null as the empty text;
  // a dictionary as "{key=value, ...}" and an array as "[value, ...]".
  UTF8String AsUTF8String() const;
  StringValue ToStringValue() const { return StringValue(AsUTF8String()); }

  void MarkForRedaction(UTF8StringView description);
  bool HasRedactionMetadata() const noexcept { return mRedaction != nullptr; }
  // The description given when the value was marked; empty when it carries no metadata.
  UTF8String InspectRedactionMetadata() const;
  // Replaces the content by null when the value carries redaction metadata; redacts nested values.
  void Redact();

  // Same kind and equal content (doubles by ==, so NaN never equals); redaction metadata is not compared.
  friend bool operator==(const DictionaryValue& a, const DictionaryValue& b);

 private:
  struct Int64Tag {};
  struct UInt64Tag {};
  DictionaryValue(Int64Tag, std::int64_t value);
  DictionaryValue(UInt64Tag, std::uint64_t value);

  // Alternatives in the order of DictionaryValueKind.
  using Content = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, StringValue, Guid,
                               const void*, std::unique_ptr<Dictionary>, std::unique_ptr<DictionaryArray>>;
  static Content CopyContent(const Content& content);

  Content mContent;
  std::shared_ptr<const UTF8String> mRedaction;
};

}  // namespace zorvcore::utility
