// Folder loads: which files count, their size accounting, duplicates across files, failed files and the
// dictionaries that ship with the library.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Folders.h>
#include <zorvcore/Log.h>

#include <string>

#include "DictionaryFolder.h"
#include "zorvappsupport/analytics/SDMDictionaryLoadError.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace zorvappsupport::analytics {
namespace {

using zorvtest::DictionaryFolder;

// Loads folders of dictionary files into an SDMValidator and checks three results: the rule table,
// the returned LoadPerfData and the asserts raised on the way. The tests write small files into a
// private DictionaryFolder, giving them distinct workflow names so that the table shows which
// files were read; the last test uses the bundled dictionaries instead. Number prefixes in file
// names fix the listing order where it matters. A load with bad files ends in an exception, but
// only after the good files are merged, so the table is checked after the failure as well.
bool Valid(const SDMValidator& validator, const char* path) {
  return validator.ValidEventPath(zorvcore::Std8ToUTF8String(path));
}

// One LOCAL rule "<workflow>|Subcat|type|subtype".
std::string OneRule(const std::string& workflow, const char* routing = "LOCAL") {
  // The node has no children, so it is a leaf and makes exactly one rule. The workflow and routing
  // are pasted in unescaped and must not contain quotes or backslashes.
  return R"({"Events": [{"workflow": ")" + workflow + R"(", "subcategory": "Subcat", "type": "type",
                         "subtype": "subtype", "routing": ")" + routing + R"("}]})";
}

// `rule` padded with spaces to exactly `size` bytes.
std::string Padded(const std::string& rule, std::size_t size) { return rule + std::string(size - rule.size(), ' '); }

TEST(DictionaryFolder, ReadsOnlyFilesEndingInDdjExactly) {
  DictionaryFolder folder;
  folder.Write("kept.ddj", OneRule("KEPT"));
  folder.Write("upper.DDJ", OneRule("UPPER"));
  folder.Write("further.ddj.bak", OneRule("FURTHER"));
  folder.Write("plain.json", OneRule("PLAIN"));
  folder.Write("noextension", OneRule("NONE"));
  std::filesystem::create_directories(folder.Path() / "nested");
  // The name ends in .ddj, so only its place in a subfolder keeps it out: the load does not
  // descend.
  std::ofstream(folder.Path() / "nested" / "inner.ddj") << OneRule("INNER");

  SDMValidator validator;
  const LoadPerfData perfData = validator.LoadDirectory(folder.Dir());
  EXPECT_EQ(perfData.mNumberOfFilesLoaded, 1u);
  EXPECT_EQ(validator.GetRules().size(), 1u);
  EXPECT_TRUE(Valid(validator, "KEPT|Subcat|type|subtype"));
}

