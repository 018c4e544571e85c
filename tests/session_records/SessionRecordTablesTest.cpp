// The session records' tables and pure steps, in this process: the exit classification and its texts, the
// state and issue names, key paths, leaf names, the original metadata, the events' data and the build-loop
// values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/File.h>
#include <zorvcore/Folders.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/RegistryKey.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <optional>
#include <string>

#include "HostParameterList.h"
#include "TestEnvironment.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationInternal.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::PathOf;
using testsupport::ValueOf;
using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8ToStd8String;
using enum SessionExitClassification;

// Checks the order of the rules by setting several flags at once, so that each row shows which one
// wins. The same values go through both overloads, the one with single arguments and the one
// taking ShutdownData, which must agree.
TEST(SessionExitClassification, FirstMatchingRuleWins) {
  struct Case {
    std::uint32_t state;
    bool forceQuit, crash, abort, asleep, osShutdown, osAppClosing;
    SessionExitClassification expected;
  };
  // Read downwards, the rows give the precedence: states 0 and 1001 are normal despite any flag,
  // then the two system causes beat force quit, force quit beats abort, abort beats crash and
  // crash beats sleep. With no flag set the result is kAbnormal_Others, also for state 1000, a
  // process that began and got no further.
  const Case cases[] = {
      {0, true, true, true, true, true, true, kNormal},               // no previous record
      {1001, true, false, false, false, false, false, kNormal},       // reached its end, whatever the flags
      {1000, false, false, false, false, false, false, kAbnormal_Others},
      {4, true, false, false, false, true, false, kAbnormal_OSShutdown},
      {4, true, true, true, true, false, true, kAbnormal_OSAppClosing},
      {4, true, true, true, true, false, false, kAbnormal_ForceQuit},
      {4, false, true, true, true, false, false, kAbnormal_Abort},
      {4, false, true, false, true, false, false, kAbnormal_Crash},
      {4, false, false, false, true, false, false, kAbnormal_Sleep},
      {3, false, false, false, false, false, false, kAbnormal_Others},
      {12, false, false, false, false, false, false, kAbnormal_Others},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(ClassifySessionExit(c.state, c.forceQuit, c.crash, c.abort, c.asleep, c.osShutdown, c.osAppClosing),
              c.expected);
    ShutdownData data;
    data.mLastAppState = c.state;
    data.mForceQuit = c.forceQuit;
    data.mCrash = c.crash;
    data.mAbort = c.abort;
    data.mAsleep = c.asleep;
    data.mOSShutdown = c.osShutdown;
    data.mOSAppClosing = c.osAppClosing;
    EXPECT_EQ(ClassifySessionExit(data), c.expected);
  }
}

TEST(SessionExitClassification, TextsAndTheFallbackForOtherValues) {
  // The index is the enum's numeric value. That order differs from the precedence of the rules:
  // sleep is 4 and abort is 5, though abort wins.
  const char* const texts[] = {"normal",         "abnormal:others", "abnormal:force-quit",  "abnormal:crash",
                               "abnormal:sleep", "abnormal:abort",  "abnormal:os-shutdown", "abnormal:os-appclosing"};
  zorvcore::debug::ScAssertCapture asserts;
  for (std::uint32_t value = 0; value < 8; ++value) {
    EXPECT_EQ(GetNameOfExitClassification(static_cast<SessionExitClassification>(value)), texts[value]);
  }
  EXPECT_EQ(asserts.Count(), 0u);
  // 8 is the first value past the enum. It gets the text of kAbnormal_Others and raises one
  // assert, so a bad value is reported but still has a usable name.
  EXPECT_EQ(GetNameOfExitClassification(static_cast<SessionExitClassification>(8)), "abnormal:others");
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "inClassification == SessionExitClassification::kAbnormal_Others");
}

