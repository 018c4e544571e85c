// The core library's spell checking on a test dictionary: words and their UTF-16 ranges, candidates, the
// personal word list, the language fallback and a missing dictionary.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Spellcheck.h>

#include "FreshProcess.h"
#include "TestDictionary.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvcore::string::spellcheck;
using zorvcore::AsUTF8View;

// Tests the library directly, without the script object. Each test works on its own dictionary and
// word list, and Check makes a new checker for each call, so a word added in between has to reach
// checkers through what they share or through the stored list. Texts go in as UTF-8 while ranges
// count UTF-16 units, with the end exclusive. One test repeats the check in another process on the
// same folders to show that added words are kept.
class SpellcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mRoot = zorvtest::TestEnvironment::Root() / ("spell-" + name);
    fs::remove_all(mRoot);
    zorvtest::WriteTestDictionary(mRoot / "dictionaries");
    zorvtest::UseSpellcheckFolders(mRoot / "dictionaries", mRoot / "prefs");
  }

  fs::path mRoot;
};

std::vector<SpellRange> Check(std::string_view text) {
  const auto checker = CreateSpellChecker();
  // Without a checker the result is a range that no text can have, so a missing dictionary is not
  // mistaken for a text without mistakes.
  if (!checker) return {{-1, -1}};
  return checker->CheckSpelling(AsUTF8View(text));
}

TEST_F(SpellcheckTest, FindsMisspelledWordsInUTF16Units) {
  // In "wrong,wrnog.right" the comma is unit 5, so the misspelled word covers 6 to 11. Text that
  // is not valid UTF-8 gives no ranges at all, not even for the "Ths" that stands before the bad
  // byte.
  const struct {
    const char* text;
    std::vector<SpellRange> expected;
  } cases[] = {
      {"Ths is wrnog", {{0, 3}, {7, 12}}},
      {"This is a text", {}},
      {"", {}},
      {"  ,.;  ", {}},
      {"don't", {}},
      {"dont' 'tis", {{0, 4}, {7, 10}}},  // outer apostrophes are no part of the word
      {"café wrnog", {{5, 10}}},          // "é" is one unit
      {"caf\xC3\xA9s", {{0, 5}}},
      {"\xF0\x9F\x98\x80 wrnog", {{3, 8}}},  // the emoji is two units
      {"wrong,wrnog.right", {{6, 11}}},
      {"Ths \xFF wrnog", {}},               // not UTF-8
      {"\xC0\xAF wrnog", {}},               // an overlong form
      {"\xED\xA0\x80 wrnog", {}},           // an encoded surrogate
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Check(row.text), row.expected);
  }
}

TEST_F(SpellcheckTest, CandidatesForARange) {
  const auto candidates = GetCandidates(AsUTF8View("Ths is wrnog"), {7, 12});
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), zorvcore::Std8ToUTF8String("wrong")), candidates.end());
  // Covers a negative start, reversed ends, an end beyond the text, ranges of no length and
  // invalid UTF-8. The largest 32-bit end has to be refused like any other that lies past the
  // text.
  const struct {
    const char* text;
    SpellRange range;
  } empty[] = {
      {"wrnog", {-1, 5}}, {"wrnog", {3, 2}}, {"wrnog", {0, 6}}, {"wrnog", {2, 2}},
      {"\xFFwrnog", {1, 6}}, {"", {0, 0}}, {"wrnog", {0, INT32_MAX}},
  };
  for (const auto& row : empty) {
    SCOPED_TRACE(std::string(row.text) + " " + std::to_string(row.range.first) + "," + std::to_string(row.range.second));
    EXPECT_TRUE(GetCandidates(AsUTF8View(row.text), row.range).empty());
  }
}

TEST_F(SpellcheckTest, AnAddedWordPassesAtOnceAndIsKept) {
  EXPECT_EQ(Check("Zorvish"), (std::vector<SpellRange>{{0, 7}}));
  EXPECT_TRUE(AddWord(AsUTF8View("Zorvish")));
  EXPECT_EQ(Check("Zorvish"), std::vector<SpellRange>{});
  // The list holds one word per line, so a word with a line break would come back as two entries.
  for (const char* refused : {"", "two\nlines", "\xFF"}) EXPECT_FALSE(AddWord(AsUTF8View(refused))) << refused;
  // Read after the refused words, so the exact comparison also shows that none of them reached the
  // file.
  std::ifstream list(mRoot / "prefs" / "SpellcheckWords.txt");
  const std::string kept((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "Zorvish\n");
}

// The initialiser registers the body at start-up, under the name that RunInFreshProcess is given
// later.
const bool kAddedWordInNewProcess = zorvtest::RegisterFreshProcessBody(
    "AddedWordInNewProcess", [](const fs::path& folder) -> std::string {
      zorvtest::UseSpellcheckFolders(folder / "dictionaries", folder / "prefs");
      // The second word is a control: "Zorvish" takes 7 units and the space one, so "wrnog" covers
      // 8 to 13. A process without a dictionary would get -1,-1 and answer "unknown".
      return Check("Zorvish wrnog") == std::vector<SpellRange>{{8, 13}} ? "known" : "unknown";
    });

TEST_F(SpellcheckTest, AnAddedWordReachesANewProcess) {
  ASSERT_TRUE(AddWord(AsUTF8View("Zorvish")));
  EXPECT_EQ(zorvtest::RunInFreshProcess("AddedWordInNewProcess", mRoot), "known");
}

TEST_F(SpellcheckTest, ALanguageWithoutDictionaryFallsBackToEnglish) {
  for (const char16_t* language : {u"de_DE", u"en-US", u"../../etc/x", u""}) {
    // A copy of the current identity in which only the language differs. The folder holds en_US
    // files alone, so each of the languages has to end up with them.
    zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
    identity.applicationLanguage = language;
    zorvcore::config::ScClientIdentity scoped(identity);
    EXPECT_TRUE(SpellcheckSupported());
    EXPECT_EQ(Check("Ths is wrnog"), (std::vector<SpellRange>{{0, 3}, {7, 12}}));
  }
}

TEST_F(SpellcheckTest, WithoutADictionaryNothingIsSupported) {
  fs::create_directories(mRoot / "none");
  zorvtest::UseSpellcheckFolders(mRoot / "none", mRoot / "prefs");
  EXPECT_FALSE(SpellcheckSupported());
  EXPECT_EQ(CreateSpellChecker(), nullptr);
  EXPECT_TRUE(GetCandidates(AsUTF8View("wrnog"), {0, 5}).empty());
  // The preferences folder is still set, so it is the missing dictionary that makes adding a word
  // fail.
  EXPECT_FALSE(AddWord(AsUTF8View("Zorvish")));
}

// One shared dictionary under one lock: checks, candidates and added words from several threads at once.
TEST_F(SpellcheckTest, CheckersOnManyThreadsShareTheDictionary) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Failures are counted in an atomic and judged once after the joins.
        if (Check("Ths is wrnog") != std::vector<SpellRange>{{0, 3}, {7, 12}}) wrong.fetch_add(1);
        // Threads 0 and 4 add "Zorvax" and "Zorvex", five times each, so repeated additions are
        // covered as well. Threads 1 and 5 ask for candidates in the meantime.
        if (t % 4 == 0 && i % 10 == 0) AddWord(AsUTF8View("Zorv" + std::string(1, static_cast<char>('a' + t)) + "x"));
        if (t % 4 == 1 && GetCandidates(AsUTF8View("wrnog"), {0, 5}).empty()) wrong.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Check("Zorvax Zorvex"), std::vector<SpellRange>{});
}

}  // namespace
