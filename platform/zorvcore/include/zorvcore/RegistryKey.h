#pragma once
// The registry: a persistent tree of keys holding typed values, in two hives (the user's and the machine's),
// each an SQLite database in WAL mode shared by every process of the user.
//
// Key paths are "\"-separated; empty components (a leading, trailing or doubled "\") are ignored, so
// "Software\Morvex\App\" and "Software\Morvex\App" name the same key and "" names the hive's root. Key and value
// names are compared without regard to case; the case of a name's first creation is kept for enumeration.
//
// Durability: outside a ScDelayFlushingChangesToOS scope every change is committed to the disk before the call
// returns; inside one, the calling thread's changes are committed together when its outermost scope ends (or
// at ForceFlushChangesToOS). A committed change survives the death of the process (kill -9) and is seen by
// every other process. Two processes may write at the same time: a writer waits for the other's commit.
// Reads see committed changes; inside a ScRegistryReadTransaction scope they all see one committed state.
//
// A hive the process may not write (a read-only folder or mount, files of another user) is read all the same;
// every write to it fails with kResultRegistryStorage.
//
// Thread-safe: a RegistryKey is a handle (a hive and a path); its const operations may run on several threads
// at once. A thread that holds a scope while it waits for another thread's registry write makes that writer
// wait (at most about half a minute, then its write fails).

#include <cstdint>
#include <filesystem>
#include <functional>

#include <zorvcore/Errors.h>
#include <zorvcore/Strings.h>

namespace zorvcore {

enum class RegistryRootKey : std::uint32_t { kUser = 0, kMachine = 1 };

enum class RegistryValueType : std::uint32_t { kUInt32 = 1, kUInt64 = 2, kString = 3, kBoolean = 4 };

// Failures of the registry's operations.
constexpr Result kResultRegistryNotFound = MakeResult(0x80AB0001u);     // the key or value does not exist
constexpr Result kResultRegistryWrongType = MakeResult(0x80AB0002u);    // the value has another type
constexpr Result kResultRegistryNotOpen = MakeResult(0x80AB0003u);      // the handle is not open
constexpr Result kResultRegistryInvalidName = MakeResult(0x80AB0004u);  // an empty sub-key path, an unknown root
constexpr Result kResultRegistryStorage = MakeResult(0x80AB0005u);      // the hive file cannot be used

struct RegistryValueInfo {
  UTF8String mName;  // as first written
  RegistryValueType mType;
};

class RegistryKey {
 public:
  // Returns true to go on with the next entry.
  using SubKeyVisitor = std::function<bool(RegistryKey& subKey)>;
  using ValueVisitor = std::function<bool(const RegistryValueInfo& value)>;

  RegistryKey() = default;

  // Opens an existing key; kResultRegistryNotFound when it does not exist.
  Result Open(RegistryRootKey root, UTF8StringView keyPath);
  // Opens the key, making it and its missing parents first.
  Result Create(RegistryRootKey root, UTF8StringView keyPath);
  void Close() noexcept { mOpen = false; }
  bool IsOpen() const noexcept { return mOpen; }
  RegistryRootKey GetRootKey() const noexcept { return mRoot; }

  // The key's full path from the hive's root, components joined by "\" without a "\" at either end (empty
  // for the root); its last component is the key's own name.
  UTF8String GetParentKeyPath() const;

  // Reading a value that is missing gives kResultRegistryNotFound, one of another type
  // kResultRegistryWrongType; `value` is then left as it was. Writing replaces the value whatever its type.
  // Values of a key that was deleted after the handle opened it can be neither read nor written.
  Result GetUInt32Value(UTF8StringView name, std::uint32_t& value) const;
  Result SetUInt32Value(UTF8StringView name, std::uint32_t value) const;
  Result GetUInt64Value(UTF8StringView name, std::uint64_t& value) const;
  Result SetUInt64Value(UTF8StringView name, std::uint64_t value) const;
  Result GetStringValue(UTF8StringView name, UTF8String& value) const;
  Result SetStringValue(UTF8StringView name, UTF8StringView value) const;
  Result GetBooleanValue(UTF8StringView name, bool& value) const;
  Result SetBooleanValue(UTF8StringView name, bool value) const;
  Result GetValueType(UTF8StringView name, RegistryValueType& type) const;
  Result DeleteValue(UTF8StringView name) const;

  // Deletes the key at `subKeyPath` (relative to this key) with all its sub keys and values.
  Result DeleteSubKey(UTF8StringView subKeyPath) const;
  // Visits the direct sub keys, in the order of their folded names, until the visitor returns false.
  Result EnumerateSubKeys(const SubKeyVisitor& visit) const;
  // Visits the values, in the order of their folded names, until the visitor returns false.
  Result EnumerateValues(const ValueVisitor& visit) const;

  // The key of the running application: "Software\<company>\<short name>\" of the client identity
  // (zorvcore/ClientIdentity.h).
  static UTF8String GetApplicationKey();

 private:
  Result OpenKey(RegistryRootKey root, UTF8StringView keyPath, bool create);
  // One value of `type`: a number (u32, u64 as its bit pattern, bool as 0/1) or text.
  Result ReadValue(UTF8StringView name, RegistryValueType type, std::int64_t& number, UTF8String& text) const;
  Result WriteValue(UTF8StringView name, RegistryValueType type, std::int64_t number, UTF8StringView text) const;

  RegistryRootKey mRoot = RegistryRootKey::kUser;
  UTF8String mPath;        // components in the case the caller gave, joined by "\"
  UTF8String mFoldedPath;  // the same, case-folded: the key's identity
  bool mOpen = false;
};

// While a scope lives, the registry changes of the calling thread are held in one transaction per hive and
// committed together when the thread's outermost scope ends. Scopes nest. Other threads and processes see
// the changes once committed; a writer elsewhere waits for the commit.
class ScDelayFlushingChangesToOS {
 public:
  ScDelayFlushingChangesToOS();
  ~ScDelayFlushingChangesToOS();
  ScDelayFlushingChangesToOS(const ScDelayFlushingChangesToOS&) = delete;
  ScDelayFlushingChangesToOS& operator=(const ScDelayFlushingChangesToOS&) = delete;

  // Commits the calling thread's held changes now (its scopes go on, holding later changes). Changes made
  // outside scopes are committed already.
  static void ForceFlushChangesToOS();
};

// While a scope lives, the calling thread's reads of each hive see one committed state, taken at its first read
// of that hive, until the thread writes to that hive: the write ends the snapshot, and the reads after it see
// the state the write left (inside a ScDelayFlushingChangesToOS scope, that scope's transaction with its
// changes). What other threads and processes commit meanwhile is seen from the next snapshot on; they are not
// held up by the reader. Scopes nest: the outermost one ends the snapshot.
class ScRegistryReadTransaction {
 public:
  ScRegistryReadTransaction();
  ~ScRegistryReadTransaction();
  ScRegistryReadTransaction(const ScRegistryReadTransaction&) = delete;
  ScRegistryReadTransaction& operator=(const ScRegistryReadTransaction&) = delete;
};

namespace registry {

// The hive files. By default $XDG_STATE_HOME/zorvcore/registry/user.sqlite3 and machine.sqlite3 (with
// $HOME/.local/state for an unset XDG_STATE_HOME). A new file takes effect for operations that start
// afterwards; an empty path restores the default.
void SetHiveFile(RegistryRootKey root, const std::filesystem::path& file);
std::filesystem::path GetHiveFile(RegistryRootKey root);

}  // namespace registry
}  // namespace zorvcore