// States 0 to 9 are the recorded ones and have names of their own. 1000 and 1001 are marks for the
// begin and end of the process: they have names too, without an assert.
TEST(AppStateNames, RecordedStatesMarksAndTheRest) {
  const char* const names[] = {"Uninitialized", "Initialized",         "EventLoopRunning", "AppRunning",
                               "PrepareToQuit", "WillTerminate",       "EventLoopTerminated", "Terminating",
                               "FastExit",      "WillTerminateInitializers"};
  zorvcore::debug::ScAssertCapture asserts;
  for (std::uint32_t state = 0; state < 10; ++state) {
    EXPECT_TRUE(IsRecordedAppState(state));
    EXPECT_EQ(UTF8ToStd8String(GetNameOfAppState(state)), names[state]);
  }
  EXPECT_EQ(UTF8ToStd8String(GetNameOfAppState(1000)), "ProcessBegin");
  EXPECT_EQ(UTF8ToStd8String(GetNameOfAppState(1001)), "ProcessEnd");
  EXPECT_EQ(asserts.Count(), 0u);
  // Values that are neither a state nor a mark are named like the end mark, with one assert each,
  // which makes four for this list.
  for (std::uint32_t other : {10u, 12u, 13u, 999u}) {
    EXPECT_FALSE(IsRecordedAppState(other));
    EXPECT_EQ(UTF8ToStd8String(GetNameOfAppState(other)), "ProcessEnd");
  }
  EXPECT_EQ(asserts.Count(), 4u);
  EXPECT_TRUE(asserts.Contains("inAppState: 999"));
  EXPECT_EQ(asserts.Last()->condition, "inAppState == kProcessBeginMagicValue || inAppState == kProcessEndMagicValue");
}

TEST(IssueTypes, ValueNamesAndOutOfRange) {
  const char* const names[] = {"ForceQuitOccured", "AbortOccured", "OSShutdownOccured", "OSAppClosingOccured"};
  for (std::uint32_t issue = 0; issue < 4; ++issue) {
    EXPECT_EQ(UTF8ToStd8String(GetRegistryKeyForIssueType(static_cast<IssueType>(issue))), names[issue]);
  }
  // The capture starts after the loop, so the count of one belongs to the value 7 alone. That
  // value falls back to the force-quit name.
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(UTF8ToStd8String(GetRegistryKeyForIssueType(static_cast<IssueType>(7))), "ForceQuitOccured");
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "inIssueType == IssueType::kForceQuit");
}

