// The preset storages on real folders: file collection, unique names, the folder store's repairs and
// refusals, the single-file store's handling of an unreadable file, and names that try to leave their folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include <zorvcore/Trace.h>

#include "PresetTestSupport.h"
#include "SaveInChild.h"
#include "zorvappsupport/presets/DirBasedStorage.h"
#include "zorvappsupport/presets/FileBasedStorage.h"

namespace zorvtest {
namespace {

namespace fs = std::filesystem;
using zorvappsupport::presets::CollectFiles;
using zorvappsupport::presets::GetFileWithUniqueName;
using zorvappsupport::presets::GetLocalPresetsBaseDir;
using zorvappsupport::presets::GetPresetsBaseDirName;
using zorvappsupport::presets::kDefaultPresetName;
using zorvappsupport::presets::kPresetFlagDefault;
using zorvappsupport::presets::SerializeToFileJSON;
using zorvcore::filesupport::Dir;
using zorvcore::filesupport::File;
using DirStorage = zorvappsupport::presets::DirBasedStorage<MyPresetData>;
using FileStorage = zorvappsupport::presets::FileBasedStorage<MyPresetData>;

// Every regular file below `folder` with its content.
std::map<fs::path, std::string> Snapshot(const fs::path& folder) {
  // A folder that is missing or cannot be opened gives an empty map: the error code stands in for
  // an exception and ends the loop. Empty folders leave no entry either, so comparing two
  // snapshots says nothing about them.
  std::map<fs::path, std::string> files;
  std::error_code error;
  // With the default options the iterator does not descend into linked directories, so files
  // behind a directory link stay out of the map.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files[it->path()] = ReadText(it->path());
  }
  return files;
}

// Goes through the library's own serializer, so tests can compare whole files byte for byte and
// can plant files without going through a storage.
std::string PresetFileText(const TestPreset& preset) {
  return zorvcore::UTF8ToStd8String(zorvcore::serialization::Serializer<TestPreset>::ToUTF8String(preset));
}

class PresetStorageTest : public PresetFolderTest {};

TEST_F(PresetStorageTest, BaseFolderIsPresetsInThePreferences) {
  EXPECT_EQ(zorvcore::UTF16ToStd8String(GetPresetsBaseDirName()), "Presets");
  EXPECT_EQ(GetLocalPresetsBaseDir().GetPath(), PresetsFolder());
}

TEST_F(PresetStorageTest, CollectFilesTakesTheExactExtensionOfTheFolderItself) {
  const fs::path folder = mRoot / "collect";
  // Four names have to fall out: "c.JSON" differs in case, "d.txt" in extension, "json" has no
  // dot, and "sub/e.json" sits one level down. "b.json" is written before "a.json", yet the result
  // is expected in name order.
  for (const char* name : {"b.json", "a.json", "c.JSON", "d.txt", "json", "sub/e.json"}) WriteText(folder / name, "{}");
  // The vector starts with one entry to show that success replaces its content: two files are
  // expected afterwards, not three.
  std::vector<File> files{File(mRoot / "sentinel")};
  ASSERT_TRUE(CollectFiles(Dir(folder), u".json", files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].GetPath(), folder / "a.json");
  EXPECT_EQ(files[1].GetPath(), folder / "b.json");

  // No match and a missing folder both return false, and in both cases the caller's vector must
  // stay as it was.
  std::vector<File> untouched{File(mRoot / "sentinel")};
  EXPECT_FALSE(CollectFiles(Dir(folder), u".xml", untouched));
  EXPECT_FALSE(CollectFiles(Dir(mRoot / "missing"), u".json", untouched));
  ASSERT_EQ(untouched.size(), 1u);
  EXPECT_EQ(untouched[0].GetPath(), mRoot / "sentinel");
}

TEST_F(PresetStorageTest, UniqueNamesStayInTheirFolder) {
  const fs::path folder = mRoot / "unique";
  fs::create_directories(folder);
  // Separators, colons and question marks turn into "-", while outer spaces and trailing dots are
  // dropped: "  spaced. " becomes "spaced". Leading dots survive if something follows them, as in
  // "..-x". A name with nothing left, such as "" or "..", falls back to "-", so there is a file
  // name in every case here.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"Test1", "Test1.json"},   {u"a/b", "a-b.json"}, {u"../x", "..-x.json"}, {u"a:b?", "a-b-.json"},
      {u"  spaced. ", "spaced.json"}, {u"", "-.json"},  {u"..", "-.json"},       {u"/", "-.json"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(expected);
    const File file = GetFileWithUniqueName(Dir(folder), name, u".json");
    EXPECT_EQ(file.GetPath(), folder / expected);
    // The function only chooses a path. Creating the file is left to the caller, so the name is
    // free only until someone writes there.
    EXPECT_FALSE(fs::exists(file.GetPath()));
  }
  WriteText(folder / "Taken.json", "{}");
  // How the name is varied is left open on purpose: the checks ask for a free path in the same
  // folder with the same extension, whatever the stem.
  const File other = GetFileWithUniqueName(Dir(folder), u"Taken", u".json");
  EXPECT_EQ(other.GetPath().parent_path(), folder);
  EXPECT_NE(other.GetPath(), folder / "Taken.json");
  EXPECT_EQ(other.GetPath().extension(), ".json");
  EXPECT_FALSE(fs::exists(other.GetPath()));
}

TEST_F(PresetStorageTest, FolderStoreWritesByNameAndRewritesTheMappedFile) {
  DirStorage storage(u"store", u".json");
  const fs::path folder = PresetsFolder() / "store";
  // No preset has been stored yet, so it is the constructor that creates the folder.
  EXPECT_TRUE(fs::is_directory(folder));
  TestPreset preset = MakePreset("Test1");
  ASSERT_TRUE(storage.StorePreset(preset));
  ASSERT_TRUE(fs::exists(folder / "Test1.json"));
  // The Guid stays the same, and the storage finds the file by Guid. The second store therefore
  // rewrites Test1.json, and the new name shows up in the content but not in the file name.
  preset.mName = U8("Renamed");
  ASSERT_TRUE(storage.StorePreset(preset));
  EXPECT_FALSE(fs::exists(folder / "Renamed.json"));
  EXPECT_EQ(ReadText(folder / "Test1.json"), PresetFileText(preset));

  // Another preset with the same name gets a file of its own.
  const TestPreset twin = MakePreset("Test1");
  // `MakePreset` gives the twin a Guid of its own, so no file is mapped to it, and Test1.json is
  // already taken. Two listed presets prove that the first file was not overwritten.
  ASSERT_TRUE(storage.StorePreset(twin));
  std::vector<TestPreset> listed;
  ASSERT_TRUE(storage.RetrieveAllPresets(listed));
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(mAsserts.Count(), 0u);
}

TEST_F(PresetStorageTest, FolderStoreRepairsDuplicateGuids) {
  const fs::path folder = PresetsFolder() / "dups";
  const TestPreset first = MakePreset("Orig");
  // The copy shares the Guid. The payload number differs (99 against the builder's 7), which later
  // shows that the repair kept the second file's data and did not duplicate the first one's.
  TestPreset second = first;
  second.mData.mUInt32 = 99;
  WriteText(folder / "a.json", PresetFileText(first));
  WriteText(folder / "b.json", PresetFileText(second));
  // The repair has to happen whether or not the channel is traced, so both passes make the same
  // checks and only the expected trace text differs.
  for (const bool tracing : {true, false}) {
    SCOPED_TRACE(tracing);
    // The first pass ends by erasing b.json, so the duplicate has to be planted again before the
    // second storage loads the folder.
    WriteText(folder / "b.json", PresetFileText(second));
    zorvcore::debug::ScTraceLevel level("zorvcore.presets", tracing ? 2 : 0);
    zorvcore::debug::ScTraceCapture traces;
    DirStorage storage(u"dups", u".json");
    std::vector<TestPreset> listed;
    ASSERT_TRUE(storage.RetrieveAllPresets(listed));
    ASSERT_EQ(listed.size(), 2u);
    // Files are read in name order, so a.json claims the Guid and stays unchanged. The later
    // b.json is the one that receives a new Guid and the " copy" suffix.
    EXPECT_EQ(listed[0], first);
    EXPECT_NE(listed[1].mGuid, first.mGuid);
    EXPECT_EQ(listed[1].mName, U8("Orig copy"));
    EXPECT_EQ(listed[1].mData.mUInt32, 99u);
    // The repair also reaches the disk. If it lived only in the list, the next load would meet the
    // same duplicate and hand out yet another Guid.
    EXPECT_EQ(ReadText(folder / "b.json"), PresetFileText(listed[1]));
    EXPECT_EQ(traces.Text("zorvcore.presets"),
              tracing ? "Fixing preset with duplicate GUID: " + (folder / "b.json").string() + "\r\n" : "");
    // The repaired preset is mapped under its new Guid: erasing it removes b.json.
    ASSERT_TRUE(storage.ErasePreset(listed[1].mGuid));
    EXPECT_FALSE(fs::exists(folder / "b.json"));
  }
}

TEST_F(PresetStorageTest, FailedRepairWriteIsTracedAndTheCopyStillListed) {
  // Root may write into a folder whatever its permission bits say, so the write would succeed and
  // there would be no failure to observe.
  if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not stop root";
  const fs::path folder = PresetsFolder() / "ro";
  const TestPreset first = MakePreset("Orig");
  WriteText(folder / "a.json", PresetFileText(first));
  WriteText(folder / "b.json", PresetFileText(first));
  DirStorage storage(u"ro", u".json");
  // Read and execute still let the files be listed and opened, but nothing can be created or
  // renamed in the folder. A safe save needs its temporary file next to the target, so rewriting
  // b.json fails although that file itself is writable.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  zorvcore::debug::ScTraceLevel level("zorvcore.presets", 2);
  zorvcore::debug::ScTraceCapture traces;
  std::vector<TestPreset> listed;
  // A failed write does not fail the load: the caller still gets both presets, the second under
  // its new Guid.
  EXPECT_TRUE(storage.RetrieveAllPresets(listed));
  // Restored before the first ASSERT, which would leave the function on failure and keep the
  // folder read-only.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[1].mGuid, first.mGuid);
  EXPECT_NE(traces.Text().find("Error writing preset file: " + (folder / "b.json").string()), std::string::npos);
  EXPECT_TRUE(mAsserts.Contains("SerializeToFileJSON failed: "));
}

TEST_F(PresetStorageTest, FolderStoreMarksDefaultNameAndSkipsNilGuidAndCorruptFiles) {
  const fs::path folder = PresetsFolder() / "mixed";
  // The builder leaves the flags at 0, so a default flag seen later can only come from the storage
  // recognising the name.
  TestPreset named = MakePreset(kDefaultPresetName);
  TestPreset nil = MakePreset("nil");
  nil.mGuid = zorvcore::Guid();
  const TestPreset good = MakePreset("good");
  WriteText(folder / "default.json", PresetFileText(named));
  WriteText(folder / "nil.json", PresetFileText(nil));
  WriteText(folder / "good.json", PresetFileText(good));
  // The text stops inside a string, so parsing fails before any preset exists.
  WriteText(folder / "corrupt.json", "{\"Guid\": \"trunc");
  // What a safe save interrupted by a crash leaves behind.
  WriteText(folder / ".good.json.Ab12Cd.safesave", PresetFileText(MakePreset("temp")));
  // Taken once all five files are in place and before the storage is made, so a change by the
  // constructor would show as well.
  const auto before = Snapshot(folder);

  DirStorage storage(u"mixed", u".json");
  std::vector<TestPreset> listed;
  ASSERT_TRUE(storage.RetrieveAllPresets(listed));
  // Of the five files only default.json and good.json count. The nil Guid and the cut-off text
  // each raise an assertion and are passed over, and the temporary file does not end in ".json".
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].mName, U8(kDefaultPresetName));
  EXPECT_EQ(listed[0].mFlags, kPresetFlagDefault);
  EXPECT_EQ(listed[1], good);
  EXPECT_TRUE(mAsserts.Contains("Preset has invalid Guid (ignored)"));
  EXPECT_TRUE(mAsserts.Contains("DeserializeFromFileJSON failed: JSON not well-formed"));
  // Nothing is repaired on disk here: the default flag exists only in the listed copy, and the two
  // rejected files stay for the user to recover.
  EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(PresetStorageTest, FolderStoreWithoutFilesLeavesTheListAndEraseNeedsAMappedGuid) {
  DirStorage storage(u"empty", u".json");
  std::vector<TestPreset> listed{MakePreset("kept")};
  // An empty folder is a normal state: the result is false and the list is left alone, but no
  // assertion is raised.
  EXPECT_FALSE(storage.RetrieveAllPresets(listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].mName, U8("kept"));
  EXPECT_EQ(mAsserts.Count(), 0u);

  EXPECT_FALSE(storage.ErasePreset(zorvcore::Guid::CreateUnique()));
  ASSERT_EQ(mAsserts.Count(), 1u);
  EXPECT_EQ(mAsserts.Last()->message, U8("Can't find preset file to erase"));
  // This is the text of the asserted expression inside the storage, so renaming that map or its
  // iterator means changing this line too.
  EXPECT_EQ(mAsserts.Last()->condition, "it != mGuidToFileMap.end()");
}

