/*
 * Connects the analytics transport's debugging signal to a console printer and answers a few
 * queries about analytics. Execute borrows the transport from the usage logger and passes it to
 * Dispatch, which compares the argument text with the known modes. The printing modes all end in
 * Connect, which replaces the connection held by a process-wide repeater, so a later mode
 * supersedes an earlier one. That repeater is a lazy singleton that can be gone during shutdown,
 * and a separate flag records whether it was ever made.
 */
#include "zorvappsupport/commands/DumpAnalytics.h"

#include <memory>
#include <mutex>
#include <string>

#include <zorvcore/LazySingleton.h>
#include <zorvcore/Signal.h>
#include <zorvcore/Timer.h>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/SDMSendToConsole.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::commands {
namespace {

namespace analytics = zorvappsupport::analytics;
namespace usage = zorvappsupport::analytics::SDMUsageLogger;

constexpr int kGeneratedEventCount = 10000;

// Holds the one printer connected to a transport's debugging signal.
class AnalyticsConsoleRepeater {
 public:
  void LogWithDetail(analytics::SDMTransport* transport, analytics::SDMConsoleDetail detail) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The old printer goes before the new one is attached; with both connected, each event would
    // be printed twice. The lock keeps two commands from interleaving these two steps.
    mConnection.Disconnect();
    // The lambda captures the detail by value because it runs on later events, long after this
    // call has returned.
    mConnection = transport->GetDebuggingSignal().Connect(
        [detail](const analytics::SDMEvent& event, const analytics::SDMEventStatus& status) {
          analytics::SendToConsole(event, status, detail);
        },
        zorvcore::messaging::kConnectAtEnd);
  }
  void Disconnect() {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnection.Disconnect();
  }

 private:
  // Guards mConnection, which commands on different threads may replace or drop.
  std::mutex mMutex;
  zorvcore::messaging::ScopedConnection mConnection;
};

using Repeater = zorvcore::utility::LazySingleton<AnalyticsConsoleRepeater,
                                                  zorvcore::appstatemanager::kWillTerminateInitializers>;

// Whether the repeater was made in this process; "stop" must not make it.
bool sRepeaterMade = false;
// Guards sRepeaterMade alone; the repeater has its own mutex for its connection.
std::mutex sRepeaterMadeMutex;

// The way in for modes that need a printer: it may create the repeater, and sets the flag only
// when it really got one.
std::shared_ptr<AnalyticsConsoleRepeater> ObtainRepeater() {
  auto repeater = Repeater::Get();
  if (repeater) {
    std::lock_guard<std::mutex> lock(sRepeaterMadeMutex);
    sRepeaterMade = true;
  }
  return repeater;
}

// The way in for "stop": when the flag was never set it returns null without touching the
// singleton. The result can also be null after the flag is set, so the caller tests it either way.
std::shared_ptr<AnalyticsConsoleRepeater> ExistingRepeater() {
  {
    std::lock_guard<std::mutex> lock(sRepeaterMadeMutex);
    if (!sRepeaterMade) return nullptr;
  }
  return Repeater::Get();
}

void WriteHelp(zorvcore::UTF16OutputStream& output) {
  using zorvcore::endl;
  output << "default of no arguments prints short form WORKSPACE|Subcategory|Event.type|event.subtype" << endl;
  output << "and then any non-default data (sdm or custom) added to event" << endl << endl;
  output << "\"details\" prints default data also but omits data from the summary such as dts_start and path info"
         << endl << endl;
  output << "\"everything\" prints everything" << endl << endl;
  output << "\"stop\" stops logging" << endl << endl;
  output << "\"status\" prints your MorvexID and Opt-Out status" << endl << endl;
  output << "\"generate\" generates " << kGeneratedEventCount
         << " OPERATIONAL|Debug|info|maruvo-sdk-volume-test-event and prints time taken" << endl << endl;
}

