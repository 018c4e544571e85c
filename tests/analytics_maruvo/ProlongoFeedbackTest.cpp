// The generative-feedback client with the SDK binding in the process: the event's keys, the textual form, the
// media files (limit, data URIs, extension, deletion), the console printer, reports before the hook and after
// state 5, the GUID settings, events waiting for the SDK and a user, and a feedback event reaching the ingest
// server through the binding.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Base64.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trace.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsHost.h"
#include "FeedbackTestSupport.h"
#include "FreshProcess.h"
#include "LocalServer.h"
#include "MaruvoTestSupport.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMProlongoFeedback.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/SDMProlongoFeedbackInternal.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"
#include "zorvmaruvo/MaruvoBinding.h"

namespace zorvappsupport::analytics::Prolongo {
namespace {

using namespace zorvcore::literals;
using testsupport::PathOf;
using testsupport::SignalRecorder;
using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;
using zorvtest::ScFeedbackSettings;

// The limit is 1048576 bytes for both media files together, as the cases of ProlongoMediaLimit
// show.
constexpr const char* kLimitMessage = "Only 1MB data is allowed to be uploaded for feedback";

// Pumps the main thread after the change, so that work the new state queued there is finished
// before the caller goes on to check its effects.
void AnnounceState(zorvcore::appstatemanager::AppState state) {
  zorvcore::appstatemanager::SetState(state);
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
}

// The event's own keys: everything the constructor, the transport and the common metadata did not add.
std::map<std::string, std::string> OwnKeys(const SDMEvent& event) {
  // A key that the constructor, the transport or the common metadata starts to add has to be
  // listed here too, or the comparisons of whole key maps below fail. Values such as the event's
  // GUID and start time differ between events and could not be compared anyway.
  static const std::set<std::string> kAdded{
      "event.workflow", "event.subcategory", "event.type",       "event.subtype",     "event.dts_start",
      "event.guid",     "zorv.session_sequence", "event.category", "source.name",     "source.version",
      "source.platform", "source.os_version", "event.language",  "event.build",       "event.device_guid"};
  std::map<std::string, std::string> own;
  for (const auto& [key, value] : event.GetData()) {
    if (!kAdded.contains(key)) own[key] = zorvcore::UTF8ToStd8String(value);
  }
  return own;
}

// The stream is a temporary, so the file is written and closed before the path is returned. A size
// of 0 leaves an empty file, and an existing file of that name is replaced.
std::filesystem::path MakeFile(const std::string& name, std::size_t size, char fill = 'm') {
  const auto path = zorvtest::TestEnvironment::Root() / name;
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
  return path;
}

zorvcore::UTF8String U8(const std::filesystem::path& path) { return zorvcore::Std8ToUTF8String(path.string()); }

// A started feedback client: the binding's instance made, a user registered; its events recorded as the
// debugging signal delivers them. State 5 ends it.
class ProlongoFeedback : public ::testing::Test {
 protected:
  // Prepares the process once for each suite built on this fixture, while the client itself is
  // started and ended again around each test.
  static void SetUpTestSuite() { zorvtest::ScAnalyticsHost::PrepareProcess(); }

  // The order matters: the server has its answer before anything can post, the user is registered
  // and delivered before the hook runs, and the recorder is connected last. The transport is
  // therefore already started when a test begins, and the recorder's count starts at 0.
  void SetUp() override {
    mServer.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
    LicenseInfo::RegisterLicenseInfo("feedback@MorvexID"_u8, "feedback@example.org"_u8, "free");
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    ASSERT_TRUE(FeedbackInitHook());
    mTransport = GetFeedbackTransport();
    ASSERT_NE(mTransport, nullptr);
    // Without a registered user the transport would still be waiting here, as in the
    // Prolongo.WaitsForAUser body.
    ASSERT_TRUE(mTransport->FinishInitComplete());
    mRecorder.emplace(mTransport->GetDebuggingSignal());
  }
  // Undoes SetUp from the end: the recorder goes before the transport whose signal it listens to,
  // then state 5 ends the client and the binding is drained. A test may already have dropped the
  // transport or announced state 5 itself, and the same steps are then run again.
  void TearDown() override {
    mRecorder.reset();
    mTransport.reset();
    AnnounceState(zorvcore::appstatemanager::kWillTerminate);
    zorvmaruvo::DrainAtExit();  // nothing is still posting when the server goes
  }

