#include "RegistryHive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// The writers file: byte 0 is the gate, byte 1 the write turn (see Connection).
constexpr off_t kGateByte = 0;
constexpr off_t kTurnByte = 1;
// As long as the busy handler used to wait in all (the busy timeout, then its retries).
constexpr auto kWriteTurnTimeout = std::chrono::milliseconds(kBusyTimeoutMs * (kBusyRetries + 1));

// Takes an open-file-description lock on one byte, trying again after pauses that double from `firstPause` up
// to `pause`, until `deadline`. False with errno set when it could not (EAGAIN: another holds it).
bool WaitForByte(int file, off_t byte, std::chrono::steady_clock::time_point deadline,
                 std::chrono::microseconds firstPause, std::chrono::microseconds pause) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (auto wait = firstPause;; wait = std::min(wait * 2, pause)) {
    if (::fcntl(file, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EACCES) errno = EAGAIN;
    if (errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(wait);
  }
}

[[noreturn]] void ThrowWaitFailure(const char* what) {
  if (errno == EAGAIN) throw StorageError(std::string("database is locked: no turn at ") + what + " in time");
  throw StorageError(std::string("wait for ") + what + ": " + std::strerror(errno));
}

void UnlockByte(int file, off_t byte) noexcept {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  ::fcntl(file, F_OFD_SETLK, &lock);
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

// An error number that says the process may not write there.
bool IsDenied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// An SQLite result that says the same of the file, its log or the log's index.
bool IsDeniedBySqlite(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
}

// Makes the hive's folder and the file itself readable by the user only; SQLite gives its -wal and -shm
// files the same rights. False when the process may not write the file.
bool PrepareHiveFile(const fs::path& file) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return !IsDenied(errno);
  ::close(descriptor);
  return true;
}

struct HeldConnection {
  std::shared_ptr<Hive> hive;
  std::unique_ptr<Connection> connection;
  bool writing = false;  // the batch's write transaction is open
  bool reading = false;  // a read transaction (the snapshot of the thread's read scopes) is open
};

// The calling thread's open scopes and the connections they hold, one per hive.
struct ThreadBatch {
  int depth = 0;      // ScDelayFlushingChangesToOS
  int readDepth = 0;  // ScRegistryReadTransaction
  std::vector<HeldConnection> held;

  ~ThreadBatch() { ReleaseHeld(); }
  void ReleaseHeld() {
    for (auto& entry : held) entry.hive->Release(std::move(entry.connection));
    held.clear();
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

Statement::Statement(Connection& connection, const char* sql)
    : mConnection(connection), mSql(sql), mStatement(connection.TakeStatement(sql)) {}

Statement::~Statement() { mConnection.RecycleStatement(mSql, mStatement); }

Statement& Statement::Bind(int index, std::string_view text) {
  const int code = sqlite3_bind_text(mStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) ThrowSqlite(mConnection.Get(), code, "bind");
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob, not NULL, for the empty text.
  const int code = sqlite3_bind_blob(mStatement, index, bytes.empty() ? "" : bytes.data(),
                                     static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) ThrowSqlite(mConnection.Get(), code, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t number) {
  const int code = sqlite3_bind_int64(mStatement, index, number);
  if (code != SQLITE_OK) ThrowSqlite(mConnection.Get(), code, "bind");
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
  ThrowSqlite(mConnection.Get(), code, mSql);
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
  if (!OpenForWriting(file)) OpenForReading(file);
}

bool Connection::OpenForWriting(const fs::path& file) {
  if (!PrepareHiveFile(file)) return false;
  const int code = sqlite3_open_v2(file.c_str(), &mDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    const std::string message = mDatabase != nullptr ? sqlite3_errmsg(mDatabase) : sqlite3_errstr(code);
    Close();
    throw StorageError("open " + file.string() + ": " + message);
  }
  // A file the system lets this process only read is opened read-only by SQLite.
  if (sqlite3_db_readonly(mDatabase, "main") == 1) {
    Close();
    return false;
  }
  try {
    const fs::path writers = file.string() + "-writers";
    mWritersFile = ::open(writers.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (mWritersFile < 0 && IsDenied(errno)) {
      Close();
      return false;
    }
    if (mWritersFile < 0) throw StorageError("open " + writers.string() + ": " + std::strerror(errno));
    sqlite3_extended_result_codes(mDatabase, 1);
    sqlite3_busy_timeout(mDatabase, kBusyTimeoutMs);
    std::int64_t version = 0;
    try {
      Statement(*this, "PRAGMA journal_mode=WAL").Run();
      // FULL: a commit in WAL mode returns only after the log is on the disk.
      Execute("PRAGMA synchronous=FULL");
      version = SchemaVersion();
    } catch (const StorageError&) {
      // The log or its index cannot be made beside the file.
      if (!IsDeniedBySqlite(sqlite3_extended_errcode(mDatabase))) throw;
      Close();
      return false;
    }
    // The write lock only for a new file, so that opening never waits for another writer's batch.
    if (version < kSchemaVersion) {
      BeginWrite();
      if (SchemaVersion() < kSchemaVersion) {
        const int created = sqlite3_exec(mDatabase, kSchema, nullptr, nullptr, nullptr);
        if (created != SQLITE_OK) ThrowSqlite(mDatabase, created, "create the registry tables");
        Execute("PRAGMA user_version=1");
      }
      Commit();
    }
  } catch (...) {
    Rollback();
    Close();
    throw;
  }
  return true;
}

void Connection::OpenForReading(const fs::path& file) {
  mReadOnly = true;
  try {
    OpenReadOnly(file, false);
    try {
      SchemaVersion();  // the first read opens the log, with its index
    } catch (const StorageError&) {
      std::error_code ignored;
      if (!IsDeniedBySqlite(sqlite3_extended_errcode(mDatabase)) || fs::exists(file.string() + "-wal", ignored)) {
        throw;
      }
      // No log beside the file and no room to make its index: the file itself holds every committed change
      // (the last writer merged its log into it when it closed). It is read as it stands.
      Close();
      OpenReadOnly(file, true);
      mImmutable = true;
      SchemaVersion();
    }
  } catch (...) {
    Close();
    throw;
  }
}

void Connection::OpenReadOnly(const fs::path& file, bool immutable) {
  // A URI, so that the options can be given: every byte but the unreserved ones and "/" is escaped.
  std::string uri = "file:";
  for (const unsigned char c : file.native()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  const int code = sqlite3_open_v2(uri.c_str(), &mDatabase, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (code != SQLITE_OK) {
    const std::string message = mDatabase != nullptr ? sqlite3_errmsg(mDatabase) : sqlite3_errstr(code);
    throw StorageError("open " + file.string() + " to read: " + message);
  }
  sqlite3_extended_result_codes(mDatabase, 1);
  sqlite3_busy_timeout(mDatabase, kBusyTimeoutMs);
}

void Connection::Close() noexcept {
  for (auto& [sql, statement] : mStatements) sqlite3_finalize(statement);
  mStatements.clear();
  sqlite3_close_v2(mDatabase);
  mDatabase = nullptr;
  if (mWritersFile >= 0) ::close(mWritersFile);  // drops the turn and the gate if still held
  mWritersFile = -1;
  mHoldsWriteTurn = false;
}

std::int64_t Connection::SchemaVersion() {
  Statement version(*this, "PRAGMA user_version");
  const std::int64_t found = version.Step() ? version.ColumnInt64(0) : 0;
  if (found > kSchemaVersion) throw StorageError("the registry file has a newer format");
  return found;
}

Connection::~Connection() {
  if (mDatabase != nullptr) Close();
}

void Connection::Abandon() noexcept {
  // The statements and the writers file stay as they are: the parent still uses them.
  mDatabase = nullptr;
  mStatements.clear();
  mWritersFile = -1;
  mHoldsWriteTurn = false;
}

sqlite3_stmt* Connection::TakeStatement(const char* sql) {
  if (const auto cached = mStatements.find(sql); cached != mStatements.end()) {
    sqlite3_stmt* statement = cached->second;
    mStatements.erase(cached);  // a second use of the same text while this one lives prepares its own
    return statement;
  }
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v3(mDatabase, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != SQLITE_OK) ThrowSqlite(mDatabase, code, "prepare");
  return statement;
}

void Connection::RecycleStatement(const char* sql, sqlite3_stmt* statement) noexcept {
  // Reset ends the statement's read of the database; a statement kept half-read would hold its snapshot.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (!mStatements.emplace(sql, statement).second) sqlite3_finalize(statement);
}

void Connection::Execute(const char* sql) { Statement(*this, sql).Run(); }

void Connection::WaitForWriteTurn() {
  if (mHoldsWriteTurn) return;
  const auto deadline = std::chrono::steady_clock::now() + kWriteTurnTimeout;
  // Gate waiters poll at one steady pace, so that none is favoured (a growing pause would favour newcomers);
  // only the one past the gate polls the turn, soon after it is free.
  constexpr auto kGatePause = std::chrono::microseconds(250);
  if (!WaitForByte(mWritersFile, kGateByte, deadline, kGatePause, kGatePause)) {
    ThrowWaitFailure("the registry's writer gate");
  }
  const bool taken =
      WaitForByte(mWritersFile, kTurnByte, deadline, std::chrono::microseconds(20), std::chrono::microseconds(500));
  const int lockError = errno;
  UnlockByte(mWritersFile, kGateByte);
  if (!taken) {
    errno = lockError;
    ThrowWaitFailure("the registry's write turn");
  }
  mHoldsWriteTurn = true;
}

void Connection::ReleaseWriteTurn() noexcept {
  if (!mHoldsWriteTurn) return;
  UnlockByte(mWritersFile, kTurnByte);
  mHoldsWriteTurn = false;
}

void Connection::BeginWrite() {
  if (mReadOnly) throw StorageError("the registry hive may only be read");
  WaitForWriteTurn();
  try {
    Execute("BEGIN IMMEDIATE");
  } catch (...) {
    ReleaseWriteTurn();
    throw;
  }
}

void Connection::Commit() {
  Execute("COMMIT");  // a failed commit keeps the turn until the rollback
  ReleaseWriteTurn();
}

void Connection::Rollback() noexcept {
  if (mDatabase != nullptr && sqlite3_get_autocommit(mDatabase) == 0) {
    sqlite3_exec(mDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReleaseWriteTurn();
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
  // A connection that reads the file as it stands would not see later changes.
  if (connection->IsImmutable()) return;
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
  if (tBatch.depth > 0 || tBatch.readDepth > 0) {
    HeldConnection& held = BatchConnection(hive);
    Connection& connection = *held.connection;
    if (!write) {
      if (tBatch.readDepth > 0 && !held.writing && !held.reading) {
        connection.Execute("BEGIN");  // the snapshot is taken at the first read
        held.reading = true;
      }
      return work(connection);
    }
    // A write ends the thread's snapshot.
    if (held.reading) {
      connection.Rollback();
      held.reading = false;
    }
    if (tBatch.depth == 0) {
      connection.BeginWrite();
      try {
        work(connection);
      } catch (...) {
        connection.Rollback();
        throw;
      }
      connection.Commit();
      return;
    }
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
  if (tBatch.readDepth == 0) tBatch.ReleaseHeld();
}

void EnterReadTransaction() { ++tBatch.readDepth; }

void LeaveReadTransaction() {
  if (tBatch.readDepth == 0 || --tBatch.readDepth > 0) return;
  for (auto& entry : tBatch.held) {
    if (entry.reading) entry.connection->Rollback();
    entry.reading = false;
  }
  if (tBatch.depth == 0) tBatch.ReleaseHeld();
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