void WriteStatus(analytics::SDMTransport* transport, zorvcore::UTF16OutputStream& output) {
  using zorvcore::endl;
  zorvappsupport::LicenseInfo::LicenseInfoData record;
  // The record is read only when the lookup reports success.
  if (zorvappsupport::LicenseInfo::GetLicenseInfo(record)) {
    output << "MorvexID: " << record.mUserGUID << endl;
    output << "Account Type: " << record.mAccountType << endl;
  } else {
    output << "No valid license data" << endl;
  }
  const std::string optOutText = analytics::GetOptOutText(usage::GetOptOut());
  // An empty text means there is nothing to say about opting out, and no blank line is printed for
  // it.
  if (!optOutText.empty()) output << optOutText << endl;
  output << "Maruvo SDK Status: " << analytics::GetAdvancedAPIStatusText(transport->GetAdvancedAPIStatus()) << endl;
  if (const auto instance = transport->GetAdvancedAPIInstance()) output << instance->GetDescription();
}

// The measured time covers constructing each event as well as logging it, since both happen inside
// the loop.
void GenerateEvents(zorvcore::UTF16OutputStream& output) {
  zorvcore::utility::Timer timer;
  timer.Start();
  for (int i = 0; i < kGeneratedEventCount; ++i) {
    usage::LogEvent(analytics::SDMEvent("OPERATIONAL", "Debug", "info", "maruvo-sdk-volume-test-event",
                                        analytics::kThrowException));
  }
  timer.Stop();
  output << kGeneratedEventCount << " events generated in " << timer.LapMilliSeconds() << " milliseconds"
         << zorvcore::endl;
}

void Connect(analytics::SDMTransport* transport, analytics::SDMConsoleDetail detail,
             zorvcore::UTF16OutputStream& output) {
  const auto repeater = ObtainRepeater();
  // Null once the singleton no longer hands out an instance; the command then says so and connects
  // nothing.
  if (!repeater) {
    output << "zorvppsupport::analytics dump handler is no longer available\n";
    return;
  }
  repeater->LogWithDetail(transport, detail);
  // Indexed directly by the detail value, so the order of these texts has to follow the values of
  // SDMConsoleDetail, and a new detail needs a text here.
  static constexpr const char* kModeTexts[] = {"printing user added data only", "printing most event details",
                                               "printing all event details"};
  output << "zorvppsupport::analytics dump handler registered\n" << kModeTexts[detail] << zorvcore::endl;
}

void Dispatch(analytics::SDMTransport* transport, const zorvcore::UTF16String& mode,
              zorvcore::UTF16OutputStream& output) {
  // Modes are compared exactly, case included. A word that matches no branch, such as "Details",
  // does nothing and prints nothing.
  if (mode == u"status") {
    WriteStatus(transport, output);
  } else if (mode == u"stop") {
    if (const auto repeater = ExistingRepeater()) repeater->Disconnect();
  } else if (mode.empty()) {
    Connect(transport, analytics::kUserDataOnly, output);
  } else if (mode == u"details") {
    Connect(transport, analytics::kMostDetails, output);
  } else if (mode == u"everything") {
    Connect(transport, analytics::kEverything, output);
  } else if (mode == u"generate") {
    GenerateEvents(output);
  }
}

}  // namespace

DumpAnalytics::DumpAnalytics(const zorvcore::UTF16String&, const zorvcore::UTF16String&) {}

void DumpAnalytics::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  // Written before the transport is asked for, so the help appears even when analytics is not
  // running. Dispatch has no branch for "help" and adds nothing to it.
  if (arguments == u"help") WriteHelp(output);
  // The transport pointer is used only inside this callback; nothing here keeps it afterwards. The
  // captures by reference are fine because the result is available when the call returns.
  const bool dispatched =
      usage::WithTransportLogger([&](analytics::SDMTransport* transport) { Dispatch(transport, arguments, output); });
  if (!dispatched) output << "zorvppsupport::analytics not initialized. No dumping\n";
}

}  // namespace zorvappsupport::commands