TEST_F(PresetStorageTest, HostileStorageNamesStayInsideAndResetRemovesOnlyTheirFolder) {
  // Neighbours that a name escaping its folder would reach.
  WriteText(mRoot / "prefs" / "x" / "keep.txt", "neighbour");
  WriteText(mRoot / "prefs" / "Presets" / "other" / "keep.json", "{}");
  WriteText(mRoot / "keep.txt", "outside");
  // Covers the whole test root, so a stray write or deletion in preferences, in a neighbouring
  // storage or outside both would be noticed.
  const auto before = Snapshot(mRoot);
  struct Case {
    const char16_t* name;
    const char* folder;
    const char* file;  // the single file: name and extension cleaned together
  };
  // Slashes become "-" and trailing dots go: "../../.." turns into "..-..-..", then "..-..-". The
  // single file is that same result plus the extension, "..-..-.json". "/abs" loses its leading
  // slash the same way, so joining it to the base folder cannot replace the base as an absolute
  // path would.
  const Case cases[] = {{u"../x", "..-x", "..-x.json"},
                        {u"a/b", "a-b", "a-b.json"},
                        {u"../../..", "..-..-", "..-..-.json"},
                        {u"/abs", "-abs", "-abs.json"}};
  for (const auto& [name, folder, file] : cases) {
    SCOPED_TRACE(folder);
    DirStorage storage(name, u".json");
    ASSERT_TRUE(storage.StorePreset(MakePreset("p")));
    EXPECT_TRUE(fs::exists(PresetsFolder() / folder / "p.json"));
    EXPECT_TRUE(storage.Reset());
    // The folder needs its own check, because the snapshot comparison after the loop sees regular
    // files only and would miss an empty folder left behind.
    EXPECT_FALSE(fs::exists(PresetsFolder() / folder));

    FileStorage single(name, u".json");
    ASSERT_TRUE(single.StorePreset(MakePreset("p")));
    EXPECT_TRUE(fs::exists(PresetsFolder() / file));
    EXPECT_TRUE(single.Reset());
  }
  EXPECT_EQ(Snapshot(mRoot), before);

  // An extension cannot lead elsewhere either.
  DirStorage storage(u"ext", u"/../../evil");
  // The slashes of the extension become "-" as well, giving "-..-..-evil". Appended to "p" or
  // "ext" it is one plain file name, so both files stay where an ordinary extension would put
  // them.
  ASSERT_TRUE(storage.StorePreset(MakePreset("p")));
  EXPECT_TRUE(fs::exists(PresetsFolder() / "ext" / "p-..-..-evil"));
  FileStorage single(u"ext", u"/../../evil");
  ASSERT_TRUE(single.StorePreset(MakePreset("p")));
  EXPECT_TRUE(fs::exists(PresetsFolder() / "ext-..-..-evil"));
  EXPECT_TRUE(storage.Reset());
  EXPECT_TRUE(single.Reset());
  EXPECT_EQ(Snapshot(mRoot), before);
}

