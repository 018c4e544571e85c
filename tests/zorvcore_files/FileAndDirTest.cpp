// File and Dir: names, creation, deletion, renaming, times, listing, and their errors.
#include <chrono>
#include <vector>

#include <zorvcore/Dir.h>
#include <zorvcore/Errors.h>
#include <zorvcore/File.h>

#include "FilesTestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvcore::filesupport;
using FileAndDirTest = zorvtest::FilesTestFolder;

// Runs File and Dir through their operations on real files below mFolder, while the tests of pure
// path texts touch no disk. Names walks a listing from the given start to EndFiles and makes each
// path relative to the folder, so the listing tests can compare plain strings, order included.
// Failures are expected as file_exception or dir_exception, but deleting something that is
// missing, or listing a missing folder, is no error.
std::vector<std::string> Names(const Dir& folder, FileIterator begin) {
  std::vector<std::string> names;
  for (auto it = begin; it != folder.EndFiles(); ++it) {
    names.push_back(fs::relative(it->GetPath(), folder.GetPath()).string());
  }
  return names;
}

TEST(FileNames, SplitsNameTitleAndExtension) {
  struct Case {
    const char* path;
    const char16_t* name;
    const char16_t* title;
    const char16_t* extensionWithDot;
  };
  // Only the last dot splits, so archive.tar.gz has the title archive.tar. A dot in front starts
  // no extension, which leaves .profile with none, and letter case is kept.
  const Case cases[] = {
      {"/a/clip.mp4", u"clip.mp4", u"clip", u".mp4"},
      {"/a/archive.tar.gz", u"archive.tar.gz", u"archive.tar", u".gz"},
      {"/a/README", u"README", u"README", u""},
      {"/a/.profile", u".profile", u".profile", u""},
      {"/a/b/../Dict.DDJ", u"Dict.DDJ", u"Dict", u".DDJ"},
  };
  for (const Case& c : cases) {
    const File file(fs::path(c.path));
    EXPECT_EQ(file.GetName(), c.name) << c.path;
    EXPECT_EQ(file.GetTitle(), c.title) << c.path;
    EXPECT_EQ(file.GetExtension(true), c.extensionWithDot) << c.path;
    const std::u16string withDot = c.extensionWithDot;
    // The check for empty is needed because substr(1) on an empty string throws.
    EXPECT_EQ(file.GetExtension(false), withDot.empty() ? withDot : withDot.substr(1)) << c.path;
  }
  EXPECT_EQ(File(fs::path("/x/y.mp3")).GetExtensionUTF8(true), zorvcore::Std8ToUTF8String(".mp3"));
  // The parent step is resolved in the text alone; the folder need not exist.
  EXPECT_EQ(File(u"/x/y/../z.txt", kStorageTypeNative).FullPathUTF8(), zorvcore::Std8ToUTF8String("/x/z.txt"));
  EXPECT_TRUE(File().IsEmpty());
  EXPECT_EQ(File(Dir(fs::path("/x/")), u"n.txt").GetPath(), fs::path("/x/n.txt"));
  // A trailing slash is dropped, so the folder's last part is still its name.
  EXPECT_EQ(Dir(fs::path("/x/y/")).FullPath(), u"/x/y");
}

TEST_F(FileAndDirTest, CreateMakesParentsAndKeepsExistingContent) {
  const File file(mFolder / "new" / "deep" / "f.txt");
  EXPECT_FALSE(file.Exists());
  file.Create(false);
  EXPECT_TRUE(file.Exists());
  EXPECT_EQ(file.Size(), 0u);
  WriteText(file.GetPath(), "kept");
  // With false, a file that exists is accepted and its content left alone; with true, as below, it
  // is an error.
  file.Create(false);
  EXPECT_EQ(ReadText(file.GetPath()), "kept");
  EXPECT_THROW(file.Create(true), file_exception);
}

TEST_F(FileAndDirTest, DeleteRemovesAndToleratesMissingFile) {
  const File file(mFolder / "gone.txt");
  WriteText(file.GetPath(), "x");
  file.Delete();
  EXPECT_FALSE(file.Exists());
  EXPECT_NO_THROW(file.Delete());
  EXPECT_EQ(file.Size(), 0u);
}

TEST_F(FileAndDirTest, RenameReplacesTargetAndRejectsPaths) {
  // Not const: a successful Rename also moves the object to the new path, which the next check
  // relies on.
  File file(mFolder / "clip.mp4.download.bin");
  WriteText(file.GetPath(), "new");
  WriteText(mFolder / "clip.mp4", "old");
  file.Rename(u"clip.mp4");
  EXPECT_EQ(file.GetPath(), mFolder / "clip.mp4");
  EXPECT_EQ(ReadText(mFolder / "clip.mp4"), "new");
  EXPECT_FALSE(fs::exists(mFolder / "clip.mp4.download.bin"));
  // Rename takes a bare name within the same folder. A name with a slash is refused, and so is
  // "..", which has no slash but still leads out of the folder.
  EXPECT_THROW(file.Rename(u"../escape"), file_exception);
  EXPECT_THROW(file.Rename(u".."), file_exception);
  EXPECT_THROW(File(mFolder / "missing").Rename(u"other"), file_exception);
}

