#pragma once
// The debug database: process-wide developer switches, text entries looked up by key.
//
// The host loads it from a settings file and from its command line; tests set entries directly (ScDebugEntry).
// Settings file: UTF-8 text, one "key=value" per line. Blanks around the key and the value are dropped, a
// line whose first non-blank character is '#' and an empty line are skipped, the first '=' separates key and
// value (the value may contain more). Command-line arguments take the same "key=value" form.
// A boolean switch is on only when its entry reads exactly "true".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvcore::debug {

class DebugDatabase {
 public:
  // The process-wide database (never destroyed: threads running as the process ends still read it). Thread-safe.
  static DebugDatabase& Instance();

  // The text stored under `key`; empty (or `defaultValue`) when there is none.
  std::string GetEntry(std::string_view key) const;
  std::string GetEntry(std::string_view key, std::string_view defaultValue) const;
  std::optional<std::string> FindEntry(std::string_view key) const;
  bool HasEntry(std::string_view key) const;
  // True only when the entry reads exactly "true".
  bool GetSwitch(std::string_view key) const;

  // Stores `value` under `key`; an empty key is refused (returns false).
  bool SetEntry(std::string_view key, std::string_view value);
  void RemoveEntry(std::string_view key);
  std::map<std::string, std::string, std::less<>> Entries() const;

  // Reads a settings file (format above) and stores its entries. Lines that are not "key=value" are skipped
  // and listed in `errors` ("line 3: expected key=value"). Returns false when the file cannot be read, is
  // larger than 1 MiB, or has a malformed line; the good lines are stored in every case but the first two.
  bool LoadFromFile(const std::filesystem::path& path, std::vector<std::string>* errors = nullptr);
  // Stores every argument of the form "key=value"; returns the other arguments in their order.
  std::vector<std::string> LoadFromArguments(const std::vector<std::string>& arguments);

  // Moves on every change of any entry.
  std::uint64_t ChangeCount() const { return mChangeCount.load(std::memory_order_acquire); }

 private:
  DebugDatabase() = default;
  // Parses one line; false when it is malformed. Skipped lines (blank, comment) are not malformed.
  bool LoadLine(std::string_view line);

  mutable std::mutex mMutex;
  std::map<std::string, std::string, std::less<>> mEntries;
  std::atomic<std::uint64_t> mChangeCount{0};
};

// Sets (or, with no value, removes) one entry for a scope and restores the former state afterwards.
class ScDebugEntry {
 public:
  ScDebugEntry(std::string_view key, std::optional<std::string_view> value);
  ~ScDebugEntry();
  ScDebugEntry(const ScDebugEntry&) = delete;
  ScDebugEntry& operator=(const ScDebugEntry&) = delete;

 private:
  std::string mKey;
  std::optional<std::string> mFormer;
};

}  // namespace zorvcore::debug
