#pragma once
// The storage behind RegistryKey: per hive, an SQLite database in WAL mode with a pool of connections, and the
// calling thread's scopes (ScDelayFlushingChangesToOS, ScRegistryReadTransaction) with the connections they
// hold. Every SQL text is constant; values go in as bound parameters. A hive the process may not write is
// opened read-only.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zorvcore/RegistryKey.h>

namespace zorvcore::registry::detail {

// An SQLite failure (the hive file is missing rights, damaged, of a newer format, ...).
class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& what) : std::runtime_error(what) {}
};

class Connection;

// One prepared statement of a connection, taken from the connection's cache of prepared statements (prepared
// on first use) and handed back, reset, when it goes away; Step returns true while rows come.
class Statement {
 public:
  Statement(Connection& connection, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& Bind(int index, std::int64_t number);
  bool Step();
  // Makes the statement ready to run again with new bindings.
  Statement& Reset();
  void Run() {
    while (Step()) {
    }
  }

  int ColumnType(int column) const { return sqlite3_column_type(mStatement, column); }
  std::int64_t ColumnInt64(int column) const { return sqlite3_column_int64(mStatement, column); }
  std::string ColumnBytes(int column) const;

 private:
  Connection& mConnection;
  const char* mSql;
  sqlite3_stmt* mStatement = nullptr;
  bool mHasRows = false;
};

// A connection used by one thread at a time. A hive the process may not write is opened to read only, without
// the "-writers" file.
//
// Writers of one hive, in every process, take turns: before BEGIN IMMEDIATE a writer passes a gate (a lock on
// byte 0 of the hive's "-writers" file) and, holding it, waits for the write turn (byte 1); it lets go of the
// gate once it has the turn and of the turn when its transaction ends. So at most one writer waits for the turn
// while another writes, and a writer that has just committed queues behind the one already past the gate
// instead of taking the database again at once (SQLite's busy handler favours whoever polls first). The locks
// are open-file-description locks: they exclude connections of one process too, and the system drops them when
// a process dies. Waiting for both ends after the same time the busy handler used to wait (a StorageError).
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* Get() const noexcept { return mDatabase; }
  // Runs one statement of constant text.
  void Execute(const char* sql);
  // Waits for the write turn, then BEGIN IMMEDIATE (the write lock of the database).
  void BeginWrite();
  void Commit();
  void Rollback() noexcept;

  // Abandons the handle without closing it (a forked child must not touch its parent's connections).
  void Abandon() noexcept;

  // Reads the file as it stands, without its log (see OpenForReading); never pooled.
  bool IsImmutable() const noexcept { return mImmutable; }

 private:
  // Opens the hive to read and write; false, with nothing open, when the process may not write it.
  bool OpenForWriting(const std::filesystem::path& file);
  // Opens the hive to read only: with its log and the log's index, or, when neither is there nor can be made,
  // the file alone.
  void OpenForReading(const std::filesystem::path& file);
  void OpenReadOnly(const std::filesystem::path& file, bool immutable);
  void Close() noexcept;

  friend class Statement;
  // A prepared statement of `sql` (the cache's, or a new one); Recycle resets it and keeps it for the next use.
  sqlite3_stmt* TakeStatement(const char* sql);
  void RecycleStatement(const char* sql, sqlite3_stmt* statement) noexcept;

  // The format version of the file; StorageError for a newer one than this code knows.
  std::int64_t SchemaVersion();
  void WaitForWriteTurn();
  void ReleaseWriteTurn() noexcept;

  sqlite3* mDatabase = nullptr;
  int mWritersFile = -1;
  bool mHoldsWriteTurn = false;
  bool mReadOnly = false;  // the process may not write the hive: BeginWrite throws a StorageError
  bool mImmutable = false;
  std::unordered_map<std::string_view, sqlite3_stmt*> mStatements;  // keyed by the constant SQL text
};

class Hive {
 public:
  explicit Hive(std::filesystem::path file);
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  std::unique_ptr<Connection> Acquire();
  void Release(std::unique_ptr<Connection> connection);
  // True in a child forked after the hive was made.
  bool OwnedByOtherProcess() const;

 private:
  const std::filesystem::path mFile;
  const int mOwnerProcess;
  std::mutex mMutex;
  std::vector<std::unique_ptr<Connection>> mIdle;
};

// The hive of `root` as currently configured; throws std::invalid_argument for an unknown root.
std::shared_ptr<Hive> GetHive(RegistryRootKey root);

// Runs `work` on a connection of the hive: for a write, inside a transaction that is committed before this
// returns, or, inside a batch, inside the batch's transaction (undone alone when `work` throws); for a read in
// a read scope, inside the thread's snapshot.
void RunOnHive(RegistryRootKey root, bool write, const std::function<void(Connection&)>& work);

// The calling thread's batch.
void EnterBatch();
void LeaveBatch();
void FlushBatch();
// The calling thread's read scopes.
void EnterReadTransaction();
void LeaveReadTransaction();

}  // namespace zorvcore::registry::detail