TEST_F(PresetStorageTest, NamesThatCleanToNothingRefuseEverything) {
  WriteText(PresetsFolder() / "keep.json", "{}");
  const auto before = Snapshot(mRoot);
  // An empty name joined to the base would mean the presets folder itself, and a reset would then
  // take every other storage with it. Storages refuse such names, unlike `GetFileWithUniqueName`,
  // which falls back to "-".
  for (const char16_t* name : {u"", u".", u"..", u" . "}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(name));
    DirStorage storage(name, u".json");
    std::vector<TestPreset> listed;
    // A fresh capture in each pass, started after the folder store is made. Each refused call adds
    // one assertion: 4 from the folder store, 8 once the single-file store has refused its four.
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_FALSE(storage.RetrieveAllPresets(listed));
    EXPECT_FALSE(storage.StorePreset(MakePreset("p")));
    EXPECT_FALSE(storage.ErasePreset(zorvcore::Guid::CreateUnique()));
    EXPECT_FALSE(storage.Reset());
    EXPECT_EQ(asserts.Count(), 4u);
    FileStorage single(name, u".json");
    EXPECT_FALSE(single.RetrieveAllPresets(listed));
    EXPECT_FALSE(single.StorePreset(MakePreset("p")));
    EXPECT_FALSE(single.ErasePreset(zorvcore::Guid::CreateUnique()));
    EXPECT_FALSE(single.Reset());
    EXPECT_EQ(asserts.Count(), 8u);
  }
  EXPECT_EQ(Snapshot(mRoot), before);
  EXPECT_TRUE(fs::is_directory(PresetsFolder()));
}

