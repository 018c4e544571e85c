#pragma once
// The storage behind RegistryKey: per hive, an SQLite database in WAL mode with a pool of connections, and the
// calling thread's batch (the open ScDelayFlushingChangesToOS scopes). Every SQL text is constant; values go
// in as bound parameters.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <zorvcore/RegistryKey.h>

namespace zorvcore::registry::detail {

// An SQLite failure (the hive file is missing rights, damaged, of a newer format, ...).
class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& what) : std::runtime_error(what) {}
};

// One prepared statement; Step returns true while rows come.
class Statement {
 public:
  Statement(sqlite3* database, const char* sql);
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
  sqlite3* mDatabase;
  sqlite3_stmt* mStatement = nullptr;
  bool mHasRows = false;
};

// A connection used by one thread at a time.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* Get() const noexcept { return mDatabase; }
  void Execute(const char* sql);
  // BEGIN IMMEDIATE (the write lock of the database), waiting out other writers.
  void BeginWrite();
  void Commit();
  void Rollback() noexcept;

  // Abandons the handle without closing it (a forked child must not touch its parent's connections).
  void Abandon() noexcept { mDatabase = nullptr; }

 private:
  // The format version of the file; StorageError for a newer one than this code knows.
  std::int64_t SchemaVersion();

  sqlite3* mDatabase = nullptr;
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
// returns, or, inside a batch, inside the batch's transaction (undone alone when `work` throws).
void RunOnHive(RegistryRootKey root, bool write, const std::function<void(Connection&)>& work);

// The calling thread's batch.
void EnterBatch();
void LeaveBatch();
void FlushBatch();

}  // namespace zorvcore::registry::detail