TEST_F(FileAndDirTest, ModificationTimeCanBeSetToCreationTime) {
  const File file(mFolder / "App_timing.txt");
  WriteText(file.GetPath(), "t");
  const auto created = file.Created();
  // The 1200 ms reach below a whole second, so a time stored in full seconds would fail the exact
  // comparison.
  const auto later = created + std::chrono::milliseconds(1200);
  file.SetModified(later);
  EXPECT_EQ(file.Modified(), later);
  file.SetModified(created);
  EXPECT_EQ(file.Modified(), created);
  // Neither change of the modification time may move the creation time.
  EXPECT_EQ(file.Created(), created);
}

TEST_F(FileAndDirTest, TimesOfMissingFileThrowNamingThePath) {
  const File file(mFolder / "absent");
  try {
    (void)file.Modified();
    FAIL() << "no exception";
  } catch (const file_exception& error) {
    EXPECT_EQ(error.GetPath(), file.GetPath());
    EXPECT_EQ(error.GetResult(), zorvcore::kResultFileError);
  }
}

TEST_F(FileAndDirTest, ListsFilesInNameOrderWithRecursionFilterAndCancel) {
  // The folder "empty" adds nothing to the file listings but must appear among the subfolders.
  fs::create_directories(mFolder / "sub" / "inner");
  fs::create_directories(mFolder / "empty");
  for (const char* name : {"b.ddj", "a.ddj", "c.txt", "sub/z.ddj", "sub/inner/y.ddj"}) WriteText(mFolder / name, "");
  const Dir folder(mFolder);

  EXPECT_EQ(Names(folder, folder.BeginFiles()), (std::vector<std::string>{"a.ddj", "b.ddj", "c.txt"}));
  // A folder's own files come before those of its subfolders, so sub/z.ddj precedes
  // sub/inner/y.ddj although "inner" sorts before "z".
  EXPECT_EQ(Names(folder, folder.BeginFiles(true)),
            (std::vector<std::string>{"a.ddj", "b.ddj", "c.txt", "sub/z.ddj", "sub/inner/y.ddj"}));
  // The filter judges files only; folders are still entered, or the two nested files would be
  // missing.
  const auto onlyDdj = [](const File& file) { return file.GetExtension(true) == u".ddj"; };
  EXPECT_EQ(Names(folder, folder.BeginFiles(true, {}, onlyDdj)),
            (std::vector<std::string>{"a.ddj", "b.ddj", "sub/z.ddj", "sub/inner/y.ddj"}));
  int asked = 0;
  // Answers false twice and true on the third call, which must end the listing after two files.
  // The counter is captured by reference, so copies of the function share it.
  const auto stopAfterTwo = [&asked] { return ++asked > 2; };
  EXPECT_EQ(Names(folder, folder.BeginFiles(true, stopAfterTwo)), (std::vector<std::string>{"a.ddj", "b.ddj"}));

  std::vector<std::u16string> subNames;
  // Only direct subfolders are listed: sub/inner does not appear.
  for (const Dir& sub : folder.ListSubDirs()) subNames.push_back(sub.GetName());
  EXPECT_EQ(subNames, (std::vector<std::u16string>{u"empty", u"sub"}));
}

TEST_F(FileAndDirTest, MissingFolderListsNothing) {
  const Dir missing(mFolder / "nowhere");
  EXPECT_FALSE(missing.Exists());
  EXPECT_TRUE(missing.BeginFiles(true) == missing.EndFiles());
  EXPECT_TRUE(missing.ListSubDirs().empty());
}

TEST_F(FileAndDirTest, CreateAndDeleteFolderTrees) {
  // The last argument decides whether the folder is created at once; with false, as for nested,
  // the object only names it until Create is called.
  const Dir child(Dir(mFolder), u"Presets", true);
  EXPECT_TRUE(child.Exists());
  const Dir nested(child, u"a", false);
  EXPECT_FALSE(nested.Exists());
  nested.Create();
  // Puts a file two levels down, so Delete has to remove a whole tree and not just an empty
  // folder.
  WriteText(nested.GetPath() / "p.json", "{}");
  child.Delete();
  EXPECT_FALSE(child.Exists());
  EXPECT_NO_THROW(child.Delete());

  WriteText(mFolder / "plain", "");
  // A plain file is in the way, first at the path itself and then as its parent.
  EXPECT_THROW(Dir(mFolder / "plain").Create(), dir_exception);
  EXPECT_THROW(Dir(mFolder / "plain" / "below").Create(), dir_exception);
}

}  // namespace