TEST_F(PresetStorageTest, StorageFolderThatIsALinkIsNotFollowed) {
  const fs::path outside = mRoot / "outside";
  const TestPreset preset = MakePreset("outside");
  WriteText(outside / "outside.json", PresetFileText(preset));
  fs::create_directories(PresetsFolder());
  // The link has exactly the name the storage will use, and its target holds a valid preset. A
  // storage that followed it would list that preset and write "new" beside it.
  fs::create_directory_symlink(outside, PresetsFolder() / "linked");
  DirStorage storage(u"linked", u".json");
  std::vector<TestPreset> listed;
  EXPECT_FALSE(storage.RetrieveAllPresets(listed));
  EXPECT_TRUE(listed.empty());
  EXPECT_FALSE(storage.StorePreset(MakePreset("new")));
  // Reset succeeds by removing the link itself; the folder it points to and the preset in it must
  // survive.
  EXPECT_TRUE(storage.Reset());
  // `symlink_status` looks at the link, whereas a plain `exists` on the path would follow it and
  // also report false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(PresetsFolder() / "linked")));
  EXPECT_EQ(ReadText(outside / "outside.json"), PresetFileText(preset));
  EXPECT_EQ(Snapshot(outside).size(), 1u);
}

TEST_F(PresetStorageTest, StrictlyBelowIsJudgedOnResolvedFolders) {
  const fs::path base = mRoot / "base";
  fs::create_directories(base / "real");
  fs::create_directories(mRoot / "elsewhere");
  fs::create_directory_symlink(mRoot / "elsewhere", base / "link");
  // A second spelling of the base, so that a path which does not begin with the text of `base` can
  // still lie below it.
  fs::create_directory_symlink(base, mRoot / "base-link");
  struct Case {
    fs::path path;
    bool below;
  };
  // The parent is resolved and the last component is taken as it stands, so a link inside the base
  // counts as below while "link/x" resolves to "elsewhere/x" and does not. "real/.." resolves to
  // the base itself, which is not strictly below. A missing entry is allowed. "basement" shares
  // the letters of "base", which a plain text prefix test would accept.
  const Case cases[] = {
      {base / "real", true},
      {base / "missing", true},
      {base / "link", true},  // the link itself, not what it points at
      {base / "link" / "x", false},
      {base, false},
      {base / "real" / "..", false},
      {base / ".", false},
      {mRoot / "elsewhere", false},
      {mRoot / "base-link" / "real", true},
      {mRoot / "basement", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zorvappsupport::presets::detail::IsStrictlyBelow(c.path, base), c.below);
  }
}

