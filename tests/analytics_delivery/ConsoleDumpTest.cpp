// The console dump: the lines of one event at each detail level, the concentrated mark, the LOCAL banner,
// the dictionary complaint in place of an invalid event, and printing on the main thread from a copy.
#include <gtest/gtest.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trace.h>

#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMSendToConsole.h"
#include "zorvappsupport/analytics/SDMTransport.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::debug::ScTraceCapture;
using zorvcore::debug::ScTraceLevel;

// Sends one event at a time to the console dump and compares the trace output as exact text.
// SendToConsole only queues the print, so each test pumps the main thread before it reads the
// ScTraceCapture, and the capture has to exist before the pump. The fixture opens the trace
// channel at level 1 and registers the test's thread as the main thread. KnownEvent strips an
// event down to known keys, and StatusOf supplies a status that counts as valid.
constexpr const char* kBanner = "***************************************************\r\n";

// An event whose eight keys are known: the five summary keys, "event.guid", "source.name" and the
// producer's "zorv.level" (plus "sourcecode.file", which starts with "source" but not "source.").
SDMEvent KnownEvent() {
  SDMEvent event("CONSOLE", "Dump", "lines", "printed", kThrowException);
  std::vector<std::string> keep = {"event.workflow", "event.subcategory", "event.type", "event.subtype",
                                   "event.dts_start"};
  std::vector<std::string> extra;
  // Other keys are collected first and removed afterwards, because removing them while the loop
  // walks the event's data could invalidate the loop.
  for (const auto& [key, value] : event.GetData()) {
    if (std::find(keep.begin(), keep.end(), key) == keep.end()) extra.push_back(key);
  }
  event.RemoveData(extra);
  event.AddSDMData("event", "guid", "G"_u8);
  event.AddSDMData("source", "name", "N"_u8);
  event.AddSDMData("sourcecode", "file", "F"_u8);
  event.AddSDMData("zorv", "level", "L"_u8);
  return event;
}

// The start time differs from run to run, so expected texts take it from the event itself.
std::string Start(const SDMEvent& event) { return zorvcore::UTF8ToStd8String(event.GetData().at("event.dts_start")); }

// Fills in only path and routing. With no violations listed the event counts as valid; a test that
// wants an invalid one adds a missing key.
SDMEventStatus StatusOf(Routing routing) {
  ValidationResults results;
  results.mEventPath = "CONSOLE|Dump|lines|printed"_u8;
  results.mRouting = routing;
  return SDMEventStatus(results);
}

class ConsoleDump : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zorvcore::threads::RegisterMainThread(); }

  // What one call prints once the main thread ran its job.
  std::string Printed(const SDMEvent& event, const SDMEventStatus& status, SDMConsoleDetail detail) {
    ScTraceCapture capture;
    SendToConsole(event, status, detail);
    EXPECT_EQ(capture.Count(), 0u) << "printed on the caller's thread";
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    for (const auto& record : capture.Records()) {
      EXPECT_EQ(record.level, 1);
      EXPECT_EQ(record.channel, "sdm.analytics");
    }
    return capture.Text("sdm.analytics");
  }

  // Lives as long as each test, which keeps the channel open while the queued print runs.
  ScTraceLevel mLevel{"sdm.analytics", 1};
};

struct DetailCase {
  const char* name;
  SDMConsoleDetail detail;
  std::vector<std::string> keys;  // the data lines, in key order
};

