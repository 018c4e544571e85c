#pragma once
// Dictionary: a typed key/value tree. Keys are interned texts (ImmutableString); values are DictionaryValues,
// which may hold nested dictionaries and arrays. Copies are deep and independent. Iteration visits the keys in
// the byte order of their texts, so it is the same in every process. Not thread-safe: one owner at a time.

#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <zorvcore/DictionaryValue.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/StringValue.h>

namespace zorvcore::utility {

class Dictionary {
 public:
  struct KeyTextOrder {
    bool operator()(const ImmutableString& a, const ImmutableString& b) const noexcept {
      return a != b && a.AsStringView() < b.AsStringView();
    }
  };
  using Map = std::map<ImmutableString, DictionaryValue, KeyTextOrder>;
  using const_iterator = Map::const_iterator;
  using iterator = Map::iterator;

  // The key for a text.
  static ImmutableString MakeKey(std::string_view text) { return ImmutableString::Create(text); }
  static ImmutableString MakeKey(UTF8StringView text) { return ImmutableString::Create(text); }
  static ImmutableString MakeKey(const char* text) { return ImmutableString::Create(text); }

  bool Has(const ImmutableString& key) const { return mEntries.contains(key); }
  bool Has(std::string_view key) const { return Has(MakeKey(key)); }
  // A copy of the value under `key`, empty when absent.
  std::optional<DictionaryValue> Get(const ImmutableString& key) const;
  std::optional<DictionaryValue> Get(std::string_view key) const { return Get(MakeKey(key)); }
  // The value under `key` in place, nullptr when absent.
  const DictionaryValue* Find(const ImmutableString& key) const;
  DictionaryValue* Find(const ImmutableString& key);
  // Stores `value` under `key`, replacing any value the key held.
  void Set(const ImmutableString& key, DictionaryValue value);
  void Set(std::string_view key, DictionaryValue value) { Set(MakeKey(key), std::move(value)); }
  // Returns whether the key was present.
  bool Erase(const ImmutableString& key) { return mEntries.erase(key) > 0; }
  void Clear() noexcept { mEntries.clear(); }

  std::size_t Size() const noexcept { return mEntries.size(); }
  bool IsEmpty() const noexcept { return mEntries.empty(); }
  const_iterator begin() const noexcept { return mEntries.begin(); }
  const_iterator end() const noexcept { return mEntries.end(); }
  iterator begin() noexcept { return mEntries.begin(); }
  iterator end() noexcept { return mEntries.end(); }

  // Replaces the content of every value that carries redaction metadata by null, at any depth, keeping the
  // metadata (see DictionaryValue).
  void Redact();

  friend bool operator==(const Dictionary&, const Dictionary&) = default;

 private:
  Map mEntries;
};

}  // namespace zorvcore::utility