TEST_F(PresetStorageTest, SingleFileStoreAppendsReplacesAndErases) {
  FileStorage storage(u"single", u".json");
  const fs::path file = PresetsFolder() / "single.json";
  EXPECT_FALSE(fs::exists(file));
  std::vector<TestPreset> listed;
  // A file that does not exist yet means an empty storage: false, but no assertion, in contrast to
  // a file that exists and cannot be read.
  EXPECT_FALSE(storage.RetrieveAllPresets(listed));
  EXPECT_EQ(mAsserts.Count(), 0u);

  TestPreset a = MakePreset("a");
  const TestPreset b = MakePreset("b");
  ASSERT_TRUE(storage.StorePreset(a));
  ASSERT_TRUE(storage.RetrieveAllPresets(listed));
  ASSERT_EQ(listed, std::vector<TestPreset>{a});
  ASSERT_TRUE(storage.StorePreset(b));
  // Same Guid, new name: the entry is replaced where it stands. The expected order is a2, b;
  // removing and appending would give b, a2.
  a.mName = U8("a2");
  ASSERT_TRUE(storage.StorePreset(a));
  ASSERT_TRUE(storage.RetrieveAllPresets(listed));
  EXPECT_EQ(listed, (std::vector<TestPreset>{a, b}));

  const std::string before = ReadText(file);
  // An unknown Guid is refused quietly here, while the folder store asserts on it. The file must
  // keep its exact bytes.
  EXPECT_FALSE(storage.ErasePreset(zorvcore::Guid::CreateUnique()));
  EXPECT_EQ(ReadText(file), before);
  ASSERT_TRUE(storage.ErasePreset(a.mGuid));
  ASSERT_TRUE(storage.RetrieveAllPresets(listed));
  EXPECT_EQ(listed, std::vector<TestPreset>{b});
  EXPECT_EQ(mAsserts.Count(), 0u);

  EXPECT_TRUE(storage.Reset());
  EXPECT_FALSE(fs::exists(file));
}