// The leaf is what follows the last backslash, or the whole text when there is none.
TEST(LeafKeyName, LastComponent) {
  struct Case {
    std::string path, leaf;
    std::size_t asserts;
  };
  // Only the trailing backslash asserts. In "Alpha\Beta\" the last separator is at index 10 of 11
  // characters, so index < size - 1 reads 10 < 10 and fails, and the leaf is empty. In "\x" it is
  // at index 0 of 2, which passes.
  const Case cases[] = {
      {"Alpha\\Beta\\Gamma", "Gamma", 0}, {"Gamma", "Gamma", 0}, {"", "", 0}, {"Alpha\\Beta\\", "", 1}, {"\\x", "x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(GetLeafKeyName(c.path), c.leaf);
    EXPECT_EQ(asserts.Count(), c.asserts);
    if (c.asserts != 0) {
      EXPECT_EQ(asserts.Last()->condition, "index < inKeyPath.size() - 1");
    }
  }
}

// Covers how the single record's path follows from the host's parameters, and its fallback to the
// application key when they are absent or incomplete.
TEST(KeyPaths, SingleRecordFromTheParameters) {
  const std::string appKey = UTF8ToStd8String(zorvcore::RegistryKey::GetApplicationKey());
  {
    zorvtest::HostParameterList parameters;
    parameters.MyApp();
    EXPECT_EQ(UTF8ToStd8String(ComposeRegistryKeyPath(parameters.Data())), "Software\\Morvex\\MyApp\\3.1\\");
  }
  {
    zorvtest::HostParameterList parameters;
    // This value is not a naming type but a path, and it is taken as it stands: no name, number or
    // closing backslash is added.
    parameters.MyApp("Software\\Elsewhere\\Record");
    EXPECT_EQ(UTF8ToStd8String(ComposeRegistryKeyPath(parameters.Data())), "Software\\Elsewhere\\Record");
  }
  {
    // The short name is left out here. The path falls back to the application key, and the
    // assert's message names the missing parameter.
    zorvtest::HostParameterList parameters;
    parameters.UInt32(zorvcore::config::kAppMajorVersion, 3)
        .UInt32(zorvcore::config::kAppMinorVersion, 1)
        .String("zorvappsupport.EnableShutdownAnalytics", "ShutdownAnalytics.RegistryNameType1");
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(UTF8ToStd8String(ComposeRegistryKeyPath(parameters.Data())), appKey);
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last()->condition, "success");
    EXPECT_TRUE(asserts.Contains(std::string(zorvcore::config::kAppShortName) +
                                 " is a required parameter analytics::ShutdownInstrumentation. Please provide in your "
                                 "main function."));
  }
  {
    // A version of the wrong type counts as missing.
    zorvtest::HostParameterList parameters;
    parameters.String(zorvcore::config::kAppShortName, "MyApp")
        .String(zorvcore::config::kAppMajorVersion, "3")
        .UInt32(zorvcore::config::kAppMinorVersion, 1)
        .String("zorvappsupport.EnableShutdownAnalytics", "ShutdownAnalytics.RegistryNameType1");
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(UTF8ToStd8String(ComposeRegistryKeyPath(parameters.Data())), appKey);
    EXPECT_EQ(asserts.Count(), 1u);
  }
  // Without any parameter data there is nothing to complain about: the same fallback applies, but
  // silently.
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(UTF8ToStd8String(ComposeRegistryKeyPath(nullptr)), appKey);
  EXPECT_EQ(asserts.Count(), 0u);
}

// The session key is built from the short name and this process's session id, without the version.
// In the cases where it cannot be built the result is an empty path, not the application key used
// for the single record.
TEST(KeyPaths, SessionKeyOnlyForTheFirstNamingType) {
  // 36 characters are 32 hex digits and 4 hyphens. The id is cached, so the path composed below
  // must hold the same one.
  const std::string id = UTF8ToStd8String(GetCachedSessionID());
  ASSERT_EQ(id.size(), 36u);
  {
    zorvtest::HostParameterList parameters;
    parameters.MyApp();
    EXPECT_EQ(UTF8ToStd8String(ComposeSessionKeyPath(parameters.Data())),
              "Software\\Morvex\\MyApp\\AppStates\\" + id + "\\");
  }
  {
    zorvtest::HostParameterList parameters;
    // A path given by the host names one record and has no room for a key per session.
    parameters.MyApp("Software\\Elsewhere\\Record");
    EXPECT_EQ(ComposeSessionKeyPath(parameters.Data()), zorvcore::UTF8String());
  }
  {
    zorvtest::HostParameterList parameters;
    parameters.String("zorvappsupport.EnableShutdownAnalytics", "ShutdownAnalytics.RegistryNameType1");
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(ComposeSessionKeyPath(parameters.Data()), zorvcore::UTF8String());
    EXPECT_EQ(asserts.Count(), 1u);
  }
  {
    zorvtest::HostParameterList parameters;
    // A short name that is present but empty also gives no path; otherwise the key would hold two
    // backslashes in a row.
    parameters.String(zorvcore::config::kAppShortName, "")
        .String("zorvappsupport.EnableShutdownAnalytics", "ShutdownAnalytics.RegistryNameType1");
    EXPECT_EQ(ComposeSessionKeyPath(parameters.Data()), zorvcore::UTF8String());
  }
  // Nothing was fixed in this process: the hooks and the sweep have no path and do nothing.
  EXPECT_EQ(GetApplicationAppStatesRootKey(), zorvcore::UTF8String());
  const auto entries = GetAllAppStatesFromRegistry();
  // A value holding an empty list means that there are no entries, which differs from having no
  // value at all.
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(AreAllOtherSessionsNormal());
}

