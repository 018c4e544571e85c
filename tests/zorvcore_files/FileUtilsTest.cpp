// FileUtils: whole-file reads and writes, path texts, safe and unique file names.
#include <zorvcore/Errors.h>
#include <zorvcore/FileUtils.h>

#include "FilesTestFolder.h"

namespace {

namespace fs = std::filesystem;
using zorvcore::utility::FileUtils;
using FileUtilsTest = zorvtest::FilesTestFolder;

// Exercises the static helpers of FileUtils: some work on real files below mFolder, others only on
// path texts. They take UTF-16 strings, so U16 converts the test's paths on the way in and for
// comparing the results. Reading reports failure by an empty result and folder creation by false,
// while a failed write throws.
std::u16string U16(const fs::path& path) { return zorvcore::Std8ToUTF16String(path.native()); }

TEST_F(FileUtilsTest, WholeFileReadAndWrite) {
  const fs::path path = mFolder / "icon.svg";
  // The length of 8 covers the 6 characters of the tag, the nul and the last byte; a plain literal
  // would stop at the nul.
  FileUtils::SimpleWriteStringToFile(U16(path), std::string("<svg/>\0\x01", 8));
  const auto block = FileUtils::SimpleReadFileIntoBuffer(U16(path));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->AsStringView(), std::string_view("<svg/>\0\x01", 8));
  // The new content is shorter, so any remains of the old 8 bytes would show.
  FileUtils::SimpleWriteStringToFile(U16(path), "short");
  EXPECT_EQ(FileUtils::SimpleReadFileIntoBuffer(U16(path))->AsStringView(), "short");

  WriteText(mFolder / "empty", "");
  const auto empty = FileUtils::SimpleReadFileIntoBuffer(U16(mFolder / "empty"));
  // An empty file still yields a block; only a missing file or a folder yields none.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_FALSE(FileUtils::SimpleReadFileIntoBuffer(U16(mFolder / "missing")));
  EXPECT_FALSE(FileUtils::SimpleReadFileIntoBuffer(U16(mFolder)));
  EXPECT_THROW(FileUtils::SimpleWriteStringToFile(U16(mFolder / "no" / "folder"), "x"), zorvcore::filesupport::file_exception);
}

TEST_F(FileUtilsTest, ExistenceAndFolderCreation) {
  WriteText(mFolder / "f", "");
  EXPECT_TRUE(FileUtils::FileExists(U16(mFolder / "f")));
  EXPECT_FALSE(FileUtils::FileExists(U16(mFolder)));
  EXPECT_FALSE(FileUtils::FileExists(u""));
  EXPECT_TRUE(FileUtils::EnsureDirectoryExists(U16(mFolder / "a" / "b" / "c")));
  EXPECT_TRUE(FileUtils::DirectoryExists(U16(mFolder / "a" / "b" / "c")));
  // A plain file stands where a folder is needed; this is answered with false, not an exception.
  EXPECT_FALSE(FileUtils::EnsureDirectoryExists(U16(mFolder / "f" / "below")));
}

TEST(FileUtilsText, PathTexts) {
  EXPECT_EQ(FileUtils::AddTrailingSlash(u"/a/b"), u"/a/b/");
  EXPECT_EQ(FileUtils::AddTrailingSlash(u"/a/b/"), u"/a/b/");
  // An empty path turns into the root folder, so callers have to rule it out if they don't mean
  // that.
  EXPECT_EQ(FileUtils::AddTrailingSlash(u""), u"/");
  EXPECT_EQ(FileUtils::GetPathTitle(u"/usr/bin/MyApp.bin"), u"MyApp");
  EXPECT_EQ(FileUtils::GetPathTitle(u"MyApp"), u"MyApp");
  EXPECT_EQ(FileUtils::GetPathTitle(zorvcore::Std8ToUTF8String("/x/.hidden")), zorvcore::Std8ToUTF8String(".hidden"));
}

TEST(FileUtilsText, NamesMadeFitForSaving) {
  struct Case {
    const char16_t* name;
    const char16_t* normalized;
    const char16_t* replaced;
  };
  // Normalizing trims outer spaces and drops control characters and trailing dots; replacing then
  // swaps each reserved character for one dash. "  Look: A/B?  " first becomes "Look: A/B?" and
  // then "Look- A-B-". A name made only of dots ends up empty.
  const Case cases[] = {
      {u"Default", u"Default", u"Default"},
      {u"  Look: A/B?  ", u"Look: A/B?", u"Look- A-B-"},
      {u"tab\there\x01", u"tabhere", u"tabhere"},
      {u"ends with dots...", u"ends with dots", u"ends with dots"},
      {u"a\\b*c\"d<e>f|g", u"a\\b*c\"d<e>f|g", u"a-b-c-d-e-f-g"},
      {u"..", u"", u""},
  };
  for (const Case& c : cases) {
    const std::u16string normalized = FileUtils::NormalizePathForSaving(c.name);
    EXPECT_EQ(normalized, c.normalized);
    EXPECT_EQ(FileUtils::ReplaceIllegalFileNameCharacters(normalized, u'-'), c.replaced);
  }
  // Without normalizing first, the dots are replaced too, so the result cannot mean the parent
  // folder.
  EXPECT_EQ(FileUtils::ReplaceIllegalFileNameCharacters(u"..", u'-'), u"--");
}

TEST_F(FileUtilsTest, UniqueFileNameSkipsTakenNames) {
  const fs::path wanted = mFolder / "Preset.json";
  EXPECT_EQ(FileUtils::UniqueFileName(U16(wanted), false), U16(wanted));
  WriteText(wanted, "");
  WriteText(mFolder / "Preset 2.json", "");
  // Numbers start at 2, before the extension; 2 is taken, so 3 is next.
  EXPECT_EQ(FileUtils::UniqueFileName(U16(wanted), false), U16(mFolder / "Preset 3.json"));
  EXPECT_FALSE(fs::exists(mFolder / "Preset 3.json"));
  // With true the file is created as well, which reserves the name: the same call afterwards moves
  // on to 4.
  EXPECT_EQ(FileUtils::UniqueFileName(U16(wanted), true), U16(mFolder / "Preset 3.json"));
  EXPECT_TRUE(fs::exists(mFolder / "Preset 3.json"));
  EXPECT_EQ(FileUtils::UniqueFileName(U16(wanted), true), U16(mFolder / "Preset 4.json"));
}

}  // namespace
