// The analytics dump: its modes, the printer it keeps on the debugging signal, status, help and the load test.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Streams.h>
#include <zorvcore/Trace.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "AnalyticsHost.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/commands/CommandNames.h"
#include "zorvappsupport/commands/DumpAnalytics.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::commands {
namespace {

namespace analytics = zorvappsupport::analytics;

// Compared whole with the command's output, so each blank line counts. Before analytics has
// started, "help" prints this text and then the not-initialized line; with analytics running it
// prints this text alone.
const std::string kHelp =
    "default of no arguments prints short form WORKSPACE|Subcategory|Event.type|event.subtype\n"
    "and then any non-default data (sdm or custom) added to event\n\n"
    "\"details\" prints default data also but omits data from the summary such as dts_start and path info\n\n"
    "\"everything\" prints everything\n\n"
    "\"stop\" stops logging\n\n"
    "\"status\" prints your MorvexID and Opt-Out status\n\n"
    "\"generate\" generates 10000 OPERATIONAL|Debug|info|maruvo-sdk-volume-test-event and prints time taken\n\n";
const std::string kNotInitialized = "zorvppsupport::analytics not initialized. No dumping\n";
constexpr const char* kGeneratedPath = "OPERATIONAL|Debug|info|maruvo-sdk-volume-test-event";
const std::string kRegistered = "zorvppsupport::analytics dump handler registered\n";

// Runs the command straight through Execute, on a new DumpAnalytics object for each call. The next
// call can replace or stop a printer only because the connection outlives this object. Result code
// 0 is expected on every path, the uninitialized one included.
std::string Dump(const std::u16string& arguments) {
  zorvcore::UTF16StringOutputStream output;
  DumpAnalytics command(kDumpAnalyticsCommand.name, kDumpAnalyticsCommand.help);
  command.Execute(arguments, output);
  EXPECT_EQ(command.GetResultCode(), 0);
  return output.Std8String();
}

std::size_t DebuggingConnections() {
  // Stays 0 if the callback isn't run. The tests compare against a count taken beforehand, so
  // connections that belong to the host itself do not disturb them.
  std::size_t count = 0;
  analytics::SDMUsageLogger::WithTransportLogger(
      [&](analytics::SDMTransport* transport) { count = transport->GetDebuggingSignal().GetNumConnections(); });
  return count;
}

// Analytics started with the user opted out: events reach only the debugging signal.
std::unique_ptr<zorvtest::ScAnalyticsHost> StartAnalytics() {
  auto host = std::make_unique<zorvtest::ScAnalyticsHost>(
      zorvtest::ScAnalyticsHost::Options{.decision = analytics::OptOut::kOptedOut});
  EXPECT_TRUE(host->WaitUntilStarted());
  return host;
}

// The executors' threads end before the process does, so that what they keep per thread (the random source's
// state among it) is released before the leak check runs.
class ExecutorShutdownEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { zorvcore::threads::ShutdownExecutors(); }
};
// The variable exists to make the registration run during static initialization, before
// RUN_ALL_TESTS. gtest takes ownership of the environment, so nothing here deletes it.
const auto* const kExecutorShutdown = ::testing::AddGlobalTestEnvironment(new ExecutorShutdownEnvironment);

TEST(DumpAnalytics, WithoutAnalyticsOnlyHelpAndTheNotInitializedLine) {
  zorvtest::ScAnalyticsHost::PrepareProcess();
  EXPECT_EQ(Dump(u"help"), kHelp + kNotInitialized);
  EXPECT_EQ(Dump(u""), kNotInitialized);
  EXPECT_EQ(Dump(u"status"), kNotInitialized);
}

TEST(DumpAnalytics, ModesConnectReplaceAndStopOnePrinter) {
  const auto host = StartAnalytics();
  const std::size_t before = DebuggingConnections();
  struct Step {
    const char16_t* arguments;
    std::string output;
    // A total above the starting count, not a change from the step before: three modes in a row
    // leave 1 each time, as a new printer takes the place of the old one.
    std::size_t added;  // printers connected afterwards
  };
  // The steps build on each other. "Details" and "details " match no mode, as case and trailing
  // blanks count, so they print nothing and leave the "details" printer connected; "unknown" does
  // the same to the "everything" printer. A second "stop" with nothing connected is silent.
  const std::vector<Step> steps = {
      {u"", kRegistered + "printing user added data only\n", 1},
      {u"details", kRegistered + "printing most event details\n", 1},
      {u"Details", "", 1},
      {u"details ", "", 1},
      {u"everything", kRegistered + "printing all event details\n", 1},
      {u"unknown", "", 1},
      {u"stop", "", 0},
      {u"stop", "", 0},
      {u"help", kHelp, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(step.arguments));
    EXPECT_EQ(Dump(step.arguments), step.output);
    EXPECT_EQ(DebuggingConnections(), before + step.added);
  }
}

