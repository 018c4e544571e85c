#include "RegistryHive.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include <zorvcore/Assert.h>

namespace zorvcore::registry::detail {
namespace {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 5000;
// BEGIN IMMEDIATE and COMMIT are retried this many times after the busy timeout ran out.
constexpr int kBusyRetries = 6;
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  path TEXT PRIMARY KEY,"       // case-folded full path, components joined by '\'
    "  parent TEXT NOT NULL,"        // case-folded path of the parent key ('' for the root)
    "  name TEXT NOT NULL"           // the key's own name as first created
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, path);"
    "CREATE TABLE IF NOT EXISTS key_values("
    "  key TEXT NOT NULL,"           // case-folded path of the key ('' for the root)
    "  folded TEXT NOT NULL,"        // case-folded value name
    "  name TEXT NOT NULL,"          // the value's name as first written
    "  type INTEGER NOT NULL,"
    "  value,"
    "  PRIMARY KEY(key, folded)"
    ") WITHOUT ROWID;";

[[noreturn]] void ThrowSqlite(sqlite3* database, int code, const char* what) {
  const char* message = database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(code);
  throw StorageError(std::string(what) + ": " + message);
}

bool IsBusy(int code) { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }

// Runs `step` until it is not busy, at most kBusyRetries more times (each try waits the busy timeout).
template <typename Step>
int RetryWhileBusy(Step&& step) {
  int code = step();
  for (int attempt = 0; IsBusy(code) && attempt < kBusyRetries; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
    code = step();
  }
  return code;
}

fs::path StateHome() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && home[0] == '/' ? home : "/tmp") / ".local" / "state";
}

fs::path DefaultHiveFile(RegistryRootKey root) {
  return StateHome() / "zorvcore" / "registry" /
         (root == RegistryRootKey::kMachine ? "machine.sqlite3" : "user.sqlite3");
}

void CheckRoot(RegistryRootKey root) {
  if (root != RegistryRootKey::kUser && root != RegistryRootKey::kMachine) {
    throw std::invalid_argument("unknown registry root");
  }
}

struct HiveSettings {
  std::mutex mutex;
  std::map<RegistryRootKey, fs::path> files;  // configured files; missing: the default
  std::map<RegistryRootKey, std::shared_ptr<Hive>> hives;
};

HiveSettings& Settings() {
  static HiveSettings* settings = new HiveSettings;  // outlives every thread's batch at exit
  return *settings;
}

// Makes the hive's folder and the file itself readable by the user only; SQLite gives its -wal and -shm
// files the same rights.
void PrepareHiveFile(const fs::path& file) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor >= 0) ::close(descriptor);
}

struct HeldConnection {
  std::shared_ptr<Hive> hive;
  std::unique_ptr<Connection> connection;
  bool writing = false;  // a transaction is open
};

struct ThreadBatch {
  int depth = 0;
  std::vector<HeldConnection> held;

  ~ThreadBatch() {
    for (auto& entry : held) entry.hive->Release(std::move(entry.connection));
  }
};

thread_local ThreadBatch tBatch;

HeldConnection& BatchConnection(const std::shared_ptr<Hive>& hive) {
  for (auto& entry : tBatch.held) {
    if (entry.hive == hive) return entry;
  }
  tBatch.held.push_back({hive, hive->Acquire(), false});
  return tBatch.held.back();
}

// Commits the held transactions; a failure is reported, the changes are lost.
void CommitHeld() {
  for (auto& entry : tBatch.held) {
    if (!entry.writing) continue;
    entry.writing = false;
    try {
      entry.connection->Commit();
    } catch (const std::exception& error) {
      entry.connection->Rollback();
      ZORV_ASSERT_MSG(false, "Registry changes could not be committed: " << error.what());
    }
  }
}

}  // namespace

Statement::Statement(sqlite3* database, const char* sql) : mDatabase(database) {
  const int code = sqlite3_prepare_v2(database, sql, -1, &mStatement, nullptr);
  if (code != SQLITE_OK) ThrowSqlite(database, code, "prepare");
}

Statement::~Statement() { sqlite3_finalize(mStatement); }

