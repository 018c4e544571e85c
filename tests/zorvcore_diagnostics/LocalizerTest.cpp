// The localizer: keys give their default or a loaded translation; other texts come back unchanged.

#include <gtest/gtest.h>

#include <fstream>

#include <zorvcore/Localizer.h>

#include "TestEnvironment.h"

namespace {

using namespace zorvcore;
using zorvcore::config::Localizer;

// Feeds keys and plain texts to the shared localizer and compares what would be shown. A key has
// the form "$$$/path=default": a loaded translation for the path wins, otherwise the default is
// used, and placeholders are filled in afterwards. Translations outlive a single test because the
// localizer is shared, so TearDown clears them.
class LocalizerTest : public testing::Test {
 protected:
  void TearDown() override { mLocalizer.ClearTranslations(); }
  Localizer& mLocalizer = Localizer::Get();
};

TEST_F(LocalizerTest, TextsWithoutTranslation) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // The first equals sign ends the key, so "x=y" is a whole default and an empty default shows as
  // empty text. Without an equals sign, or with an empty path, the text isn't a key and comes back
  // as it is.
  for (const Case& c : {Case{"$$$/zorvappsupport/progress/OverallProgressTitle=Total Progress", "Total Progress"},
                        Case{"$$$/app/Presets/DefaultPresetName=(Default)", "(Default)"},
                        Case{"$$$/a/b=x=y", "x=y"},
                        Case{"$$$/a/b=", ""},
                        Case{"Plain text", "Plain text"},
                        Case{"$$$/no/default", "$$$/no/default"},
                        Case{"$$$/=orphan", "$$$/=orphan"},
                        Case{"", ""}}) {
    EXPECT_EQ(mLocalizer.LocalizeUTF8(c.text), Std8ToUTF8String(c.shown)) << c.text;
  }
  EXPECT_EQ(mLocalizer.Localize("$$$/HTTPDownloadStream/FileTransferCanceled=Canceled"), u"Canceled");
}

TEST_F(LocalizerTest, PlaceholdersAreFilled) {
  const char* key = "$$$/zorvappsupport/utility/progress/UniformCollectionProgressItem/StatusWithTitle=@0: @1 of @2";
  EXPECT_EQ(mLocalizer.LocalizeUTF8(key, {"Copy"_u8, "3"_u8, "10"_u8}), "Copy: 3 of 10"_u8);
  // Inserted text isn't searched again: the "@1" put in for @0 stays, and so does the @1 that has
  // no argument.
  EXPECT_EQ(mLocalizer.LocalizeUTF8("$$$/x=@0 copy @1", {"@1"_u8}), "@1 copy @1"_u8);
}

TEST_F(LocalizerTest, TranslationReplacesTheDefault) {
  // The path is given without the "$$$/" prefix and without the default.
  mLocalizer.SetTranslation("HTTPDownloadStream/FileTransferJobFailed", "Échec : @0"_u8);
  EXPECT_EQ(mLocalizer.LocalizeUTF8("$$$/HTTPDownloadStream/FileTransferJobFailed=Failed: @0", {"disk"_u8}),
            "Échec : disk"_u8);
  mLocalizer.ClearTranslations();
  EXPECT_EQ(mLocalizer.LocalizeUTF8("$$$/HTTPDownloadStream/FileTransferJobFailed=Failed: @0"), "Failed: @0"_u8);
}

TEST_F(LocalizerTest, TranslationFileIsLoaded) {
  const auto path = zorvtest::TestEnvironment::Root() / "de_DE.txt";
  std::ofstream(path) << "# German\n"
                         "$$$/HTTPDownloadStream/FileTransferCanceled=Abgebrochen\n"
                         "missing prefix=Nein\n"
                         "$$$/app/Presets/DefaultPresetName=(Standard)\n";
  std::vector<std::string> errors;
  EXPECT_FALSE(mLocalizer.LoadTranslationFile(path, &errors));
  EXPECT_EQ(errors, (std::vector<std::string>{"line 3: expected key=value"}));
  EXPECT_EQ(mLocalizer.Localize("$$$/HTTPDownloadStream/FileTransferCanceled=Canceled"), u"Abgebrochen");
  EXPECT_EQ(mLocalizer.LocalizeUTF8("$$$/app/Presets/DefaultPresetName=(Default)"), "(Standard)"_u8);
  EXPECT_FALSE(mLocalizer.LoadTranslationFile(zorvtest::TestEnvironment::Root() / "absent.txt"));
}

}  // namespace
