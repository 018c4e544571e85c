/*
 * Keeps typed, named values in a tree of keys, stored as rows of two SQL tables, keys and
 * key_values. A key object holds no connection, just its root, its path as spelled and the
 * case-folded path that lookups compare. Open or Create has to succeed first; after that each
 * operation wraps its SQL in a lambda for RunForResult, or for RunOnExistingKey when the key
 * itself must be present. Those two borrow a connection through RunOnHive and turn exceptions into
 * result codes.
 */
#include <zorvcore/RegistryKey.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zorvcore/ClientIdentity.h>

#include "RegistryHive.h"

namespace zorvcore {
namespace {

using registry::detail::Connection;
using registry::detail::RunOnHive;
using registry::detail::Statement;
using registry::detail::StorageError;

constexpr char kSeparator = '\\';

// Lookups compare folded names, so "Width" and "WIDTH" mean the same row; the spelling to show is
// stored apart, in the name columns.
std::string Fold(std::string_view name) { return UTF8ToStd8String(string::ToLowerCase(AsUTF8View(name))); }

// The non-empty components of a "\"-separated path.
std::vector<std::string_view> SplitPath(UTF8StringView path) {
  // The views point into the caller's path and are valid only as long as its storage. Leading,
  // doubled and trailing separators leave no trace: `\App\\View\` gives "App" and "View".
  std::vector<std::string_view> components;
  std::string_view rest = AsStringView(path);
  while (!rest.empty()) {
    const auto separator = rest.find(kSeparator);
    const std::string_view component = rest.substr(0, separator);
    if (!component.empty()) components.push_back(component);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return components;
}

// An empty base adds no separator, so a top-level key is stored as "app" and not as `\app`.
std::string Join(std::string_view base, std::string_view child) {
  if (base.empty()) return std::string(child);
  std::string joined(base);
  joined.push_back(kSeparator);
  joined.append(child);
  return joined;
}

// Creating a key inserts no row for the root, so the empty path has to be answered without a
// query.
bool KeyExists(Connection& connection, const std::string& foldedPath) {
  if (foldedPath.empty()) return true;  // the hive's root
  Statement query(connection, "SELECT 1 FROM keys WHERE path = ?1");
  query.Bind(1, foldedPath);
  return query.Step();
}

// Runs `work` on a connection of the hive (see RunOnHive) and gives its result; every failure of the storage
// becomes a result code.
Result RunForResult(RegistryRootKey root, bool write, const std::function<Result(Connection&)>& work) noexcept {
  try {
    Result result = kResultSuccess;
    // The callback returns nothing, so the result travels out by reference. A failure code
    // returned by `work` does not undo a write; only an exception does.
    RunOnHive(root, write, [&](Connection& connection) { result = work(connection); });
    return result;
  } catch (const std::invalid_argument&) {
    // An unknown root ends here. This handler has to precede the next one, because
    // std::invalid_argument is itself a std::exception.
    return kResultRegistryInvalidName;
  } catch (const std::exception&) {
    return kResultRegistryStorage;
  }
}

// The same, for a key that must exist: kResultRegistryNotFound when it does not.
Result RunOnExistingKey(RegistryRootKey root, const std::string& foldedPath, bool write,
                        const std::function<Result(Connection&)>& work) noexcept {
  // Check and work share one RunOnHive call, so for a write they share its transaction too, and no
  // other process can delete the key between them.
  return RunForResult(root, write, [&](Connection& connection) {
    return KeyExists(connection, foldedPath) ? work(connection) : kResultRegistryNotFound;
  });
}

}  // namespace

Result RegistryKey::Open(RegistryRootKey root, UTF8StringView keyPath) { return OpenKey(root, keyPath, false); }

Result RegistryKey::Create(RegistryRootKey root, UTF8StringView keyPath) { return OpenKey(root, keyPath, true); }

Result RegistryKey::OpenKey(RegistryRootKey root, UTF8StringView keyPath, bool create) {
  // The key held before is given up even when the new path turns out not to exist.
  Close();
  std::string path;
  std::string folded;
  // For `App\View` this holds ("app", "App") and then (`app\view`, "View"). An empty path leaves
  // it empty and opens the root.
  std::vector<std::pair<std::string, std::string>> levels;  // (folded path, own name) of every level
  for (std::string_view component : SplitPath(keyPath)) {
    path = Join(path, component);
    folded = Join(folded, Fold(component));
    levels.emplace_back(folded, std::string(component));
  }
  // A read first: opening an existing key takes no write lock.
  Result result = RunOnExistingKey(root, folded, false, [](Connection&) { return kResultSuccess; });
  // Only a missing key leads to creation; a storage failure of the read goes back to the caller
  // unchanged.
  if (create && result == kResultRegistryNotFound) {
    result = RunForResult(root, true, [&](Connection& connection) {
      // Another process may create the same levels after the read above, and upper levels often
      // exist already. The conflict clause passes over such rows and so keeps the spelling they
      // were first created with.
      Statement insert(connection,
                       "INSERT INTO keys(path, parent, name) VALUES(?1, ?2, ?3) ON CONFLICT(path) DO NOTHING");
      std::string parent;
      // Goes from the top level down, since each row names the folded path of the level above as
      // its parent, empty for the first. EnumerateSubKeys finds children by that column.
      for (const auto& [levelPath, name] : levels) {
        insert.Reset().Bind(1, levelPath).Bind(2, parent).Bind(3, name).Run();
        parent = levelPath;
      }
      return kResultSuccess;
    });
  }
  if (ResultSucceeded(result)) {
    mRoot = root;
    // Keeps the caller's spelling, which can differ in case from the names stored in the hive.
    mPath = Std8ToUTF8String(path);
    mFoldedPath = Std8ToUTF8String(folded);
    mOpen = true;
  }
  return result;
}

// Gives the whole path of this key itself, as spelled when it was opened, not the path one level
// up.
UTF8String RegistryKey::GetParentKeyPath() const { return mPath; }

// A separator inside a configured name would add a level to the path, so it becomes a dash: the
// names `A\B` and "C" give `Software\A-B\C\` as the key. The trailing separator lets a caller
// append a subkey, and SplitPath ignores it otherwise.
UTF8String RegistryKey::GetApplicationKey() {
  auto level = [](const UTF16String& name) {
    std::string text = UTF16ToStd8String(name);
    for (char& c : text) {
      if (c == kSeparator) c = '-';
    }
    return text + kSeparator;
  };
  return Std8ToUTF8String("Software\\" + level(config::GetCompanyName()) + level(config::GetClientShortName()));
}

// Fills `text` for a string and `number` for the other types, and leaves both alone on failure. A
// deleted key and a missing value both give kResultRegistryNotFound.
Result RegistryKey::ReadValue(UTF8StringView name, RegistryValueType type, std::int64_t& number,
                              UTF8String& text) const {
  if (!mOpen) return kResultRegistryNotOpen;
  return RunForResult(mRoot, false, [&](Connection& connection) {
    Statement query(connection, "SELECT type, value FROM key_values WHERE key = ?1 AND folded = ?2");
    query.Bind(1, AsStringView(mFoldedPath)).Bind(2, Fold(AsStringView(name)));
    if (!query.Step()) return kResultRegistryNotFound;
    // Types must match exactly: a value written as kUInt32 cannot be read as kUInt64.
    if (query.ColumnInt64(0) != static_cast<std::int64_t>(type)) return kResultRegistryWrongType;
    const bool isText = type == RegistryValueType::kString;
    const int stored = query.ColumnType(1);
    // The type column and SQLite's own storage class have to agree. The exception reaches the
    // caller as kResultRegistryStorage.
    if (isText ? stored != SQLITE_BLOB && stored != SQLITE_TEXT : stored != SQLITE_INTEGER) {
      throw StorageError("damaged registry value");
    }
    if (isText) {
      text = Std8ToUTF8String(query.ColumnBytes(1));
    } else {
      number = query.ColumnInt64(1);
    }
    return kResultSuccess;
  });
}

Result RegistryKey::WriteValue(UTF8StringView name, RegistryValueType type, std::int64_t number,
                               UTF8StringView text) const {
  if (!mOpen) return kResultRegistryNotOpen;
  // Requires the key's row, so writing through a key object whose key has since been deleted fails
  // instead of leaving a value that belongs to no key.
  return RunOnExistingKey(mRoot, UTF8ToStd8String(mFoldedPath), true, [&](Connection& connection) {
    // Overwriting replaces type and value but not the name, so the spelling of the first write
    // stays.
    Statement upsert(connection,
                     "INSERT INTO key_values(key, folded, name, type, value) VALUES(?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, value = excluded.value");
    upsert.Bind(1, AsStringView(mFoldedPath))
        .Bind(2, Fold(AsStringView(name)))
        .Bind(3, AsStringView(name))
        .Bind(4, static_cast<std::int64_t>(type));
    if (type == RegistryValueType::kString) {
      upsert.BindBlob(5, AsStringView(text));
    } else {
      upsert.Bind(5, number);
    }
    upsert.Run();
    return kResultSuccess;
  });
}

Result RegistryKey::GetUInt32Value(UTF8StringView name, std::uint32_t& value) const {
  std::int64_t number = 0;
  UTF8String unused;
  const Result result = ReadValue(name, RegistryValueType::kUInt32, number, unused);
  if (ResultFailed(result)) return result;
  // Refuses a stored number that the cast would cut: 4294967296 would otherwise read as 0.
  if (number < 0 || number > UINT32_MAX) return kResultRegistryStorage;
  value = static_cast<std::uint32_t>(number);
  return result;
}

Result RegistryKey::SetUInt32Value(UTF8StringView name, std::uint32_t value) const {
  return WriteValue(name, RegistryValueType::kUInt32, value, {});
}

Result RegistryKey::GetUInt64Value(UTF8StringView name, std::uint64_t& value) const {
  std::int64_t number = 0;
  UTF8String unused;
  const Result result = ReadValue(name, RegistryValueType::kUInt64, number, unused);
  if (ResultSucceeded(result)) value = static_cast<std::uint64_t>(number);
  return result;
}

Result RegistryKey::SetUInt64Value(UTF8StringView name, std::uint64_t value) const {
  // SQLite integers are signed, so the upper half of the range is stored as negative numbers:
  // 18446744073709551615 goes in as -1, and GetUInt64Value casts it back.
  return WriteValue(name, RegistryValueType::kUInt64, static_cast<std::int64_t>(value), {});
}

Result RegistryKey::GetStringValue(UTF8StringView name, UTF8String& value) const {
  std::int64_t unused = 0;
  return ReadValue(name, RegistryValueType::kString, unused, value);
}

Result RegistryKey::SetStringValue(UTF8StringView name, UTF8StringView value) const {
  return WriteValue(name, RegistryValueType::kString, 0, value);
}

Result RegistryKey::GetBooleanValue(UTF8StringView name, bool& value) const {
  std::int64_t number = 0;
  UTF8String unused;
  const Result result = ReadValue(name, RegistryValueType::kBoolean, number, unused);
  if (ResultSucceeded(result)) value = number != 0;
  return result;
}

Result RegistryKey::SetBooleanValue(UTF8StringView name, bool value) const {
  return WriteValue(name, RegistryValueType::kBoolean, value ? 1 : 0, {});
}

Result RegistryKey::GetValueType(UTF8StringView name, RegistryValueType& type) const {
  if (!mOpen) return kResultRegistryNotOpen;
  return RunForResult(mRoot, false, [&](Connection& connection) {
    Statement query(connection, "SELECT type FROM key_values WHERE key = ?1 AND folded = ?2");
    query.Bind(1, AsStringView(mFoldedPath)).Bind(2, Fold(AsStringView(name)));
    if (!query.Step()) return kResultRegistryNotFound;
    const std::int64_t stored = query.ColumnInt64(0);
    // The cast below needs a known type. A type added to the enumeration after kBoolean would be
    // refused here until this bound moves.
    if (stored < 1 || stored > static_cast<std::int64_t>(RegistryValueType::kBoolean)) {
      throw StorageError("damaged registry value");
    }
    type = static_cast<RegistryValueType>(stored);
    return kResultSuccess;
  });
}

Result RegistryKey::DeleteValue(UTF8StringView name) const {
  if (!mOpen) return kResultRegistryNotOpen;
  return RunForResult(mRoot, true, [&](Connection& connection) {
    Statement remove(connection, "DELETE FROM key_values WHERE key = ?1 AND folded = ?2");
    remove.Bind(1, AsStringView(mFoldedPath)).Bind(2, Fold(AsStringView(name))).Run();
    // The count belongs to the connection's latest completed change, so it has to be read before
    // another statement alters rows. It tells a deleted value from one that was not there.
    return sqlite3_changes(connection.Get()) == 0 ? kResultRegistryNotFound : kResultSuccess;
  });
}

Result RegistryKey::DeleteSubKey(UTF8StringView subKeyPath) const {
  if (!mOpen) return kResultRegistryNotOpen;
  std::string target = UTF8ToStd8String(mFoldedPath);
  const auto components = SplitPath(subKeyPath);
  if (components.empty()) return kResultRegistryInvalidName;  // never the key itself
  for (std::string_view component : components) target = Join(target, Fold(component));
  // Every descendant's path lies in [target + "\", target + "]"): "]" is the byte after "\".
  const std::string firstDescendant = target + kSeparator;
  // For `a\b` the range takes in `a\b\c` but not the sibling `a\bc`. Comparing ranges also spares
  // escaping the wildcards a LIKE pattern would see in key names.
  const std::string pastDescendants = target + char(kSeparator + 1);
  return RunOnExistingKey(mRoot, target, true, [&](Connection& connection) {
    // Both deletions run in one transaction, so a failure of the second also brings the values
    // back.
    Statement values(connection, "DELETE FROM key_values WHERE key = ?1 OR (key >= ?2 AND key < ?3)");
    values.Bind(1, target).Bind(2, firstDescendant).Bind(3, pastDescendants).Run();
    Statement keys(connection, "DELETE FROM keys WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    keys.Bind(1, target).Bind(2, firstDescendant).Bind(3, pastDescendants).Run();
    return kResultSuccess;
  });
}

Result RegistryKey::EnumerateSubKeys(const SubKeyVisitor& visit) const {
  if (!mOpen) return kResultRegistryNotOpen;
  const std::string folded = UTF8ToStd8String(mFoldedPath);
  std::vector<std::pair<std::string, std::string>> children;  // (folded path, name)
  const Result result = RunOnExistingKey(mRoot, folded, false, [&](Connection& connection) {
    Statement query(connection, "SELECT path, name FROM keys WHERE parent = ?1 ORDER BY path");
    query.Bind(1, folded);
    while (query.Step()) children.emplace_back(query.ColumnBytes(0), query.ColumnBytes(1));
    return kResultSuccess;
  });
  if (ResultFailed(result)) return result;
  // The visitor runs with no connection held, so it may use the registry itself.
  for (const auto& [foldedPath, name] : children) {
    // Built straight from the row, without a new lookup. If the visitor or another process has
    // deleted the key meanwhile, the object still counts as open and its operations report
    // kResultRegistryNotFound where they need the key.
    RegistryKey subKey;
    subKey.mRoot = mRoot;
    subKey.mPath = Std8ToUTF8String(Join(UTF8ToStd8String(mPath), name));
    subKey.mFoldedPath = Std8ToUTF8String(foldedPath);
    subKey.mOpen = true;
    // A visitor returning false ends the walk early, which still counts as success.
    if (!visit(subKey)) break;
  }
  return kResultSuccess;
}

Result RegistryKey::EnumerateValues(const ValueVisitor& visit) const {
  if (!mOpen) return kResultRegistryNotOpen;
  const std::string folded = UTF8ToStd8String(mFoldedPath);
  std::vector<RegistryValueInfo> values;
  const Result result = RunOnExistingKey(mRoot, folded, false, [&](Connection& connection) {
    Statement query(connection, "SELECT name, type FROM key_values WHERE key = ?1 ORDER BY folded");
    query.Bind(1, folded);
    while (query.Step()) {
      values.push_back({Std8ToUTF8String(query.ColumnBytes(0)), static_cast<RegistryValueType>(query.ColumnInt64(1))});
    }
    return kResultSuccess;
  });
  if (ResultFailed(result)) return result;
  // The list is complete before the first visit, so values the visitor writes or deletes do not
  // change what it is shown.
  for (const RegistryValueInfo& value : values) {
    if (!visit(value)) break;
  }
  return kResultSuccess;
}

// The batch belongs to the calling thread, so the object has to be destroyed on the thread that
// made it.
ScDelayFlushingChangesToOS::ScDelayFlushingChangesToOS() { registry::detail::EnterBatch(); }

ScDelayFlushingChangesToOS::~ScDelayFlushingChangesToOS() { registry::detail::LeaveBatch(); }

void ScDelayFlushingChangesToOS::ForceFlushChangesToOS() { registry::detail::FlushBatch(); }

// Reads made by this thread while the scope lives share a snapshot of each hive, so related values
// fit together. Like a batch, the scope must end on the thread that began it.
ScRegistryReadTransaction::ScRegistryReadTransaction() { registry::detail::EnterReadTransaction(); }

ScRegistryReadTransaction::~ScRegistryReadTransaction() { registry::detail::LeaveReadTransaction(); }

}  // namespace zorvcore
