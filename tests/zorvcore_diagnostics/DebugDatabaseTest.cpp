// The debug database: settings files, command-line pairs, scoped entries and "true"-only switches.

#include <gtest/gtest.h>

#include <fstream>

#include <zorvcore/DebugDatabase.h>

#include "TestEnvironment.h"

namespace {

using namespace zorvcore::debug;

// Exercises the process-wide debug database through direct calls, settings files, command-line
// arguments and scoped entries. The file tests write their input below the test environment's root
// folder, load it and then read the entries back. Since all tests share one database instance,
// their keys begin with "ddt.", and the fixture removes those keys after each test.
std::filesystem::path WriteFile(const std::string& name, const std::string& content) {
  const std::filesystem::path path = zorvtest::TestEnvironment::Root() / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class DebugDatabaseTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const auto& [key, value] : DebugDatabase::Instance().Entries()) {
      // rfind with position 0 can match only at the very start, so this tests for the prefix. Keys
      // of other suites stay in place, and a new test here must keep to the prefix to be cleaned
      // up.
      if (key.rfind("ddt.", 0) == 0) DebugDatabase::Instance().RemoveEntry(key);
    }
  }
  DebugDatabase& mDatabase = DebugDatabase::Instance();
};

TEST_F(DebugDatabaseTest, GetEntryGivesTheTextOrTheDefault) {
  EXPECT_EQ(mDatabase.GetEntry("ddt.missing"), "");
  EXPECT_EQ(mDatabase.GetEntry("ddt.missing", "10000"), "10000");
  EXPECT_FALSE(mDatabase.HasEntry("ddt.missing"));
  EXPECT_TRUE(mDatabase.SetEntry("ddt.key", "-1"));
  EXPECT_EQ(mDatabase.GetEntry("ddt.key"), "-1");
  EXPECT_EQ(mDatabase.GetEntry("ddt.key", "0"), "-1");
  // An empty key is refused, in line with the file and argument loaders, which don't accept
  // "=value" either.
  EXPECT_FALSE(mDatabase.SetEntry("", "x"));
}

TEST_F(DebugDatabaseTest, SwitchIsOnOnlyWhenTheEntryReadsTrue) {
  struct Case {
    const char* entry;
    bool on;
  };
  // The comparison is exact: other capitals, "1" and even a trailing space leave the switch off.
  // SetEntry keeps that space, whereas the file loader trims values.
  for (const Case& c : {Case{"true", true}, Case{"True", false}, Case{"TRUE", false}, Case{"1", false},
                        Case{"yes", false}, Case{"true ", false}, Case{"", false}}) {
    mDatabase.SetEntry("ddt.switch", c.entry);
    EXPECT_EQ(mDatabase.GetSwitch("ddt.switch"), c.on) << '"' << c.entry << '"';
  }
  EXPECT_FALSE(mDatabase.GetSwitch("ddt.absent"));
}

TEST_F(DebugDatabaseTest, SettingsFileIsParsedLineByLine) {
  const auto path = WriteFile("settings.txt",
                              "# developer switches\n"
                              "ddt.a=true\n"
                              "  ddt.b  =  spaced value  \r\n"
                              "\n"
                              "ddt.url=http://x/?a=b\n"
                              "no equals sign\n"
                              "=no key\n"
                              "ddt.empty=\n");
  std::vector<std::string> errors;
  // The result is false because two lines are malformed, yet the well-formed lines before and
  // after them are still stored.
  EXPECT_FALSE(mDatabase.LoadFromFile(path, &errors));
  // Comments and blank lines count in the numbering, so the line without an equals sign is number
  // 6.
  EXPECT_EQ(errors, (std::vector<std::string>{"line 6: expected key=value", "line 7: expected key=value"}));
  EXPECT_EQ(mDatabase.GetEntry("ddt.a"), "true");
  EXPECT_EQ(mDatabase.GetEntry("ddt.b"), "spaced value");
  // The line is split at its first equals sign, so later ones belong to the value.
  EXPECT_EQ(mDatabase.GetEntry("ddt.url"), "http://x/?a=b");
  EXPECT_TRUE(mDatabase.HasEntry("ddt.empty"));
  // An entry that is present but empty wins over the default, which applies only to a missing key.
  EXPECT_EQ(mDatabase.GetEntry("ddt.empty", "default"), "");
}

