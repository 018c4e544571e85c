/*
 * Looks up, stores and redacts values by key; Get returns a copy, while Find points into the map
 * and gives null for a missing key.
 */
#include <zorvcore/Dictionary.h>

namespace zorvcore::utility {

std::optional<DictionaryValue> Dictionary::Get(const ImmutableString& key) const {
  const auto it = mEntries.find(key);
  if (it == mEntries.end()) return std::nullopt;
  return it->second;
}

// The pointer refers to the stored value, so it must not be used after that entry is gone.
const DictionaryValue* Dictionary::Find(const ImmutableString& key) const {
  const auto it = mEntries.find(key);
  return it == mEntries.end() ? nullptr : &it->second;
}

DictionaryValue* Dictionary::Find(const ImmutableString& key) {
  const auto it = mEntries.find(key);
  return it == mEntries.end() ? nullptr : &it->second;
}

void Dictionary::Set(const ImmutableString& key, DictionaryValue value) { mEntries.insert_or_assign(key, std::move(value)); }

void Dictionary::Redact() {
  for (auto& [key, value] : mEntries) value.Redact();
}

}  // namespace zorvcore::utility