// Entries whose process id is not in the list of running ones have ended and are selected.
TEST(EndedEntries, RunningProcessesStayAndAnEmptyListSweepsNothing) {
  std::vector<AppStateEntry> entries(4);
  const std::uint64_t ids[] = {10, 20, 0x100000014ull, 30};  // the third reads as 20 in 32 bits
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].mData.mProcessID = ids[i];
    entries[i].mKeyName = Std8ToUTF8String(std::to_string(i));
  }
  // 20 and 30 are running. 0x100000014 keeps only 0x14, which is 20, in its low 32 bits, so it
  // counts as running too. That leaves 10; the 40 in the list has no entry and changes nothing.
  const auto ended = SelectEndedEntries(entries, {20, 30, 40});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].mData.mProcessID, 10u);
  zorvcore::debug::ScAssertCapture asserts;
  // Taken literally, an empty list would mark every entry as ended, including those of live
  // sessions. It is treated as a failed query instead: one assert and no selection.
  EXPECT_TRUE(SelectEndedEntries(entries, {}).empty());
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "!pidListForThisProcessName.empty()");
}

TEST(OriginalMetadata, ThreeMembersWithTheVersionFromTheParameters) {
  zorvtest::HostParameterList parameters;
  parameters.MyApp();
  const auto json = nlohmann::json::parse(UTF8ToStd8String(MakeOriginalMetadata(parameters.Data())));
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(json.at("source.version"), "3.1.0.42");
  // The value depends on the build and the environment the test runs in, so one of three is
  // accepted.
  EXPECT_TRUE(json.at("event.build") == "prerelease" || json.at("event.build") == "prerelease+automation" ||
              json.at("event.build") == "betaprime");
  const std::string start = json.at("event.dts_start");
  // 10 characters of date, the T, 12 of time with milliseconds and 5 of zone offset make 28.
  EXPECT_EQ(start.size(), 28u) << start;  // 2026-12-27T18:50:26.123+0000

  zorvtest::HostParameterList partial;
  // Shows each number on its own: 4294967295 is printed as a signed 32-bit value, -1, while the
  // minor number of the wrong type and the two missing ones become 0.
  partial.UInt32(zorvcore::config::kAppMajorVersion, 4294967295u).String(zorvcore::config::kAppMinorVersion, "1");
  const auto partialJson = nlohmann::json::parse(UTF8ToStd8String(MakeOriginalMetadata(partial.Data())));
  EXPECT_EQ(partialJson.at("source.version"), "-1.0.0.0");
}