TEST(DictionaryFolder, CountsEachFileAsItsSizePlusOneInWholeKilobytes) {
  DictionaryFolder folder;
  // Padded needs a size no smaller than the rule's text, as the unsigned subtraction would wrap
  // otherwise. The added spaces are plain JSON whitespace and do not change the rule.
  folder.Write("a_1022.ddj", Padded(OneRule("A"), 1022));  // (1022 + 1) / 1024 = 0
  folder.Write("b_1023.ddj", Padded(OneRule("B"), 1023));  // 1
  folder.Write("c_2047.ddj", Padded(OneRule("C"), 2047));  // 2
  folder.Write("d_100.ddj", Padded("{}", 100));            // 0
  folder.Write("e_empty.ddj", "");                         // counted, no rules, no failure

  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator validator;
  const LoadPerfData perfData = validator.LoadDirectory(folder.Dir());
  EXPECT_EQ(perfData.mNumberOfFilesLoaded, 5u);
  // Rounding happens per file, before adding: 0 + 1 + 2 + 0 + 0 = 3. Adding first would give (4192
  // + 5) / 1024 = 4.
  EXPECT_EQ(perfData.mTotalSizeInKb, 3u);
  EXPECT_EQ(validator.GetRules().size(), 3u);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(DictionaryFolder, AnEmptyOrMissingFolderLoadsNothing) {
  DictionaryFolder folder;
  SDMValidator validator;
  const auto empty = validator.LoadDirectory(folder.Dir());
  EXPECT_EQ(empty.mNumberOfFilesLoaded, 0u);
  EXPECT_EQ(empty.mTotalSizeInKb, 0u);
  // A folder that does not exist gives the same zero result as an empty one, and no exception.
  const auto missing = validator.LoadDirectory(zorvcore::filesupport::Dir(folder.Path() / "missing"));
  EXPECT_EQ(missing.mNumberOfFilesLoaded, 0u);
  EXPECT_TRUE(validator.GetRules().empty());
}

TEST(DictionaryFolder, TheFirstFileInListingOrderKeepsAPathDefinedTwice) {
  DictionaryFolder folder;
  folder.Write("1_first.ddj", OneRule("SAME", "LOCAL"));
  folder.Write("2_second.ddj", OneRule("SAME", "GLOBAL_APPROVED"));
  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator validator;
  validator.LoadDirectory(folder.Dir());
  // A path defined twice is reported but is no load failure: LoadDirectory returns normally and
  // the first rule stays.
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_TRUE(asserts.Contains("SAME|Subcat|type|subtype"));
  EXPECT_EQ(validator.GetRules().at(zorvcore::Std8ToUTF8String("SAME|Subcat|type|subtype")).mRouting,
            Routing::LOCAL);

  // A second load of the same folder only reports; the table stays as it was.
  const auto before = validator.GetRules();
  validator.LoadDirectory(folder.Dir());
  // On the second load both files find their path taken, which adds two reports to the first one.
  EXPECT_EQ(asserts.Count(), 3u);
  EXPECT_EQ(validator.GetRules(), before);
}

TEST(DictionaryFolder, ABadFileFailsAloneAfterEveryGoodFileIsMerged) {
  DictionaryFolder folder;
  folder.Write("1_before.ddj", OneRule("BEFORE"));
  folder.Write("2_children_object.ddj", R"({"Events": [{"workflow": "BAD", "children": {"subtype": "a"}}]})");
  folder.Write("3_after.ddj", Padded(OneRule("AFTER"), 1500));
  // 100000 nested groups go far beyond the JSON reader's depth cap, so this file fails in the
  // reader, whereas file 2 is well-formed JSON of the wrong shape.
  folder.Write("4_deep.ddj", zorvtest::NestedDictionary(100000));
  folder.Write("5_last.ddj", OneRule("LAST"));

  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator validator;
  const auto error = zorvtest::LoadFailure(validator, folder.Dir());
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), "Failure reading data dictionary");
  EXPECT_EQ(zorvtest::FailedFileNames(*error), (std::vector<std::string>{"2_children_object.ddj", "4_deep.ddj"}));
  EXPECT_NE(error->GetFailedFiles()[0].message.find("children"), std::string::npos);
  // The count covers files that were tried, so the two bad ones are included although they add no
  // rules.
  EXPECT_EQ(error->GetPerfData().mNumberOfFilesLoaded, 5u);
  // Files listed after a bad one are merged too, so the outcome does not hang on the listing order.
  EXPECT_TRUE(Valid(validator, "BEFORE|Subcat|type|subtype"));
  EXPECT_TRUE(Valid(validator, "AFTER|Subcat|type|subtype"));
  EXPECT_TRUE(Valid(validator, "LAST|Subcat|type|subtype"));
  EXPECT_EQ(validator.GetRules().size(), 3u);
  // One report per bad file, carrying the error's message.
  ASSERT_EQ(asserts.Count(), 2u);
  for (const auto& report : asserts.Reports()) {
    EXPECT_EQ(report.condition, "false");
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the rest of the message, which depends on the error, open.
    EXPECT_EQ(std::string(zorvcore::AsStringView(report.message)).rfind(
                  "Exception reading single data dictionaries from disk: ", 0),
              0u);
  }
}

TEST(DictionaryFolder, AFileThatIsNotJSONFails) {
  DictionaryFolder folder;
  // The text stops inside the Events array. The name sorts before good.ddj, so the good file is
  // merged after the failure.
  folder.Write("broken.ddj", R"({"Events": [)");
  folder.Write("good.ddj", OneRule("GOOD"));
  zorvcore::debug::ScAssertCapture asserts;
  zorvcore::logging::ScLogCapture log;
  SDMValidator validator;
  EXPECT_THROW(validator.LoadDirectory(folder.Dir()), std::runtime_error);
  EXPECT_TRUE(Valid(validator, "GOOD|Subcat|type|subtype"));
  EXPECT_TRUE(asserts.Contains("Exception reading single data dictionaries from disk: "));
  // The error is logged under the loader's context.
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Records()[0]->type, "exception");
  EXPECT_NE(log.Records()[0]->message.find("zorvappsupport.analytics.LoadSingleDictionary"), std::string::npos);
}

TEST(DictionaryFolder, TheBundledDictionariesLoadFromTheResourcesFolder) {
  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator validator;
  const LoadPerfData perfData = validator.LoadBundledDictionaries();
  // Lower bounds only, so that dictionaries can be added or grow without touching the test. At
  // least 1 KB means some file has 1023 bytes or more, as smaller ones count as 0.
  EXPECT_GE(perfData.mNumberOfFilesLoaded, 1u);
  EXPECT_GE(perfData.mTotalSizeInKb, 1u);
  // No asserts means that the bundled files define no path twice and leave no leaf without a
  // routing.
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_TRUE(Valid(validator, "APP|State|enter|app-running-state"));
  EXPECT_EQ(validator.GetRules().at(zorvcore::Std8ToUTF8String("APP|State|enter|app-running-state")).mRouting,
            Routing::GLOBAL_APPROVED);
}

}  // namespace
}  // namespace zorvappsupport::analytics
