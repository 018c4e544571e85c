// The registry across processes: what was flushed survives kill -9, what was held in a scope does not
// half-survive, and two processes writing at once lose nothing.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RegistryTestHives.h"

namespace {

using namespace zorvcore;
using RegistryProcessTest = zorvtest::RegistryTestHives;

constexpr int kFlushedValues = 200;
constexpr int kHeldValues = 50;

// Child side: sets `count` values "<prefix><i>" = i; false when any write failed.
bool WriteValues(const std::string& path, const std::string& prefix, int count) {
  RegistryKey key;
  if (ResultFailed(key.Create(RegistryRootKey::kUser, Std8ToUTF8String(path)))) return false;
  for (int i = 0; i < count; ++i) {
    if (ResultFailed(key.SetUInt32Value(Std8ToUTF8String(prefix + std::to_string(i)), static_cast<std::uint32_t>(i)))) {
      return false;
    }
  }
  return true;
}

std::string IntegrityCheck(const std::filesystem::path& file) {
  sqlite3* database = nullptr;
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(database);
  return verdict;
}

int WaitForExit(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(RegistryProcessTest, KilledProcessKeepsEveryFlushedValueAndNoHeldOne) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool written;
    {
      ScDelayFlushingChangesToOS batch;
      written = WriteValues("Session", "flushed", kFlushedValues);
    }
    written = written && WriteValues("Session", "single", 10);
    ScDelayFlushingChangesToOS held;  // never ends: the process is killed inside it
    written = written && WriteValues("Session", "held", kHeldValues);
    (void)::write(ready[1], written ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char written = 0;
  ASSERT_EQ(::read(ready[0], &written, 1), 1);
  ::kill(child, SIGKILL);
  const int status = WaitForExit(child);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(written, 'y');

  for (int i = 0; i < kFlushedValues; ++i) ASSERT_EQ(ReadUInt32("Session", "flushed" + std::to_string(i)), i);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(ReadUInt32("Session", "single" + std::to_string(i)), i);
  for (int i = 0; i < kHeldValues; ++i) ASSERT_EQ(ReadUInt32("Session", "held" + std::to_string(i)), UINT32_MAX);
  EXPECT_EQ(IntegrityCheck(mFolder / "user.sqlite3"), "ok");
}

TEST_F(RegistryProcessTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValuesPerProcess = 150;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[2];
  for (int n = 0; n < 2; ++n) {
    children[n] = ::fork();
    ASSERT_GE(children[n], 0);
    if (children[n] == 0) {
      ::close(go[1]);
      char start = 0;
      bool ok = ::read(go[0], &start, 1) == 0;  // the parent closes the pipe to start both at once
      const std::string prefix = "p" + std::to_string(n) + "-";
      for (int i = 0; ok && i < kValuesPerProcess; i += 10) {
        ScDelayFlushingChangesToOS batch;
        ok = WriteValues("Both\\P" + std::to_string(n), prefix, 10) && WriteValues("Both", prefix + std::to_string(i) + "-", 10);
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    const int status = WaitForExit(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  int found = 0;
  CreateKey("Both").EnumerateValues([&](const RegistryValueInfo&) { return ++found, true; });
  EXPECT_EQ(found, 2 * kValuesPerProcess);
  for (int n = 0; n < 2; ++n) {
    for (int i = 0; i < kValuesPerProcess; i += 10) {
      for (int j = 0; j < 10; ++j) {
        const std::string name = "p" + std::to_string(n) + "-" + std::to_string(i) + "-" + std::to_string(j);
        ASSERT_EQ(ReadUInt32("Both", name), static_cast<std::uint32_t>(j)) << name;
      }
    }
  }
  EXPECT_EQ(IntegrityCheck(mFolder / "user.sqlite3"), "ok");
}

// True once some connection holds the writers' gate of the hive: a writer is queued for the write turn.
bool WriterQueued(const std::filesystem::path& hive) {
  const int file = ::open((hive.string() + "-writers").c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;  // the gate
  lock.l_len = 1;
  const bool held = ::fcntl(file, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(file);
  return held;
}

// A writer that commits and at once writes again does not go before one that was already waiting: its next
// write returns only after the waiting writer's commit.
TEST_F(RegistryProcessTest, WriterThatJustCommittedQueuesBehindAWaitingOne) {
  CreateKey("Turns");
  int release[2];
  int heldSignal[2];
  ASSERT_EQ(::pipe(release), 0);
  ASSERT_EQ(::pipe(heldSignal), 0);
  const pid_t continuous = ::fork();
  ASSERT_GE(continuous, 0);
  if (continuous == 0) {
    bool ok;
    {
      ScDelayFlushingChangesToOS batch;  // holds the write turn until the scope ends
      ok = WriteValues("Turns", "first", 1);
      (void)::write(heldSignal[1], "h", 1);
      char go = 0;
      ok = ok && ::read(release[0], &go, 1) == 1;
    }
    ok = ok && WriteValues("Turns", "again", 1);
    // The waiting writer's value is there by the time the second write returns.
    RegistryKey key;
    std::uint32_t value = 0;
    ok = ok && ResultSucceeded(key.Open(RegistryRootKey::kUser, Std8ToUTF8String("Turns"))) &&
         ResultSucceeded(key.GetUInt32Value(Std8ToUTF8String("waiting0"), value));
    ::_exit(ok ? 0 : 1);
  }
  char held = 0;
  ASSERT_EQ(::read(heldSignal[0], &held, 1), 1);
  const pid_t waiting = ::fork();
  ASSERT_GE(waiting, 0);
  if (waiting == 0) ::_exit(WriteValues("Turns", "waiting", 1) ? 0 : 1);
  bool queued = false;
  for (int waited = 0; waited < 20000 && !(queued = WriterQueued(mFolder / "user.sqlite3")); ++waited) ::usleep(1000);
  ASSERT_EQ(::write(release[1], "g", 1), 1);  // on every path, so that no child is left waiting
  EXPECT_TRUE(queued) << "the second writer never queued at the gate";
  for (pid_t child : {continuous, waiting}) {
    const int status = WaitForExit(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (child == continuous ? "the waiting writer's value came later" : "waiting");
  }
  for (int* pipe : {release, heldSignal}) {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
}

// A connection keeps its prepared statements between calls; a kept statement must not keep its read of the
// database open, or the next read on that connection would still see the value from before another process
// wrote.
TEST_F(RegistryProcessTest, ReadsSeeWhatAnotherProcessWroteSinceTheLastRead) {
  CreateKey("Fresh").SetUInt32Value(U8("value"), 1);
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRootKey::kUser, U8("Fresh")), kResultSuccess);
  for (std::uint32_t round = 2; round < 5; ++round) {
    std::uint32_t value = 0;
    ASSERT_EQ(key.GetUInt32Value(U8("value"), value), kResultSuccess);
    ASSERT_EQ(value, round - 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RegistryKey writer;
      ::_exit(ResultSucceeded(writer.Open(RegistryRootKey::kUser, U8("Fresh"))) &&
                      ResultSucceeded(writer.SetUInt32Value(U8("value"), round))
                  ? 0
                  : 1);
    }
    const int status = WaitForExit(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(key.GetUInt32Value(U8("value"), value), kResultSuccess);
    EXPECT_EQ(value, round);
  }
}

}  // namespace