// A session that reached its end, with both shutdown times known. The session duration and the
// classification stay at their defaults, which the tests below expect to read as "no-value" and
// "normal".
ShutdownData EndedInOrder() {
  ShutdownData data;
  data.mMetadataVersion = 6;
  data.mLastAppState = 1001;
  data.mGUIShutdownTimeMs = 40;
  data.mTotalShutdownTimeMs = 95;
  data.mSessionID = Std8ToUTF8String("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  data.mOriginalMetadata = Std8ToUTF8String(R"({"source.version":"3.1.0.42"})");
  return data;
}

// The timing name passed in decides both the event's path and which of the two times becomes its
// duration; the other data is the same in both events.
TEST(ShutdownEvents, DataOfBothEvents) {
  const ShutdownData data = EndedInOrder();
  const SDMEvent gui = MakeShutdownEvent("GUIShutdownEndTimeInMS", data);
  const SDMEvent total = MakeShutdownEvent("TotalShutdownEndTimeInMS", data);
  EXPECT_EQ(PathOf(gui), "APP|Shutdown|complete|shutdown-gui");
  EXPECT_EQ(PathOf(total), "APP|Shutdown|complete|shutdown");
  EXPECT_EQ(ValueOf(gui, "zorv.event_duration_ms"), "40");
  EXPECT_EQ(ValueOf(total, "zorv.event_duration_ms"), "95");
  for (const SDMEvent* event : {&gui, &total}) {
    EXPECT_EQ(ValueOf(*event, "zorv.content_duration_sec"), "no-value");
    EXPECT_EQ(ValueOf(*event, "event.context_guid"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(ValueOf(*event, "event.value"), "clean-shutdown");
    EXPECT_EQ(ValueOf(*event, "content.status"), "ProcessEnd");
    EXPECT_EQ(ValueOf(*event, "content.action"), "normal");
    EXPECT_EQ(ValueOf(*event, "zorv.event_version"), "6");
  }

  // A shutdown that began and did not finish: the GUI part was timed and the total was not.
  ShutdownData dirty;
  dirty.mLastAppState = 6;
  dirty.mShutdownStarted = true;
  dirty.mGUIShutdownTimeMs = 12;
  // Above 2147483647, so the text would turn negative if the value passed through a signed 32-bit
  // number.
  dirty.mSessionDurationSec = 4000000000u;
  dirty.mClassification = kAbnormal_Others;
  const SDMEvent dirtyTotal = MakeShutdownEvent("TotalShutdownEndTimeInMS", dirty);
  // The missing total stays "no-value" and does not borrow the GUI time of 12.
  EXPECT_EQ(ValueOf(dirtyTotal, "zorv.event_duration_ms"), "no-value");
  EXPECT_EQ(ValueOf(dirtyTotal, "zorv.content_duration_sec"), "4000000000");
  EXPECT_EQ(ValueOf(dirtyTotal, "event.value"), "dirty-shutdown");
  EXPECT_EQ(ValueOf(dirtyTotal, "content.status"), "EventLoopTerminated");
  EXPECT_EQ(ValueOf(dirtyTotal, "content.action"), "abnormal:others");
  EXPECT_EQ(ValueOf(dirtyTotal, "zorv.event_version"), "0");
}

TEST(SessionStatusEvent, DataOfOneEntry) {
  ShutdownData data = EndedInOrder();
  const SDMEvent event = MakeSessionStatusEvent(data);
  EXPECT_EQ(PathOf(event), "APP|Shutdown|complete|session-status");
  // A record with nothing filled in has as many keys as a full one: unknown values are written as
  // such, not left out.
  EXPECT_EQ(event.GetData().size(), MakeSessionStatusEvent(ShutdownData{}).GetData().size());
  EXPECT_EQ(ValueOf(event, "zorv.content_duration_sec"), "no-value");
  EXPECT_EQ(ValueOf(event, "event.context_guid"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  EXPECT_EQ(ValueOf(event, "content.status"), "ProcessEnd");
  EXPECT_EQ(ValueOf(event, "content.action"), "normal");
  EXPECT_EQ(ValueOf(event, "zorv.event_version"), "6");
  EXPECT_EQ(ValueOf(event, "zorv.json_blob"), R"({"source.version":"3.1.0.42"})");
  // nullopt means that the key itself is absent, unlike the text "no-value". These two keys belong
  // to the shutdown events only.
  EXPECT_EQ(ValueOf(event, "zorv.event_duration_ms"), std::nullopt);
  EXPECT_EQ(ValueOf(event, "event.value"), std::nullopt);

  // Without metadata the blob key remains, with an empty text.
  data.mOriginalMetadata.clear();
  data.mSessionDurationSec = 7;
  data.mLastAppState = 3;
  data.mClassification = kAbnormal_Sleep;
  const SDMEvent other = MakeSessionStatusEvent(data);
  EXPECT_EQ(ValueOf(other, "zorv.json_blob"), "");
  EXPECT_EQ(ValueOf(other, "zorv.content_duration_sec"), "7");
  EXPECT_EQ(ValueOf(other, "content.status"), "AppRunning");
  EXPECT_EQ(ValueOf(other, "content.action"), "abnormal:sleep");
}

// Durations are rounded to whole milliseconds and written as text; zero and negative values give
// "no-value".
TEST(BuildLoop, DurationTexts) {
  struct Case {
    double duration;
    const char* text;
  };
  // 0.5 tells the rounding rule: halves go up to 1, where rounding to even would give 0.
  const Case cases[] = {{1234.6, "1235"}, {1234.4, "1234"}, {0.5, "1"},         {500.0, "500"},
                        {1200.0, "1200"}, {0.0, "no-value"}, {-1.0, "no-value"}, {1250.4, "1250"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(UTF8ToStd8String(FormatBuildLoopDuration(c.duration)), c.text);
  }
}

// The first flag stands for a debugger during initialization, the second for one while running.
// The function returns plain character pointers, so the texts are compared and not the addresses.
TEST(BuildLoop, PhasesOfTheDebugger) {
  EXPECT_STREQ(GetDebuggerAttachmentPhase(false, false), "none");
  EXPECT_STREQ(GetDebuggerAttachmentPhase(true, false), "init");
  EXPECT_STREQ(GetDebuggerAttachmentPhase(false, true), "running");
  EXPECT_STREQ(GetDebuggerAttachmentPhase(true, true), "init-running");
}

TEST(BuildLoop, EventsInOrderWithTheirValues) {
  const auto events = MakeBuildLoopEvents(1200.0, 250.0, 1000.4, "init");
  ASSERT_EQ(events.size(), 4u);
  const char* const subtypes[] = {"build-loop-build-duration", "build-loop-binary-load-duration",
                                  "build-loop-dynamic-load-duration", "build-loop-total-duration"};
  // The total is the two load times without the build: 250 + 1000.4 = 1250.4, written as 1250.
  // With the build time it would be 2450.
  const char* const durations[] = {"1200", "250", "1000", "1250"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(PathOf(events[i]), std::string("OPERATIONAL|Performance|info|") + subtypes[i]);
    EXPECT_EQ(ValueOf(events[i], "zorv.event_duration_ms"), durations[i]);
    EXPECT_EQ(ValueOf(events[i], "zorv.build_description"), "SHARED");
    EXPECT_EQ(ValueOf(events[i], "zorv.debugger_attachment_phase"), "init");
  }
  // No timing file: no build event. A build time of 0: the build event with the none value.
  const auto withoutFile = MakeBuildLoopEvents(-1, 0, 3, "none");
  // A negative build time drops the first event, so the binary load moves to index 0 and the total
  // to index 2. The total is 0 + 3 = 3.
  ASSERT_EQ(withoutFile.size(), 3u);
  EXPECT_EQ(PathOf(withoutFile[0]), "OPERATIONAL|Performance|info|build-loop-binary-load-duration");
  EXPECT_EQ(ValueOf(withoutFile[0], "zorv.event_duration_ms"), "no-value");
  EXPECT_EQ(ValueOf(withoutFile[2], "zorv.event_duration_ms"), "3");
  const auto sameTimes = MakeBuildLoopEvents(0, 1, 1, "none");
  ASSERT_EQ(sameTimes.size(), 4u);
  EXPECT_EQ(ValueOf(sameTimes[0], "zorv.event_duration_ms"), "no-value");
}

// Builds each kind of event of the session records and validates it against the dictionary in the
// source tree, so a key added to the code and not to the dictionary, or the reverse for a required
// one, shows up here.
TEST(SessionRecordDictionary, EveryEventOfTheRecordsIsValid) {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  // Must stop the test here, because a path cannot be made from a null pointer.
  ASSERT_NE(source, nullptr);
  std::ifstream file(std::filesystem::path(source) / "zorvappsupport/analytics/sdm_dictionaries/session_records.ddj");
  // The extra parentheses around the first iterator keep the line from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty text, so this also catches a wrong path.
  ASSERT_FALSE(text.empty());
  SDMValidator validator;
  validator.ParseTaxonomyInPlace(text.c_str());
  ShutdownData dirty = EndedInOrder();
  // Without a total the event carries "no-value", so the dictionary is tested with that text as
  // well as with numbers.
  dirty.mTotalShutdownTimeMs.reset();
  dirty.mShutdownStarted = true;
  std::vector<SDMEvent> events = {MakeShutdownEvent("GUIShutdownEndTimeInMS", EndedInOrder()),
                                  MakeShutdownEvent("TotalShutdownEndTimeInMS", dirty),
                                  MakeSessionStatusEvent(EndedInOrder())};
  // The events are moved out of a temporary vector, which lives until the loop ends. They bring
  // the count to 2 + 1 + 4 = 7.
  for (SDMEvent& event : MakeBuildLoopEvents(1200, 250, 1000, "none")) events.push_back(std::move(event));
  ASSERT_EQ(events.size(), 7u);
  for (const SDMEvent& event : events) {
    SCOPED_TRACE(PathOf(event));
    const ValidationResults results = validator.Validate(event);
    EXPECT_TRUE(results.IsValid());
    EXPECT_TRUE(results.mMissingRequiredKeys.empty());
    EXPECT_TRUE(results.mUnexpectedExtraKeys.empty());
    EXPECT_EQ(results.mRouting, Routing::GLOBAL_APPROVED);
  }
}

// Whether the file system of `path` keeps birth times.
bool KeepsBirthTime(const std::filesystem::path& path) {
  // The mask tells whether the birth time was really filled in; the call alone may succeed without
  // it.
  struct statx status {};
  return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status) == 0 && (status.stx_mask & STATX_BTIME) != 0;
}

// A build is measured once: reading the time also resets the file's modification time, so a later
// start of the same build does not count it again.
TEST(BuildLoop, TimingFileMeasuredOnce) {
  namespace commondirs = zorvcore::filesupport::commondirs;
  const auto folder = zorvtest::TestEnvironment::Root() / "package";
  std::filesystem::create_directories(folder);
  commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kPackage, folder);
  const auto file = folder / (UTF8ToStd8String(zorvcore::utility::GetCurrentProcessName()) + "_timing.txt");

  // Starts at a value that is not a result, to show that a failed read sets it to 0 as well as
  // returning false.
  double buildTime = 99;
  EXPECT_FALSE(ReadBuildTime(buildTime));
  EXPECT_EQ(buildTime, 0);

  std::ofstream(file) << "build";
  if (!KeepsBirthTime(file)) {
    // The override outlives the test, so it is taken back here too: the skip leaves the function
    // before the last line.
    commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kPackage, {});
    GTEST_SKIP() << "the file system of " << folder << " keeps no birth time: a build cannot be measured";
  }
  const zorvcore::filesupport::File timing(file);
  // The birth time cannot be set, so the modification time is moved 1200 ms past it to make a
  // build of known length.
  timing.SetModified(timing.Created() + std::chrono::milliseconds(1200));
  EXPECT_TRUE(ReadBuildTime(buildTime));
  EXPECT_EQ(buildTime, 1200.0);
  // The first read has moved the modification time back to the creation time, which makes the
  // second difference 0.
  EXPECT_EQ(timing.Modified(), timing.Created());
  // The file is still there, so the read succeeds with 0. MakeBuildLoopEvents keeps that apart
  // from a missing file: 0 still yields a build event, a negative time does not.
  EXPECT_TRUE(ReadBuildTime(buildTime));
  EXPECT_EQ(buildTime, 0.0);
  commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kPackage, {});
}

}  // namespace
}  // namespace zorvappsupport::analytics