  // Reports with media and answers the event's own keys.
  std::map<std::string, std::string> ReportWithMedia(const std::filesystem::path& content,
                                                     const std::filesystem::path& generated) {
    // The recorder counts from 0, so the count before the report is also the index of the event it
    // adds.
    const std::size_t before = mRecorder->Count();
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns a map.
    EXPECT_EQ(ReportFeedback("done"_u8, "nice"_u8, U8(content), U8(generated), "clip"_u8, true, false, ""_u8), 0);
    EXPECT_EQ(mRecorder->Count(), before + 1);
    return OwnKeys(mRecorder->Event(before));
  }

  // Declared first because mSettings takes its port. Members are destroyed in reverse order, so
  // the settings that point at the server are gone before the server is.
  zorvtest::LocalServer mServer{{.tls = true}};
  zorvtest::ScTrustLocalCertificate mTrust;
  ScFeedbackSettings mSettings{mServer.Port()};
  // Keeps the console printer quiet; ProlongoConsole tests it with a setup of its own.
  ScDebugEntry mNoConsole{"Prolongo.LogReporting", "false"};
  std::shared_ptr<SDMTransport> mTransport;
  // Optional because it needs the transport's signal, which exists only after the hook has run in
  // SetUp.
  std::optional<SignalRecorder> mRecorder;
};

// The seventh argument chooses between the two kinds: false gives positive and what-went-well,
// true gives negative and what-went-wrong. The maps are compared whole, so the first report also
// shows that an empty context adds no event.context_guid, and both show that empty media paths add
// no media keys.
TEST_F(ProlongoFeedback, PositiveAndNegativeReportsCarryTheirKeys) {
  ASSERT_EQ(ReportFeedback("complete"_u8, "looks right"_u8, ""_u8, ""_u8, "extension-1"_u8, false, false, ""_u8), 0);
  ASSERT_EQ(ReportFeedback("failed"_u8, "jumps"_u8, ""_u8, ""_u8, "extension-2"_u8, false, true, "ctx-7"_u8), 0);
  ASSERT_EQ(mRecorder->Count(), 2u);
  EXPECT_EQ(PathOf(mRecorder->Event(0)), "Feedback|Feedback|content|transformed");
  EXPECT_EQ(OwnKeys(mRecorder->Event(0)), (std::map<std::string, std::string>{{"event.value", "positive"},
                                                                             {"content.name", "extension-1"},
                                                                             {"content.category", "what-went-well"},
                                                                             {"content.status", "complete"},
                                                                             {"custom.feedback_comments", "looks right"}}));
  EXPECT_EQ(OwnKeys(mRecorder->Event(1)), (std::map<std::string, std::string>{{"event.value", "negative"},
                                                                             {"content.name", "extension-2"},
                                                                             {"content.category", "what-went-wrong"},
                                                                             {"content.status", "failed"},
                                                                             {"custom.feedback_comments", "jumps"},
                                                                             {"event.context_guid", "ctx-7"}}));
  EXPECT_EQ(mRecorder->Event(1).GetEventPriority(), kNormal);
}

// The textual form stands for the eight-argument form with empty media paths and no attaching. All
// three events are compared through OwnKeys, which takes out the GUIDs and times that differ from
// event to event.
TEST_F(ProlongoFeedback, TheTextualFormAndTheRecordFormEqualTheEightArgumentForm) {
  ASSERT_EQ(ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, true, "ctx"_u8), 0);
  ASSERT_EQ(ReportFeedback("s"_u8, "c"_u8, ""_u8, ""_u8, "n"_u8, false, true, "ctx"_u8), 0);
  FeedbackParams params{"s"_u8, "c"_u8, ""_u8, ""_u8, "n"_u8, false, true, "ctx"_u8};
  ASSERT_EQ(ReportFeedback(params), 0);
  ASSERT_EQ(mRecorder->Count(), 3u);
  EXPECT_EQ(OwnKeys(mRecorder->Event(0)), OwnKeys(mRecorder->Event(1)));
  EXPECT_EQ(OwnKeys(mRecorder->Event(2)), OwnKeys(mRecorder->Event(1)));
  // Value, name, category, status, comments and context make six; without this check two equally
  // incomplete maps would pass.
  EXPECT_EQ(OwnKeys(mRecorder->Event(0)).size(), 6u);
}

// Two file sizes in bytes and what is expected of them: which files end up in the event, and
// whether the limit message is raised.
struct LimitCase {
  const char* name;
  std::size_t contentSize;
  std::size_t generatedSize;
  // Attached also means deleted afterwards, so this flag decides both the expected key and whether
  // the file still exists.
  bool contentAttached;
  bool generatedAttached;
  bool reported;
};

// Takes WithParamInterface and not TestWithParam, since ProlongoFeedback already derives from
// Test.
class ProlongoMediaLimit : public ProlongoFeedback, public ::testing::WithParamInterface<LimitCase> {};

// The limit applies to the size of the files, not to their encoded form: two files of 524288 bytes
// pass, although Base64 turns them into about 1.4 million characters.
TEST_P(ProlongoMediaLimit, AttachesUpToOneMebibyteAndDeletesOnlyWhatItAttached) {
  const LimitCase& testCase = GetParam();
  const auto content = MakeFile("source.mp4", testCase.contentSize, 'c');
  const auto generated = MakeFile("generated.mp4", testCase.generatedSize, 'g');
  ScAssertCapture asserts;
  const auto keys = ReportWithMedia(content, generated);
  EXPECT_EQ(asserts.Contains(kLimitMessage), testCase.reported);
  // One message for the pair, even when both files are left out because of it.
  EXPECT_EQ(asserts.Count(), testCase.reported ? 1u : 0u);
  EXPECT_EQ(keys.contains("custom.content_params"), testCase.contentAttached);
  EXPECT_EQ(keys.contains("custom.generated_content_params"), testCase.generatedAttached);
  // The extension is taken from the generated file, so a report that attaches the content file
  // alone has no such key.
  EXPECT_EQ(keys.contains("custom.extension"), testCase.generatedAttached);
  if (testCase.contentAttached) {
    // Encodes the same bytes again and compares the whole value, which would show a cut or altered
    // file as well as a wrong prefix.
    EXPECT_EQ(keys.at("custom.content_params"),
              "data:video/mp4;base64," + zorvcore::UTF8ToStd8String(zorvcore::utility::EncodeBinaryDataToUTF8String(
                                             std::string(testCase.contentSize, 'c'))));
  }
  // Files whose content went out are deleted; files over the limit or empty stay.
  EXPECT_EQ(std::filesystem::exists(content), !testCase.contentAttached);
  // Each file is judged by itself: with an empty content file and 1000 generated bytes, the first
  // stays and the second is deleted.
  EXPECT_EQ(std::filesystem::exists(generated), !testCase.generatedAttached);
}

// The sizes are added up: 524288 + 524288 = 1048576 is still accepted, and one byte more refuses
// both files, including the one that would fit alone. 1048577 + 0 is refused in the same way. An
// empty file under the limit is left out without a message and does not hold back the other.
INSTANTIATE_TEST_SUITE_P(Cases, ProlongoMediaLimit,
                         ::testing::Values(LimitCase{"ExactlyTheLimit", 524288, 524288, true, true, false},
                                           LimitCase{"OneByteOver", 524288, 524289, false, false, true},
                                           LimitCase{"OneFileOverAlone", 1048577, 0, false, false, true},
                                           LimitCase{"EmptyContentFile", 0, 1000, false, true, false},
                                           LimitCase{"EmptyGeneratedFile", 1000, 0, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The missing path does not fail the report: ReportWithMedia still expects a result of 0 and one
// event.
TEST_F(ProlongoFeedback, AMissingMediaFileAddsNoKeysAndTheOtherIsAttached) {
  const auto generated = MakeFile("present.mp4", 10);
  const auto keys = ReportWithMedia(zorvtest::TestEnvironment::Root() / "absent.mp4", generated);
  EXPECT_FALSE(keys.contains("custom.content_params"));
  EXPECT_TRUE(keys.contains("custom.generated_content_params"));
}

// A file name, the extension the event should carry and the data URI prefix expected for both
// media values.
struct ExtensionCase {
  const char* name;
  const char* file;
  const char* extension;
  const char* prefix;
};

class ProlongoExtensions : public ProlongoFeedback, public ::testing::WithParamInterface<ExtensionCase> {};

// The extension is passed on as written, while the choice of prefix compares it with regard to
// case.
TEST_P(ProlongoExtensions, OnlyMp3GetsTheAudioPrefix) {
  const ExtensionCase& testCase = GetParam();
  // The content file gets a name of its own with the same ending, for example content-clip.mp3
  // beside clip.mp3, so that neither file overwrites the other.
  const auto content = MakeFile(std::string("content-") + testCase.file, 3, 'x');
  const auto generated = MakeFile(testCase.file, 4, 'y');
  const auto keys = ReportWithMedia(content, generated);
  EXPECT_EQ(keys.at("custom.extension"), testCase.extension);
  // The four bytes yyyy encode to eXl5eQ==, so the Mp3 case expects data:audio/mp3;base64,eXl5eQ==
  // here.
  EXPECT_EQ(keys.at("custom.generated_content_params"),
            std::string(testCase.prefix) +
                zorvcore::UTF8ToStd8String(zorvcore::utility::EncodeBinaryDataToUTF8String(std::string("yyyy"))));
  EXPECT_TRUE(keys.at("custom.content_params").starts_with(testCase.prefix));
}

// clip.MP3 keeps its capitals and gets the video prefix, and so does wav. In clip.mp3.wav the last
// ending counts. A name without a dot still yields the extension key, with an empty value; the
// lookup with at() would throw if the key were absent.
INSTANTIATE_TEST_SUITE_P(Cases, ProlongoExtensions,
                         ::testing::Values(ExtensionCase{"Mp3", "clip.mp3", "mp3", "data:audio/mp3;base64,"},
                                           ExtensionCase{"UpperCaseMp3", "clip.MP3", "MP3", "data:video/mp4;base64,"},
                                           ExtensionCase{"Mp4", "clip.mp4", "mp4", "data:video/mp4;base64,"},
                                           ExtensionCase{"Wav", "clip.mp3.wav", "wav", "data:video/mp4;base64,"},
                                           ExtensionCase{"None", "clip", "", "data:video/mp4;base64,"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The switch governs deletion alone: the content is still read and attached. The entry lasts as
// long as this test, so later tests delete again.
TEST_F(ProlongoFeedback, WithTheDeleteSwitchOffAttachedFilesStay) {
  const ScDebugEntry keep("Prolongo.DeleteFeedbackMediaFiles", "false");
  const auto content = MakeFile("kept-source.mp4", 100);
  const auto generated = MakeFile("kept-generated.mp4", 100);
  const auto keys = ReportWithMedia(content, generated);
  EXPECT_TRUE(keys.contains("custom.content_params"));
  EXPECT_TRUE(std::filesystem::exists(content));
  EXPECT_TRUE(std::filesystem::exists(generated));
}

// Both media paths name an existing file, so it is the sixth argument, false, that keeps it from
// being read and deleted.
TEST_F(ProlongoFeedback, WithoutAttachMediaNoFileIsReadOrDeleted) {
  const auto content = MakeFile("unattached.mp4", 100);
  ASSERT_EQ(ReportFeedback("s"_u8, "c"_u8, U8(content), U8(content), "n"_u8, false, false, ""_u8), 0);
  EXPECT_FALSE(OwnKeys(mRecorder->Event(0)).contains("custom.content_params"));
  EXPECT_TRUE(std::filesystem::exists(content));
}

// The fixture still holds the old transport and the recorder is still connected to it, so a count
// of 0 shows that the refused report did not reach that transport either.
TEST_F(ProlongoFeedback, AfterState5ReportsReturnUnknownAndLogNothing) {
  AnnounceState(zorvcore::appstatemanager::kWillTerminate);
  EXPECT_EQ(GetFeedbackTransport(), nullptr);
  EXPECT_EQ(ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8), zorvcore::eUnknown);
  EXPECT_EQ(mRecorder->Count(), 0u);
}

// SetUp registered another user, and the pump delivers the new record before the report is made.
// The recorder sees no user on the event, so the test has to look at what arrives at the server.
TEST_F(ProlongoFeedback, ALaterUserChangeRestartsTheTransportWithTheNewUser) {
  LicenseInfo::RegisterLicenseInfo("other@MorvexID"_u8, "other@example.org"_u8, "paid");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  ASSERT_EQ(ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8), 0);
  mTransport.reset();
  AnnounceState(zorvcore::appstatemanager::kWillTerminate);  // the instance goes; its queue is flushed
  // The batch may arrive some time after state 5, so the requests are read again on each attempt
  // until a Feedback event is found with the new user. Events of other workflows are passed over.
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    for (const auto& batch : zorvtest::ReadBatches(mServer)) {
      for (const auto& event : batch.events) {
        if (event.at("event.workflow") == "Feedback") return event.at("event.user_guid") == "other@MorvexID";
      }
    }
    return false;
  }));
}

// A value of the Prolongo.LogReporting entry, with nullopt for no entry, and whether the event is
// then printed.
struct ConsoleCase {
  const char* name;
  std::optional<std::string> logReporting;
  bool printed;
};

// Does not build on ProlongoFeedback, whose mNoConsole entry already sets the switch under test to
// false.
class ProlongoConsole : public ::testing::TestWithParam<ConsoleCase> {
 protected:
  static void SetUpTestSuite() { zorvtest::ScAnalyticsHost::PrepareProcess(); }
};

// The switch is set before the hook runs, and the capture begins after it, so the captured text
// comes from the report and not from the start of the client.
TEST_P(ProlongoConsole, PrintsEachEventInFullUnlessTheSwitchSaysOtherwise) {
  const ConsoleCase& testCase = GetParam();
  zorvtest::LocalServer server{{.tls = true}};
  server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const zorvtest::ScTrustLocalCertificate trust;
  const ScFeedbackSettings settings(server.Port());
  const ScDebugEntry logReporting("Prolongo.LogReporting", testCase.logReporting);
  const zorvcore::debug::ScTraceLevel level("sdm.analytics", 1);
  LicenseInfo::RegisterLicenseInfo("feedback@MorvexID"_u8, ""_u8, "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  ASSERT_TRUE(FeedbackInitHook());
  zorvcore::debug::ScTraceCapture capture;
  ASSERT_EQ(ReportTextualFeedback("s"_u8, "printed-comment"_u8, "n"_u8, false, ""_u8), 0);
  // Main-thread work is finished first, so that the text read next is complete; otherwise a
  // missing comment could just mean that it was read too early.
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  const std::string text = capture.Text("sdm.analytics");
  // The comment is searched for because it is part of the event's data: finding it shows that more
  // than the event's path was printed.
  EXPECT_EQ(text.find("printed-comment") != std::string::npos, testCase.printed) << text;
  if (testCase.printed) {
    EXPECT_NE(text.find("Feedback|Feedback|content|transformed"), std::string::npos) << text;
  }
  AnnounceState(zorvcore::appstatemanager::kWillTerminate);
  zorvmaruvo::DrainAtExit();
}

// No entry and true both print. Another value turns printing off, so yes has the same effect as
// false.
INSTANTIATE_TEST_SUITE_P(Cases, ProlongoConsole,
                         ::testing::Values(ConsoleCase{"NoEntry", std::nullopt, true},
                                           ConsoleCase{"True", "true", true},
                                           ConsoleCase{"False", "false", false},
                                           ConsoleCase{"Other", "yes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The hook still succeeds and the client has a transport to ask for, but without a factory there
// is no SDK instance to take the event, and the report answers eUnknown. Port 1 stands in the
// settings because no server is needed.
TEST(ProlongoFeedbackSDK, WithoutAnSDKInstanceReportsReturnUnknown) {
  zorvtest::ScAnalyticsHost::PrepareProcess();
  const ScFeedbackSettings settings(1);
  const ScDebugEntry noConsole("Prolongo.LogReporting", "false");
  ScAssertCapture asserts;
  SDMAdvancedAnalyticsLibraryAPI::SetFactory(nullptr);  // the binding completed without a factory
  ASSERT_TRUE(FeedbackInitHook());
  EXPECT_EQ(ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8), zorvcore::eUnknown);
  AnnounceState(zorvcore::appstatemanager::kWillTerminate);
  // Registers the binding again after the factory was removed, since other tests in this process
  // depend on it.
  SDMAdvancedAnalyticsLibraryAPI::SetExit(nullptr);
  zorvmaruvo::RegisterBinding();
}

// ---- Fresh processes: before the hook, the GUID settings, waiting for a user, state 5 while waiting --------

const bool kBeforeTheHook = zorvtest::RegisterFreshProcessBody("Prolongo.BeforeTheHook", [](const std::filesystem::path&) {
  // PrepareProcess is left out on purpose: it would run the registrar's hook. A fresh process is
  // needed because other tests here have already run it.
  ScAssertCapture asserts;
  const int result = ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8);
  // The first number is 1 when the result was eUnknown, the second is the number of assertions
  // raised, so 1 0 means refused in silence.
  return std::to_string(result == zorvcore::eUnknown) + " " + std::to_string(asserts.Count());
});

TEST(ProlongoFeedbackLifecycle, BeforeTheHookReportsReturnUnknownWithoutAReport) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prolongo.BeforeTheHook"), "1 0");
}

// One GUID setting changed: the client stays off and says so once, however many reports come.
std::string RunWithGuidSetting(std::optional<std::string> value) {
  // The pair replaces one of the GUID settings, and nullopt leaves it out. The rest stay valid, so
  // the outcome depends on this one.
  const ScFeedbackSettings settings(1, std::make_pair(std::string("prolongo.sdk_guid.1.0.1"), value));
  // Has to exist before PrepareProcess, which runs the hook and with it the check that raises the
  // report.
  ScAssertCapture asserts;
  zorvtest::ScAnalyticsHost::PrepareProcess();  // the registrar's hook runs here
  // A second run of the hook, to show that it neither starts the client nor adds another report to
  // the count.
  FeedbackInitHook();
  std::string outcome = GetFeedbackTransport() ? "transport" : "no transport";
  for (int i = 0; i < 3; ++i) {
    outcome += ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8) == zorvcore::eUnknown ? " unknown" : " 0";
  }
  // The assertions are counted over both hook runs and all three refused reports, so the expected
  // 1 covers the whole sequence.
  return outcome + "; " + std::to_string(asserts.Count()) + " report" +
         (asserts.Contains("prolongo.sdk_guid.1.0.1") ? " naming the setting" : "");
}

// The initializers of these constants register the bodies during static initialization, so the
// name is known when RunInFreshProcess asks for it. The constants themselves are not read.
const bool kMissingGuid = zorvtest::RegisterFreshProcessBody(
    "Prolongo.MissingGuid", [](const std::filesystem::path&) { return RunWithGuidSetting(std::nullopt); });
// Length and grouping are right here; just the capital letters make the value malformed.
const bool kUpperCaseGuid = zorvtest::RegisterFreshProcessBody("Prolongo.UpperCaseGuid", [](const std::filesystem::path&) {
  return RunWithGuidSetting("F9A2E6D3-B0E8-4F7B-AD2F-1E9B6A0F3D5E");
});
// The last group of twelve digits is missing.
const bool kShortGuid = zorvtest::RegisterFreshProcessBody(
    "Prolongo.ShortGuid", [](const std::filesystem::path&) { return RunWithGuidSetting("f9a2e6d3-b0e8-4f7b-ad2f"); });

// Each setting needs its own process, because a hook that has run and reported once would affect
// the count of the next case.
TEST(ProlongoFeedbackLifecycle, AMissingOrMalformedGuidKeepsTheClientOffWithOneReport) {
  const std::string expected = "no transport unknown unknown unknown; 1 report naming the setting";
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prolongo.MissingGuid"), expected);
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prolongo.UpperCaseGuid"), expected);
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prolongo.ShortGuid"), expected);
}

// Reports made before any user is registered wait; the first user record starts the transport and they reach
// the ingest server through the binding, with the feedback client's key and project.
const bool kWaitsForAUser = zorvtest::RegisterFreshProcessBody("Prolongo.WaitsForAUser", [](const std::filesystem::path&) {
  // The server, the trusted certificate and the settings have to be in place before
  // PrepareProcess, since the hook that reads them runs inside it.
  zorvtest::LocalServer server{{.tls = true}};
  server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const zorvtest::ScTrustLocalCertificate trust;
  const ScFeedbackSettings settings(server.Port());
  const ScDebugEntry noConsole("Prolongo.LogReporting", "false");
  zorvtest::ScAnalyticsHost::PrepareProcess();  // the registrar's hook runs here, without a user
  const auto transport = GetFeedbackTransport();
  if (!transport) return std::string("no transport");
  std::string outcome;
  // Each accepted report adds a 0 to the outcome: waiting for a user is not an error for the
  // caller.
  for (int i = 0; i < 2; ++i) {
    outcome += std::to_string(ReportTextualFeedback("waiting"_u8, zorvcore::Std8ToUTF8String("c" + std::to_string(i)),
                                                    "n"_u8, false, ""_u8)) + " ";
  }
  // Asked before a user is registered, so started early would mean that the transport did not
  // wait.
  outcome += transport->FinishInitComplete() ? "started early; " : "waiting; ";
  LicenseInfo::RegisterLicenseInfo("late@MorvexID"_u8, ""_u8, "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  outcome += transport->FinishInitComplete() ? "started; " : "not started; ";
  AnnounceState(zorvcore::appstatemanager::kWillTerminate);  // the instance goes and hands its queue over
  // Finishes the binding's posting, so that the batches read next include the events that had been
  // waiting.
  zorvmaruvo::DrainAtExit();
  int feedback = 0;
  for (const auto& batch : zorvtest::ReadBatches(server)) {
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
      const auto& data = batch.events[i];
      // The batches can hold events of other workflows, which have neither this client's project
      // nor its content keys.
      if (data.at("event.workflow") != "Feedback") continue;
      ++feedback;
      // Key and project must be the feedback client's own, and the user must be the one registered
      // after the reports were made: an event gets its user when it is sent on, not when it is
      // logged.
      if (batch.apiKey != "a3f6b9e0-d7b2-4e8f-bf1a-8d0e9f6e9b2d" || batch.projects[i] != "qedt-ugc-service" ||
          data.at("event.user_guid") != "late@MorvexID" || data.at("content.status") != "waiting") {
        return outcome + "wrong event";
      }
    }
  }
  // Two events at the server and 0 unsent together show that none was lost or counted twice.
  return outcome + std::to_string(feedback) + " at the server, " + std::to_string(GetUnsentFeedbackCount()) + " unsent";
});

TEST(ProlongoFeedbackLifecycle, ReportsWaitForTheFirstUserAndThenReachTheServerThroughTheBinding) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prolongo.WaitsForAUser"), "0 0 waiting; started; 2 at the server, 0 unsent");
}

// No user is registered in this process, so the transport does not start and the three accepted
// events are still waiting when state 5 comes.
const bool kUnsentAtState5 = zorvtest::RegisterFreshProcessBody("Prolongo.UnsentAtState5", [](const std::filesystem::path&) {
  const ScFeedbackSettings settings(1);
  const ScDebugEntry noConsole("Prolongo.LogReporting", "false");
  zorvtest::ScAnalyticsHost::PrepareProcess();
  std::string outcome;
  for (int i = 0; i < 3; ++i) outcome += std::to_string(ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8)) + " ";
  // Created after the reports, so the message looked for below comes from state 5 and not from
  // making the reports.
  ScAssertCapture asserts;
  AnnounceState(zorvcore::appstatemanager::kWillTerminate);
  // The closing 1 says that a report made after state 5 was refused with eUnknown, in contrast to
  // the three zeros from before it.
  return outcome + std::to_string(GetUnsentFeedbackCount()) + " unsent, " +
         (asserts.Contains("3 feedback events are not sent") ? "reported" : "not reported") + ", then " +
         std::to_string(ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8) == zorvcore::eUnknown);
});

TEST(ProlongoFeedbackLifecycle, EventsStillWaitingAtState5AreCountedAndReported) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prolongo.UnsentAtState5"), "0 0 0 3 unsent, reported, then 1");
}

}  // namespace
}  // namespace zorvappsupport::analytics::Prolongo
