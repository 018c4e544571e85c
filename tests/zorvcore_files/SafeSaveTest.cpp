// SafeSave: the target holds either its old or its whole new content, whatever happens during the save.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <zorvcore/Errors.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/SafeSave.h>

#include "FilesTestFolder.h"
#include "SaveInChild.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvcore::filesupport;
using zorvcore::utility::FileUtils;
using SafeSaveTest = zorvtest::FilesTestFolder;

// Counts direct children only, hidden ones included, so a leftover temporary file whose name
// starts with a dot is noticed.
int CountEntries(const fs::path& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST_F(SafeSaveTest, CommitReplacesTheTargetAndLeavesNothingElse) {
  const File target(mFolder / "preset.json");
  WriteText(target.GetPath(), "old");
  {
    SafeSave save(target);
    // Being in the target's folder keeps both files on one file system, where a rename can replace
    // the target in one step.
    EXPECT_EQ(save.GetTempFile().GetPath().parent_path(), mFolder);
    EXPECT_NE(save.GetTempFile(), target);
    FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), "new content");
    // Writing to the temporary file must not touch the target; only Commit does.
    EXPECT_EQ(ReadText(target.GetPath()), "old");
    save.Commit();
    EXPECT_TRUE(save.IsCommitted());
  }
  EXPECT_EQ(ReadText(target.GetPath()), "new content");
  // Counted after the block, when the SafeSave has been destroyed, so its cleanup is covered too.
  EXPECT_EQ(CountEntries(mFolder), 1);
}

TEST_F(SafeSaveTest, FailureMidWriteLeavesTheOldFileIntact) {
  const File target(mFolder / "settings.json");
  WriteText(target.GetPath(), "old content");
  try {
    SafeSave save(target);
    FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), "half of the new");
    // Leaves the block without a commit, so the destructor of the SafeSave has to remove the
    // half-written temporary file.
    throw std::runtime_error("serializer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadText(target.GetPath()), "old content");
  EXPECT_EQ(CountEntries(mFolder), 1);
}

// SIGKILL runs no destructors, so unlike the exception case a temporary file may remain; only the
// target's content is checked.
TEST_F(SafeSaveTest, ProcessKilledMidWriteLeavesTheOldFileIntact) {
  const File target(mFolder / "state.json");
  WriteText(target.GetPath(), "old content");
  // The child sends one byte through this pipe once its temporary file is written, which fixes the
  // moment of the kill without sleeping.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SafeSave save(target);
    FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), std::string(1 << 20, 'n'));
    (void)::write(ready[1], "w", 1);
    ::pause();  // killed here, before the commit
    ::_exit(0);
  }
  char signal = 0;
  // Blocks until the child has written all 1048576 bytes, so the kill falls between the write and
  // a commit.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Confirms that the signal ended the child, not a normal exit through _exit(0).
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadText(target.GetPath()), "old content");
}

// Compares temporary files that differ in one respect each: whether their save still runs, which
// target they belong to, how old they are and whether their name has the full pattern.
TEST_F(SafeSaveTest, AbandonedTemporaryFilesGoAndNoneInUse) {
  const File preset(mFolder / "preset.json");
  const File other(mFolder / "other.json");
  WriteText(preset.GetPath(), "old");
  zorvtest::SaveInChild killedSave(preset);
  zorvtest::SaveInChild killedOtherSave(other);
  zorvtest::SaveInChild running(preset);
  const fs::path killed = killedSave.TempFile();
  const fs::path killedOther = killedOtherSave.TempFile();
  const fs::path runningFile = running.TempFile();
  ASSERT_TRUE(fs::exists(killed) && fs::exists(killedOther) && fs::exists(runningFile));
  killedSave.Kill();
  killedOtherSave.Kill();
  SafeSave here(preset);  // a save of this process, under way
  // Has the target's name and a six-letter part, but is not aged yet, so its age alone protects it
  // at first.
  const fs::path fresh = mFolder / ".preset.json.AbCdEf.safesave";  // just left by a save that does not lock
  // Lacks the part between the target's name and the suffix, so it must survive every cleanup,
  // however old it is.
  const fs::path lookalike = mFolder / ".preset.json.safesave";
  WriteText(fresh, "");
  WriteText(lookalike, "");
  // All but the fresh file are aged, so those that survive do so for some reason other than their
  // age.
  for (const fs::path& path : {killed, killedOther, runningFile, here.GetTempFile().GetPath(), lookalike}) {
    zorvtest::SaveInChild::Age(path);
  }

  // Limited to one target: the leftover of other.json stays until the whole folder is cleaned
  // below.
  SafeSave::RemoveAbandoned(preset);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(killedOther));  // another target's
  EXPECT_TRUE(fs::exists(runningFile));  // its save still runs
  EXPECT_TRUE(fs::exists(here.GetTempFile().GetPath()));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(lookalike));

  SafeSave::RemoveAbandonedIn(Dir(mFolder));
  EXPECT_FALSE(fs::exists(killedOther));
  EXPECT_TRUE(fs::exists(runningFile));
  EXPECT_TRUE(fs::exists(here.GetTempFile().GetPath()));
  // Once its process is gone, the file that survived two cleanups counts as abandoned.
  running.Kill();
  zorvtest::SaveInChild::Age(fresh);
  SafeSave::RemoveAbandonedIn(Dir(mFolder));
  EXPECT_FALSE(fs::exists(runningFile));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(lookalike));

  // The save that was under way all along still commits.
  FileUtils::SimpleWriteStringToFile(here.GetTempFile().FullPath(), "new");
  here.Commit();
  EXPECT_EQ(ReadText(preset.GetPath()), "new");
}

TEST_F(SafeSaveTest, NewTargetAndMissingFolderAreMade) {
  // The Presets folder does not exist yet, and nothing in the test creates it directly.
  const File target(mFolder / "Presets" / "first.json");
  SafeSave save(target);
  FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), "{}");
  save.Commit();
  EXPECT_EQ(ReadText(target.GetPath()), "{}");
}

TEST_F(SafeSaveTest, KeepsThePermissionsOfTheTarget) {
  const File target(mFolder / "private.json");
  WriteText(target.GetPath(), "old");
  // Owner read and write only, mode 0600. The new content arrives in another file, so the mode has
  // to be carried over to survive the replacement.
  fs::permissions(target.GetPath(), fs::perms::owner_read | fs::perms::owner_write);
  SafeSave save(target);
  FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), "new");
  save.Commit();
  // The mask keeps just the owner, group and other bits, leaving out set-user-ID and similar ones.
  EXPECT_EQ(fs::status(target.GetPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SafeSaveTest, FailedCommitLeavesTheTargetUnchanged) {
  const fs::path targetPath = mFolder / "busy";
  fs::create_directories(targetPath / "occupied");  // a non-empty folder cannot be replaced by a file
  SafeSave save{File(targetPath)};
  FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), "new");
  // The failure surfaces as an exception, and the save must not count as committed afterwards.
  EXPECT_THROW(save.Commit(), file_exception);
  EXPECT_FALSE(save.IsCommitted());
  EXPECT_TRUE(fs::is_directory(targetPath / "occupied"));
}

}  // namespace