TEST_F(DebugDatabaseTest, WellFormedFileLoadsCleanly) {
  // The last line has no newline at its end and must still be read.
  const auto path = WriteFile("good.txt", "ddt.x=1\n# comment\nddt.y=2");
  std::vector<std::string> errors;
  EXPECT_TRUE(mDatabase.LoadFromFile(path, &errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(mDatabase.GetEntry("ddt.y"), "2");
}

TEST_F(DebugDatabaseTest, UnreadableOrOversizedFilesAreRefused) {
  std::vector<std::string> errors;
  EXPECT_FALSE(mDatabase.LoadFromFile(zorvtest::TestEnvironment::Root() / "absent.txt", &errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("absent.txt"), std::string::npos);
  // The value alone is 1,048,576 characters. With the 8 characters of "ddt.big=" and the newline
  // the file holds 1,048,585 bytes, and it is refused whole, so no entry appears.
  const auto big = WriteFile("big.txt", "ddt.big=" + std::string(1 << 20, 'x') + "\n");
  EXPECT_FALSE(mDatabase.LoadFromFile(big));
  EXPECT_FALSE(mDatabase.HasEntry("ddt.big"));
}

TEST_F(DebugDatabaseTest, ArgumentsOfTheFormKeyValueAreStored) {
  // Arguments without a key before an equals sign come back in their original order, for the
  // caller to handle; the rest become entries.
  const auto others = mDatabase.LoadFromArguments({"ddt.c=true", "--verbose", "ddt.d=a=b", "=x", "plain"});
  EXPECT_EQ(others, (std::vector<std::string>{"--verbose", "=x", "plain"}));
  EXPECT_TRUE(mDatabase.GetSwitch("ddt.c"));
  EXPECT_EQ(mDatabase.GetEntry("ddt.d"), "a=b");
}

TEST_F(DebugDatabaseTest, ScopedEntryRestoresTheFormerState) {
  mDatabase.SetEntry("ddt.kept", "old");
  mDatabase.SetEntry("ddt.removed", "present");
  {
    ScDebugEntry set("ddt.kept", "new");
    // nullopt takes the entry out for the scope, which differs from setting it to an empty text.
    ScDebugEntry removed("ddt.removed", std::nullopt);
    ScDebugEntry added("ddt.added", "x");
    EXPECT_EQ(mDatabase.GetEntry("ddt.kept"), "new");
    EXPECT_FALSE(mDatabase.HasEntry("ddt.removed"));
    EXPECT_TRUE(mDatabase.HasEntry("ddt.added"));
  }
  EXPECT_EQ(mDatabase.GetEntry("ddt.kept"), "old");
  EXPECT_EQ(mDatabase.GetEntry("ddt.removed"), "present");
  EXPECT_FALSE(mDatabase.HasEntry("ddt.added"));
}

TEST_F(DebugDatabaseTest, ChangeCountMovesOnEveryChange) {
  // The count belongs to the shared database and earlier tests have moved it, so only comparisons
  // with a value taken here are meaningful.
  const std::uint64_t start = mDatabase.ChangeCount();
  mDatabase.SetEntry("ddt.n", "1");
  EXPECT_GT(mDatabase.ChangeCount(), start);
  const std::uint64_t afterSet = mDatabase.ChangeCount();
  // Removing a key that isn't there changes nothing, so the count must stay put.
  mDatabase.RemoveEntry("ddt.absent");
  EXPECT_EQ(mDatabase.ChangeCount(), afterSet);
  mDatabase.RemoveEntry("ddt.n");
  EXPECT_GT(mDatabase.ChangeCount(), afterSet);
}

}  // namespace
