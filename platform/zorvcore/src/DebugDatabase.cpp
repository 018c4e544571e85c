/*
 * Keeps one process-wide table of debug settings, text keys to text values, behind a mutex.
 * Lookups of one key go through FindEntry, which copies the value out under the lock, so callers
 * hold no reference into the table. Lines from a settings file or the command line are split by
 * LoadLine and stored through SetEntry, which also advances a change counter. ScDebugEntry
 * overrides one entry for its own lifetime and then puts the former state back.
 */
#include <zorvcore/DebugDatabase.h>

#include "KeyValueText.h"

namespace zorvcore::debug {
namespace {
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
}

DebugDatabase& DebugDatabase::Instance() {
  // Never destroyed: threads still running while the process ends read their settings from it.
  static DebugDatabase* const sInstance = new DebugDatabase();
  return *sInstance;
}

std::string DebugDatabase::GetEntry(std::string_view key) const { return GetEntry(key, {}); }

std::string DebugDatabase::GetEntry(std::string_view key, std::string_view defaultValue) const {
  std::optional<std::string> entry = FindEntry(key);
  return entry ? std::move(*entry) : std::string(defaultValue);
}

std::optional<std::string> DebugDatabase::FindEntry(std::string_view key) const {
  std::lock_guard lock(mMutex);
  const auto found = mEntries.find(key);
  if (found == mEntries.end()) return std::nullopt;
  return found->second;
}

bool DebugDatabase::HasEntry(std::string_view key) const { return FindEntry(key).has_value(); }

// The match is exact: "1", "TRUE" and a missing key all read as false.
bool DebugDatabase::GetSwitch(std::string_view key) const { return GetEntry(key, "false") == "true"; }

bool DebugDatabase::SetEntry(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  {
    std::lock_guard lock(mMutex);
    mEntries.insert_or_assign(std::string(key), std::string(value));
  }
  // Counted after the map is updated, so a thread that sees the new count also finds this write or
  // a later one. Storing an equal value counts too.
  mChangeCount.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void DebugDatabase::RemoveEntry(std::string_view key) {
  {
    std::lock_guard lock(mMutex);
    const auto found = mEntries.find(key);
    // Removing an absent key changes nothing, so the count stays as it was.
    if (found == mEntries.end()) return;
    mEntries.erase(found);
  }
  mChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

std::map<std::string, std::string, std::less<>> DebugDatabase::Entries() const {
  std::lock_guard lock(mMutex);
  return mEntries;
}

bool DebugDatabase::LoadLine(std::string_view line) {
  const auto keyValue = detail::SplitKeyValue(line);
  return keyValue && SetEntry(keyValue->first, keyValue->second);
}

bool DebugDatabase::LoadFromFile(const std::filesystem::path& path, std::vector<std::string>* errors) {
  return detail::LoadKeyValueFile(
      path, kMaxSettingsFileBytes, [this](std::string_view line) { return LoadLine(line); }, errors);
}

std::vector<std::string> DebugDatabase::LoadFromArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> others;
  for (const std::string& argument : arguments) {
    // When two arguments set the same key, the later one wins.
    if (!LoadLine(argument)) others.push_back(argument);
  }
  return others;
}

ScDebugEntry::ScDebugEntry(std::string_view key, std::optional<std::string_view> value)
    : mKey(key), mFormer(DebugDatabase::Instance().FindEntry(key)) {
  if (value) {
    DebugDatabase::Instance().SetEntry(mKey, *value);
  } else {
    DebugDatabase::Instance().RemoveEntry(mKey);
  }
}

// Overrides of one key must end in reverse order. With "1" stored, an outer override "2" and an
// inner "3", the inner restores "2" and then the outer "1".
ScDebugEntry::~ScDebugEntry() {
  if (mFormer) {
    DebugDatabase::Instance().SetEntry(mKey, *mFormer);
  } else {
    DebugDatabase::Instance().RemoveEntry(mKey);
  }
}

}  // namespace zorvcore::debug
