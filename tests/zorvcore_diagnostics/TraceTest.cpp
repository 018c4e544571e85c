// Tracing: channel verbosities from the API and the debug database, the change count and call-site caches,
// and capture of the traces written.

#include <gtest/gtest.h>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Trace.h>

namespace {

using namespace zorvcore::debug;

// Checks that a trace passes only when its level lies between 1 and its channel's verbosity,
// wherever that verbosity was set. The tests set levels through SetTraceLevel or debug database
// entries, then ask TraceEnabled, a call-site cache or a capture what gets through. Levels outlive
// a test, so TearDown clears them and no test starts with another's settings.
class TraceTest : public testing::Test {
 protected:
  void TearDown() override { ClearTraceLevels(); }
};

TEST_F(TraceTest, ChannelsAreOffByDefault) {
  for (int level = 0; level <= 9; ++level) EXPECT_FALSE(TraceEnabled("tt.quiet", level));
}

TEST_F(TraceTest, LevelUpToTheVerbosityIsEnabled) {
  SetTraceLevel("tt.channel", 5);
  struct Case {
    int level;
    bool enabled;
  };
  // With verbosity 5, levels 1 to 5 pass; zero and negative levels are refused although they are
  // below it. Both argument orders must agree.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{5, true}, Case{6, false}, Case{-1, false}}) {
    EXPECT_EQ(TraceEnabled("tt.channel", c.level), c.enabled) << c.level;
    EXPECT_EQ(TraceEnabled(c.level, "tt.channel"), c.enabled) << c.level;
  }
  EXPECT_FALSE(TraceEnabled("tt.other", 1));
}

TEST_F(TraceTest, SettingsComeFromApiThenDatabaseThenFallback) {
  ScDebugEntry channelEntry("trace.tt.db", "3");
  ScDebugEntry fallbackEntry("trace.*", "1");
  EXPECT_TRUE(TraceEnabled("tt.db", 3));
  EXPECT_FALSE(TraceEnabled("tt.db", 4));
  EXPECT_TRUE(TraceEnabled("tt.anything", 1));
  EXPECT_FALSE(TraceEnabled("tt.anything", 2));
  SetTraceLevel("tt.db", 8);  // the API wins over the database
  EXPECT_TRUE(TraceEnabled("tt.db", 8));
  // The API's fallback also beats the database's, so level 2 passes where the entry of 1 refused
  // it.
  SetTraceLevel("*", 2);
  EXPECT_TRUE(TraceEnabled("tt.anything", 2));
  SetTraceLevel("tt.db", -1);  // removing the API setting uncovers the database entry
  EXPECT_FALSE(TraceEnabled("tt.db", 4));
}

TEST_F(TraceTest, MalformedDatabaseLevelIsIgnored) {
  // The trailing letter spoils the whole value; it must not be read as 5.
  ScDebugEntry entry("trace.tt.bad", "5x");
  EXPECT_FALSE(TraceEnabled("tt.bad", 1));
}

TEST_F(TraceTest, ChangeCountMovesWithApiAndDatabaseChanges) {
  const std::uint64_t start = TraceChangeCount();
  SetTraceLevel("tt.c", 1);
  const std::uint64_t afterApi = TraceChangeCount();
  EXPECT_NE(afterApi, start);
  // Set directly and not through a scoped entry, so the test has to remove it itself.
  DebugDatabase::Instance().SetEntry("trace.tt.c2", "1");
  EXPECT_NE(TraceChangeCount(), afterApi);
  DebugDatabase::Instance().RemoveEntry("trace.tt.c2");
}

TEST_F(TraceTest, SiteCacheFollowsTheChangeCount) {
  // The same object is asked three times: an answer it remembers must be dropped once a level
  // changes, both upwards and downwards.
  TraceSite site;
  EXPECT_FALSE(site.Enabled("tt.site", 2));
  SetTraceLevel("tt.site", 2);
  EXPECT_TRUE(site.Enabled("tt.site", 2));
  SetTraceLevel("tt.site", 1);
  EXPECT_FALSE(site.Enabled("tt.site", 2));
}

TEST_F(TraceTest, CaptureGetsOnlyEnabledTraces) {
  ScTraceCapture capture;
  SetTraceLevel("tt.cap", 4);
  Trace(4, "tt.cap", "written\r\n");
  Trace(5, "tt.cap", "too detailed\r\n");
  Trace(1, "tt.off", "channel off\r\n");
  const int value = 42;
  ZORV_TRACE(2, "tt.cap", "value " << value << "\r\n");
  // Levels 4 and 2 fit the verbosity of 4; level 5 exceeds it and tt.off has none.
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_EQ(capture.Text("tt.cap"), "written\r\nvalue 42\r\n");
  const TraceRecord record = capture.Records().front();
  EXPECT_EQ(record.level, 4);
  EXPECT_EQ(record.channel, "tt.cap");
  EXPECT_NE(record.threadId, 0u);
  EXPECT_GT(record.time, 0);
}

TEST_F(TraceTest, DefaultSinkWritesTheChannelAndText) {
  SetTraceLevel("tt.err", 1);
  testing::internal::CaptureStderr();
  Trace(1, "tt.err", "hello\r\n");
  // The line end comes from the traced text; the sink adds only the bracketed channel.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tt.err] hello\r\n");
}

}  // namespace