class ConsoleDetail : public ConsoleDump, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(ConsoleDetail, PrintsTheSummaryAndTheKeysOfTheLevel) {
  const SDMEvent event = KnownEvent();
  std::string expected = "CONSOLE|Dump|lines|printed\t" + Start(event) + "\r\n";
  for (const auto& key : GetParam().keys) {
    // Values come from the event, so the changing start time also matches at the Everything level.
    expected += "\t" + key + " : " + zorvcore::UTF8ToStd8String(event.GetData().at(key)) + "\r\n";
  }
  EXPECT_EQ(Printed(event, StatusOf(Routing::GLOBAL_APPROVED), GetParam().detail), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ConsoleDetail,
    ::testing::Values(DetailCase{"UserDataOnly", kUserDataOnly, {"sourcecode.file", "zorv.level"}},
                      DetailCase{"MostDetails", kMostDetails,
                                 {"event.guid", "source.name", "sourcecode.file", "zorv.level"}},
                      DetailCase{"Everything", kEverything,
                                 {"event.dts_start", "event.guid", "event.subcategory", "event.subtype",
                                  "event.type", "event.workflow", "source.name", "sourcecode.file", "zorv.level"}}),
    [](const ::testing::TestParamInfo<DetailCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleDump, MarksAConcentratedEvent) {
  SDMEvent event = KnownEvent();
  event.SetEventPriority(kConcentrate);
  const std::string printed = Printed(event, StatusOf(Routing::GLOBAL_APPROVED), kUserDataOnly);
  // The mark sits between the path and the tab; only the first line is compared here.
  EXPECT_EQ(printed.substr(0, printed.find("\r\n")), "CONSOLE|Dump|lines|printed **CONCENTRATED**\t" + Start(event));
}

TEST_F(ConsoleDump, FramesALocalEventInItsBanner) {
  const SDMEvent event = KnownEvent();
  // Each line inside the banner starts with a star and a space, so a data line has them before its
  // tab.
  const std::string expected = std::string(kBanner) + "*  Routing is LOCAL. No data being sent to Morvex. *\r\n" +
                               "* CONSOLE|Dump|lines|printed\t" + Start(event) + "\r\n" +
                               "* \tsourcecode.file : F\r\n* \tzorv.level : L\r\n" + kBanner;
  EXPECT_EQ(Printed(event, StatusOf(Routing::LOCAL), kUserDataOnly), expected);
}

TEST_F(ConsoleDump, PrintsOnlyTheDictionaryComplaintForAnInvalidEvent) {
  const SDMEvent event = KnownEvent();
  ValidationResults results = StatusOf(Routing::GLOBAL_APPROVED).mValidationResults;
  results.mMissingRequiredKeys = {"zorv.needed"};
  const std::string description =
      zorvcore::UTF8ToStd8String(SDMTransport::GetDictionaryViolationDescription(event, results));
  ASSERT_NE(description.find("zorv.needed"), std::string::npos);
  std::string marked;
  // Each line break of the description is followed by the mark: "a\nb" becomes "a\nDICTERROR: b".
  for (const char c : description) marked += c == '\n' ? std::string("\nDICTERROR: ") : std::string(1, c);

  ScTraceCapture capture;
  SendToConsole(event, SDMEventStatus(results), kEverything);
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  // A single record, although every detail was asked for: the complaint replaces the summary and
  // the data lines.
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Text("sdm.analytics"), "\nDICTERROR: \n" + marked + "\r\n");
}

TEST_F(ConsoleDump, PrintsFromItsOwnCopyAfterTheCallerDroppedTheEvent) {
  std::string start;
  ScTraceCapture capture;
  // The join ends the thread, and with it the event and its status, before the pump prints; a job
  // holding references would read freed memory.
  std::thread([&] {
    auto event = std::make_unique<SDMEvent>(KnownEvent());
    start = Start(*event);
    SendToConsole(*event, StatusOf(Routing::GLOBAL_APPROVED), kUserDataOnly);
  }).join();
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  EXPECT_EQ(capture.Text("sdm.analytics"),
            "CONSOLE|Dump|lines|printed\t" + start + "\r\n\tsourcecode.file : F\r\n\tzorv.level : L\r\n");
}

TEST_F(ConsoleDump, PrintsNothingWhileTheChannelIsOff) {
  // This inner level overrides the fixture's level 1 until the test ends.
  ScTraceLevel off("sdm.analytics", 0);
  EXPECT_EQ(Printed(KnownEvent(), StatusOf(Routing::GLOBAL_APPROVED), kEverything), "");
}

}  // namespace
}  // namespace zorvappsupport::analytics