TEST(DumpAnalytics, EachEventIsPrintedOnceAfterAReplacement) {
  const auto host = StartAnalytics();
  zorvcore::debug::ScTraceLevel level("sdm.analytics", 1);
  zorvcore::debug::ScTraceCapture capture;
  // Had the short-form printer stayed connected beside its replacement, both would print the
  // event's path followed by a tab, and the search below would find it twice.
  Dump(u"");
  Dump(u"details");
  const std::string summary = std::string(kGeneratedPath) + "\t";
  analytics::SDMUsageLogger::LogEvent(analytics::SDMEvent("OPERATIONAL", "Debug", "info", "maruvo-sdk-volume-test-event"));
  ASSERT_TRUE(zorvtest::WaitUntil(
      [&] { return capture.Text("sdm.analytics").find(summary) != std::string::npos; }, zorvtest::Pump::kMainThread));
  // The first copy has arrived, but a second could still be queued for the main thread; the count
  // is meaningful only once the queue is idle.
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  const std::string text = capture.Text("sdm.analytics");
  EXPECT_EQ(text.find(summary, text.find(summary) + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("DICTERROR"), std::string::npos) << text;
  Dump(u"stop");
}

TEST(DumpAnalytics, StatusNamesTheUserTheDecisionAndTheBinding) {
  const auto host = StartAnalytics();
  const std::string rest = "User opted out. Maruvo SDK will not be initialized.\nMaruvo SDK Status: Not configured.\n";
  // A record registered earlier in the process would replace the first line, so this half runs
  // only when there is none.
  if (!zorvappsupport::LicenseInfo::HasRegisteredLicenseInfo()) {
    EXPECT_EQ(Dump(u"status"), "No valid license data\n" + rest);
  }
  zorvappsupport::LicenseInfo::LicenseInfoData record;
  record.mUserGUID = zorvcore::Std8ToUTF8String("status-user@MorvexID");
  record.mAccountType = zorvcore::Std8ToUTF8String("type2");
  zorvappsupport::LicenseInfo::RegisterLicenseInfo(record);
  EXPECT_EQ(Dump(u"status"), "MorvexID: status-user@MorvexID\nAccount Type: type2\n" + rest);
  EXPECT_EQ(Dump(u"status "), "");
}

TEST(DumpAnalytics, GenerateLogsTenThousandEvents) {
  const auto host = StartAnalytics();
  // Optional because the recorder needs the signal, which is at hand only inside the callback.
  // Declared after the host, it is destroyed first.
  std::optional<analytics::testsupport::SignalRecorder> recorder;
  analytics::SDMUsageLogger::WithTransportLogger(
      [&](analytics::SDMTransport* transport) { recorder.emplace(transport->GetDebuggingSignal()); });
  ASSERT_TRUE(recorder);
  const std::string output = Dump(u"generate");
  EXPECT_TRUE(std::regex_match(output, std::regex("10000 events generated in [0-9.e+]+ milliseconds\n"))) << output;
  // At least 10000, as other events may reach the signal too; the loop below counts just those
  // with the generated path and a valid result.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return recorder->Count() >= 10000; }, zorvtest::Pump::kMainThread));
  std::size_t generated = 0;
  for (const auto& delivery : recorder->Deliveries()) {
    generated += analytics::testsupport::PathOf(delivery.event) == kGeneratedPath &&
                 delivery.status.mValidationResults.IsValid();
  }
  EXPECT_EQ(generated, 10000u);
}

// Once "will-terminate-initializers" has come there is no repeater to be had. The repeater stays ended for
// the rest of the process, so this test comes last (ctest runs every test in a process of its own).
TEST(DumpAnalytics, ZAfterTheEndOfItsRepeaterItSaysSoAndConnectsNothing) {
  const auto host = StartAnalytics();
  const std::size_t before = DebuggingConnections();
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kWillTerminateInitializers);
  EXPECT_EQ(Dump(u"details"), "zorvppsupport::analytics dump handler is no longer available\n");
  EXPECT_EQ(DebuggingConnections(), before);
  // With the repeater gone "stop" stays silent, while the request to connect above gets the
  // message.
  EXPECT_EQ(Dump(u"stop"), "");
  zorvcore::appstatemanager::ResetAppStatesForTesting();
}

}  // namespace
}  // namespace zorvappsupport::commands