Statement& Statement::Bind(int index, std::string_view text) {
  const int code = sqlite3_bind_text(mStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) ThrowSqlite(mDatabase, code, "bind");
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob, not NULL, for the empty text.
  const int code = sqlite3_bind_blob(mStatement, index, bytes.empty() ? "" : bytes.data(),
                                     static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) ThrowSqlite(mDatabase, code, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t number) {
  const int code = sqlite3_bind_int64(mStatement, index, number);
  if (code != SQLITE_OK) ThrowSqlite(mDatabase, code, "bind");
  return *this;
}

bool Statement::Step() {
  // Only a statement that has given no row yet may start over; a restart later would repeat rows.
  const int code = mHasRows ? sqlite3_step(mStatement) : RetryWhileBusy([this] {
    const int result = sqlite3_step(mStatement);
    if (IsBusy(result)) sqlite3_reset(mStatement);
    return result;
  });
  if (code == SQLITE_ROW) return mHasRows = true;
  if (code == SQLITE_DONE) return false;
  ThrowSqlite(mDatabase, code, "step");
}

Statement& Statement::Reset() {
  sqlite3_reset(mStatement);
  mHasRows = false;
  sqlite3_clear_bindings(mStatement);
  return *this;
}

std::string Statement::ColumnBytes(int column) const {
  const void* data = sqlite3_column_blob(mStatement, column);
  const int size = sqlite3_column_bytes(mStatement, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

Connection::Connection(const fs::path& file) {
  PrepareHiveFile(file);
  const int code = sqlite3_open_v2(file.c_str(), &mDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    const std::string message = mDatabase != nullptr ? sqlite3_errmsg(mDatabase) : sqlite3_errstr(code);
    sqlite3_close(mDatabase);
    mDatabase = nullptr;
    throw StorageError("open " + file.string() + ": " + message);
  }
  try {
    sqlite3_extended_result_codes(mDatabase, 1);
    sqlite3_busy_timeout(mDatabase, kBusyTimeoutMs);
    Statement(mDatabase, "PRAGMA journal_mode=WAL").Run();
    // FULL: a commit in WAL mode returns only after the log is on the disk.
    Execute("PRAGMA synchronous=FULL");
    // The write lock only for a new file, so that opening never waits for another writer's batch.
    if (SchemaVersion() < kSchemaVersion) {
      BeginWrite();
      if (SchemaVersion() < kSchemaVersion) {
        Execute(kSchema);
        Execute("PRAGMA user_version=1");
      }
      Commit();
    }
  } catch (...) {
    sqlite3_close_v2(mDatabase);
    mDatabase = nullptr;
    throw;
  }
}

std::int64_t Connection::SchemaVersion() {
  Statement version(mDatabase, "PRAGMA user_version");
  const std::int64_t found = version.Step() ? version.ColumnInt64(0) : 0;
  if (found > kSchemaVersion) throw StorageError("the registry file has a newer format");
  return found;
}

Connection::~Connection() {
  if (mDatabase != nullptr) sqlite3_close_v2(mDatabase);
}

void Connection::Execute(const char* sql) {
  const int code = RetryWhileBusy([&] { return sqlite3_exec(mDatabase, sql, nullptr, nullptr, nullptr); });
  if (code != SQLITE_OK) ThrowSqlite(mDatabase, code, sql);
}

void Connection::BeginWrite() { Execute("BEGIN IMMEDIATE"); }

void Connection::Commit() { Execute("COMMIT"); }

void Connection::Rollback() noexcept {
  if (mDatabase != nullptr && sqlite3_get_autocommit(mDatabase) == 0) {
    sqlite3_exec(mDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Hive::Hive(fs::path file) : mFile(std::move(file)), mOwnerProcess(::getpid()) {}

bool Hive::OwnedByOtherProcess() const { return mOwnerProcess != ::getpid(); }

Hive::~Hive() {
  if (!OwnedByOtherProcess()) return;
  for (auto& connection : mIdle) connection->Abandon();
}

std::unique_ptr<Connection> Hive::Acquire() {
  {
    std::lock_guard lock(mMutex);
    if (!mIdle.empty()) {
      auto connection = std::move(mIdle.back());
      mIdle.pop_back();
      return connection;
    }
  }
  return std::make_unique<Connection>(mFile);
}

void Hive::Release(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  connection->Rollback();  // nothing may stay open in a pooled connection
  std::lock_guard lock(mMutex);
  mIdle.push_back(std::move(connection));
}

std::shared_ptr<Hive> GetHive(RegistryRootKey root) {
  CheckRoot(root);
  auto& settings = Settings();
  std::lock_guard lock(settings.mutex);
  auto& hive = settings.hives[root];
  // A forked child starts over with connections of its own.
  if (!hive || hive->OwnedByOtherProcess()) {
    auto file = settings.files.find(root);
    hive = std::make_shared<Hive>(file != settings.files.end() ? file->second : DefaultHiveFile(root));
  }
  return hive;
}

void RunOnHive(RegistryRootKey root, bool write, const std::function<void(Connection&)>& work) {
  const std::shared_ptr<Hive> hive = GetHive(root);
  if (tBatch.depth > 0) {
    HeldConnection& held = BatchConnection(hive);
    Connection& connection = *held.connection;
    if (!write) return work(connection);
    if (!held.writing) {
      connection.BeginWrite();
      held.writing = true;
    }
    connection.Execute("SAVEPOINT registry_change");
    try {
      work(connection);
    } catch (...) {
      connection.Execute("ROLLBACK TO registry_change");
      connection.Execute("RELEASE registry_change");
      throw;
    }
    connection.Execute("RELEASE registry_change");
    return;
  }
  struct Lease {
    std::shared_ptr<Hive> hive;
    std::unique_ptr<Connection> connection;
    ~Lease() { hive->Release(std::move(connection)); }
  } lease{hive, hive->Acquire()};
  if (!write) return work(*lease.connection);
  lease.connection->BeginWrite();
  work(*lease.connection);  // an exception leaves the transaction to Release's rollback
  lease.connection->Commit();
}

void EnterBatch() { ++tBatch.depth; }

void LeaveBatch() {
  if (tBatch.depth == 0 || --tBatch.depth > 0) return;
  CommitHeld();
  for (auto& entry : tBatch.held) entry.hive->Release(std::move(entry.connection));
  tBatch.held.clear();
}

void FlushBatch() { CommitHeld(); }

}  // namespace zorvcore::registry::detail

namespace zorvcore::registry {

void SetHiveFile(RegistryRootKey root, const std::filesystem::path& file) {
  detail::CheckRoot(root);
  auto& settings = detail::Settings();
  std::lock_guard lock(settings.mutex);
  if (file.empty()) {
    settings.files.erase(root);
  } else {
    settings.files[root] = std::filesystem::absolute(file);
  }
  settings.hives.erase(root);
}

std::filesystem::path GetHiveFile(RegistryRootKey root) {
  detail::CheckRoot(root);
  auto& settings = detail::Settings();
  std::lock_guard lock(settings.mutex);
  auto found = settings.files.find(root);
  return found != settings.files.end() ? found->second : detail::DefaultHiveFile(root);
}

}  // namespace zorvcore::registry