// The ".safesave" files below `folder`.
std::vector<fs::path> TempFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& [path, text] : Snapshot(folder)) {
    // `extension` returns the last suffix only, so a name like ".good.json.Ab12Cd.safesave"
    // matches despite its earlier dots.
    if (path.extension() == ".safesave") found.push_back(path);
  }
  return found;
}

TEST_F(PresetStorageTest, SavesKilledMidWriteLeaveNothingOnceTheStorageNextLoadsOrSaves) {
  struct Case {
    const char* name;
    std::function<bool(const TestPreset&)> store;  // through a storage made anew
    std::function<std::size_t()> retrieve;          // the number of presets listed
    std::vector<fs::path> ownSaves;                 // killed saves of the storage's files
    fs::path foreignSave;                           // a killed save of a file that is not the storage's
  };
  const fs::path folder = PresetsFolder() / "killed";
  const fs::path single = PresetsFolder() / "single.json";
  // The folder store owns many files, so its two killed saves have different targets, one of them
  // a file that never came to exist. The single-file store owns one file, so both of its killed
  // saves aim at that one. The foreign target lies in the same presets folder but belongs to
  // neither storage.
  const Case cases[] = {
      {"folder storage", [](const TestPreset& p) { return DirStorage(u"killed", u".json").StorePreset(p); },
       [] {
         std::vector<TestPreset> listed;
         DirStorage(u"killed", u".json").RetrieveAllPresets(listed);
         return listed.size();
       },
       {folder / "kept.json", folder / "new.json"}, PresetsFolder() / "beside.json"},
      {"single-file storage", [](const TestPreset& p) { return FileStorage(u"single", u".json").StorePreset(p); },
       [] {
         std::vector<TestPreset> listed;
         FileStorage(u"single", u".json").RetrieveAllPresets(listed);
         return listed.size();
       },
       {single, single}, PresetsFolder() / "other.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.store(MakePreset("kept")));
    std::vector<fs::path> left;
    for (const fs::path& target : c.ownSaves) {
      // The path is kept in `left` because this object ends with the pass; `foreign` and `running`
      // below live on until the end of the case.
      SaveInChild killed{File(target)};
      left.push_back(killed.TempFile());
    }
    SaveInChild foreign{File(c.foreignSave)};
    // It has the same target as the first killed save, so the only thing that can spare its
    // temporary file is that its process is still alive.
    SaveInChild running{File(c.ownSaves.front())};  // still under way: never touched
    // All four files are aged alike, so age cannot explain which of them survive the next save.
    for (const fs::path& path : {left[0], left[1], foreign.TempFile(), running.TempFile()}) SaveInChild::Age(path);
    // Killed before the store, so this file survives because of its target and not because its
    // save is still running.
    foreign.Kill();

    ASSERT_TRUE(c.store(MakePreset("second")));
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_FALSE(fs::exists(left[1]));
    EXPECT_TRUE(fs::exists(running.TempFile()));
    EXPECT_TRUE(fs::exists(foreign.TempFile()));
    // From here on the file of `running` is abandoned too, and the following load has to remove
    // it. That covers cleaning on load, as the store above covered cleaning on save.
    running.Kill();
    EXPECT_EQ(c.retrieve(), 2u);
    EXPECT_EQ(TempFiles(PresetsFolder()), std::vector<fs::path>{foreign.TempFile()});
    // `TempFiles` looks through the whole presets folder, so a leftover from this case would
    // appear in the next one's list.
    fs::remove(foreign.TempFile());
  }
  EXPECT_EQ(mAsserts.Count(), 0u);
}

TEST_F(PresetStorageTest, UnreadableSingleFileIsKeptByteForByte) {
  const fs::path file = PresetsFolder() / "broken.json";
  // Three ways to be unreadable: JSON that breaks off, an empty file, and well-formed JSON that is
  // an object instead of a list of presets.
  for (const std::string& text : {std::string("[{\"Guid\": \"cut off"), std::string(""), std::string("{\"a\":1}")}) {
    SCOPED_TRACE(text);
    WriteText(file, text);
    FileStorage storage(u"broken", u".json");
    zorvcore::debug::ScAssertCapture asserts;
    std::vector<TestPreset> listed{MakePreset("kept")};
    EXPECT_FALSE(storage.RetrieveAllPresets(listed));
    EXPECT_EQ(listed.size(), 1u);
    // Storing has to fail, because writing a list with only the new preset would destroy whatever
    // could still be rescued from the file.
    EXPECT_FALSE(storage.StorePreset(MakePreset("new")));
    EXPECT_FALSE(storage.ErasePreset(listed[0].mGuid));
    EXPECT_EQ(ReadText(file), text);
    EXPECT_TRUE(asserts.Contains("DeserializeFromFileJSON failed: "));
  }
}

}  // namespace
}  // namespace zorvtest
