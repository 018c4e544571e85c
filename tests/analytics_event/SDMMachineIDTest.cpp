// The analytics device id and salt files: made once, read back, shared between processes, and replaced only
// when unreadable.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Guid.h>

#include <set>
#include <string>

#include "AnalyticsTestText.h"
#include "ChildProcess.h"
#include "FreshProcess.h"
#include "PrefsFolder.h"
#include "zorvappsupport/analytics/SDMMachineID.h"

namespace zorvappsupport::analytics {
namespace {

namespace fs = std::filesystem;
using zorvtest::ReadWholeFile;
using zorvtest::WriteWholeFile;

using zorvtest::Text;
// Passing false asks for the device id and true for the salt; both come from the same function,
// each with a file of its own.
std::string DeviceID() { return Text(GetCreateMachineID(false)); }

// The stored form and the returned form differ by one character: the file holds the 36-character
// GUID and a line end, 37 bytes in all, while the caller gets the GUID alone.
TEST(SDMMachineID, MakesEachFileOnceAndReadsItBack) {
  zorvtest::ScPrefsFolder prefs;
  zorvcore::debug::ScAssertCapture asserts;
  const std::string deviceID = DeviceID();
  const std::string salt = Text(GetCreateMachineID(true));
  EXPECT_TRUE(zorvcore::Guid::FromString(deviceID)) << deviceID;
  EXPECT_TRUE(zorvcore::Guid::FromString(salt)) << salt;
  EXPECT_NE(deviceID, salt);
  EXPECT_EQ(ReadWholeFile(prefs.DeviceIDFile()), deviceID + "\n");
  EXPECT_EQ(ReadWholeFile(prefs.SaltFile()), salt + "\n");
  // The repeated calls have to give back what the files hold. A function that made a new GUID on
  // each call would pass every check above and fail here.
  EXPECT_EQ(DeviceID(), deviceID);
  EXPECT_EQ(Text(GetCreateMachineID(true)), salt);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(SDMMachineID, TwoRunsWithOnePreferencesFolderGiveTheSameId) {
  zorvtest::ScPrefsFolder prefs;
  // Each child is a process of its own, so no variable can carry the id from one run to the next;
  // only the file in the preferences folder can.
  const std::string first = zorvtest::RunInChild(DeviceID);
  const std::string second = zorvtest::RunInChild(DeviceID);
  EXPECT_TRUE(zorvcore::Guid::FromString(first)) << first;
  EXPECT_EQ(second, first);
  EXPECT_EQ(DeviceID(), first);
}

TEST(SDMMachineID, ProcessesRacingToCreateTheFileAgreeOnOneId) {
  for (int round = 0; round < 10; ++round) {
    zorvtest::ScPrefsFolder prefs;
    // Eight processes start on a folder without either file. Each answers with "id|salt" in one
    // string, so a single comparison covers both files. The round is repeated ten times because
    // one run may happen not to hit the race.
    zorvtest::ChildProcesses racers(8, [] { return DeviceID() + "|" + Text(GetCreateMachineID(true)); });
    const auto answers = racers.Answers();
    const std::set<std::string> distinct(answers.begin(), answers.end());
    // One distinct answer means that all eight agree. The assertion also stops the test before the
    // next check, which would compare just one of several answers. On failure the first and last
    // of the sorted set show two that differ.
    ASSERT_EQ(distinct.size(), 1u) << "round " << round << ": " << *distinct.begin() << " / " << *distinct.rbegin();
    // The answer must also be what the files hold, not just what the racers share. Taking 36
    // characters leaves out the line end.
    EXPECT_EQ(*distinct.begin(),
              ReadWholeFile(prefs.DeviceIDFile()).substr(0, 36) + "|" + ReadWholeFile(prefs.SaltFile()).substr(0, 36));
    // No draft is left behind.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(prefs.CompanyFolder())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"zorvAnalyticsID.dat", "zorvAnalyticsPS.dat"}));
  }
}

TEST(SDMMachineID, StoredTextIsTakenAsItStands) {
  zorvtest::ScPrefsFolder prefs;
  // There is no GUID check on reading: any non-empty text of acceptable size is the id. A trailing
  // line end is removed when present, and its absence is no error.
  WriteWholeFile(prefs.DeviceIDFile(), "not-a-guid\n");
  WriteWholeFile(prefs.SaltFile(), "salt without line end");
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(DeviceID(), "not-a-guid");
  EXPECT_EQ(Text(GetCreateMachineID(true)), "salt without line end");
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(SDMMachineID, EmptyOrUnreadableFilesAreReplacedByANewId) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t assertions;
  };
  // Text that is empty once its line end is removed counts as no id and is replaced without a
  // report. Content of 100,000 characters is refused as a read failure, so it is reported once and
  // then replaced in the same way.
  const Case cases[] = {
      {"empty", "", 0},
      {"line end only", "\n", 0},
      {"larger than an id can be", std::string(100'000, 'x'), 1},
  };
  for (const auto& c : cases) {
    zorvtest::ScPrefsFolder prefs;
    WriteWholeFile(prefs.DeviceIDFile(), c.content);
    zorvcore::debug::ScAssertCapture asserts;
    const std::string id = DeviceID();
    EXPECT_TRUE(zorvcore::Guid::FromString(id)) << c.name << ": " << id;
    EXPECT_EQ(ReadWholeFile(prefs.DeviceIDFile()), id + "\n") << c.name;
    ASSERT_EQ(asserts.Count(), c.assertions) << c.name;
    // Just the oversized case gets here. The count was asserted above, so index 0 exists.
    if (c.assertions == 1) {
      const auto report = asserts.Reports()[0];
      EXPECT_EQ(report.function, "zorvappsupport::analytics::GetCreateMachineID");
      EXPECT_EQ(report.condition, "false");
      // Finding the text at position 0 with rfind is a starts-with test. What follows the prefix
      // is the exception's own wording and is left open.
      EXPECT_EQ(Text(report.message).rfind("Exception reading file zorvAnalyticsID.dat: ", 0), 0u)
          << Text(report.message);
    }
  }
}

TEST(SDMMachineID, FileThatCanBeNeitherReadNorWrittenGivesNoId) {
  zorvtest::ScPrefsFolder prefs;
  // A folder at the file's path makes the read fail and then the write as well, which gives two
  // reports in that order and an empty answer instead of an id that could not be kept.
  fs::create_directories(prefs.SaltFile());  // a folder where the file should be
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(GetCreateMachineID(true), zorvcore::UTF8String());
  const auto reports = asserts.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(Text(reports[0].message).rfind("Exception reading file zorvAnalyticsPS.dat: ", 0), 0u);
  EXPECT_EQ(Text(reports[1].message).rfind("Exception writing file zorvAnalyticsPS.dat: ", 0), 0u);
  EXPECT_EQ(reports[1].function, "zorvappsupport::analytics::GetCreateMachineID");
  EXPECT_TRUE(fs::is_directory(prefs.SaltFile()));
  // One entry, the folder itself, means that the failed write left no draft beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(prefs.CompanyFolder()), fs::directory_iterator()), 1);
}

TEST(SDMMachineID, CompanyFolderThatCannotBeMadeGivesNoId) {
  zorvtest::ScPrefsFolder prefs;
  // With a plain file in place of the folder there is no id file to read, which is the ordinary
  // first-run state and goes unreported. Only the write that follows fails, hence one report here
  // and two in the test above.
  WriteWholeFile(prefs.CompanyFolder(), "a file where the folder should be");
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(GetCreateMachineID(false), zorvcore::UTF8String());
  const auto reports = asserts.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Text(reports[0].message).rfind("Exception writing file zorvAnalyticsID.dat: ", 0), 0u)
      << Text(reports[0].message);
  EXPECT_TRUE(fs::is_regular_file(prefs.CompanyFolder()));
}

TEST(SDMMachineID, CompanyNameCannotLeaveThePreferencesFolder) {
  zorvtest::ScPrefsFolder prefs;
  zorvcore::config::ClientIdentity identity;
  // The slash in the name becomes a dash, so "../.." turns into the single folder name "..-.."
  // directly below the preferences root rather than a path that climbs out of it.
  identity.companyName = u"../..";
  const zorvcore::config::ScClientIdentity scoped(identity);
  const std::string id = DeviceID();
  EXPECT_TRUE(zorvcore::Guid::FromString(id)) << id;
  EXPECT_EQ(ReadWholeFile(prefs.Root() / "..-.." / "zorvAnalyticsID.dat"), id + "\n");
}

// The bool exists so that its initializer registers the body before any test runs. The cache lasts
// as long as its process, so this sequence needs a process in which nothing has filled it yet.
const bool kCacheRetriesBody =
    zorvtest::RegisterFreshProcessBody("SDMMachineID.CacheRetries", [](const std::filesystem::path& folder) {
      const zorvtest::ScPrefsFolder prefs(folder);
      fs::create_directories(prefs.DeviceIDFile());  // no id can be had
      zorvcore::debug::ScAssertCapture asserts;
      const std::string missing = Text(GetCachedMachineID(false));
      // The folder is still empty, so a plain remove is enough to clear the way for the file.
      fs::remove(prefs.DeviceIDFile());
      const std::string filled = Text(GetCachedMachineID(false));
      // The file now says something else than the cache. A cached call that went back to the file
      // would return "other" and the result would end in "changed".
      WriteWholeFile(prefs.DeviceIDFile(), "other\n");
      const bool kept = Text(GetCachedMachineID(false)) == filled;
      return "[" + missing + "] " + std::to_string(filled.size()) + " " + (kept ? "kept" : "changed");
    });

TEST(SDMMachineID, CacheRetriesUntilAnIdIsHadThenKeepsIt) {
  zorvtest::ScPrefsFolder prefs;
  // Read from left to right: the first call had no id, the second made one of 36 characters, and
  // the third ignored the changed file.
  EXPECT_EQ(zorvtest::RunInFreshProcess("SDMMachineID.CacheRetries", prefs.Root()), "[] 36 kept");
}

}  // namespace
}  // namespace zorvappsupport::analytics
