// outside_host: a host of its own, linked against an installed zorvappsupport. It does with the library what the
// sample host does: registers its main thread, sets its identity, hands over its command line, starts analytics
// (opted out: events reach the debugging signal and none leaves the machine), runs the component initializers,
// announces the application states while pumping its main queue, logs one event of its own and shuts down in
// reverse. It prints the library's version beside the package's and every event the debugging signal
// delivers; its exit status is 0 only when its own event arrived.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include <utest/utest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/ProcessBeginEnd.h>

#include "zorvappsupport/analytics/SDMHostEntry.h"
#include "zorvappsupport/desktop/LibraryEntry.h"

namespace {

namespace appstatemanager = zorvcore::appstatemanager;

constexpr std::string_view kOwnEvent = "OUTSIDEHOST|Install|check|loaded";
constexpr std::chrono::seconds kEventDeadline{60};
constexpr std::chrono::milliseconds kPumpDeadline{10000};
constexpr int kOptedOut = 1;       // OptOut::kOptedOut
constexpr int kNormalPriority = 1;  // SDMEventPriority: sent as it comes, not merged

std::atomic<bool> sOwnEventArrived{false};

// Runs on the thread that delivers the event.
void OnDebuggingEvent(const char* path, void*) {
  std::printf("outside host: event %s\n", path);
  if (path == kOwnEvent) sOwnEventArrived.store(true);
}

void AnnounceState(appstatemanager::AppState state) {
  appstatemanager::SetState(state);
  zorvcore::threads::PumpMainThreadUntilIdle(kPumpDeadline);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zorvcore::threads::RegisterMainThread();
  zorvcore::config::ClientIdentity identity;
  identity.name = u"Outside Host";
  identity.shortName = u"outsidehost";
  identity.companyName = u"Outside";
  identity.version = u"1.0.0";
  zorvcore::config::SetClientIdentity(identity);
  std::printf("outside host: zorvappsupport %s (package %s), %zu self-test cases registered\n",
              zorvappsupport_Version(), PACKAGE_VERSION, utest::ListTests().size());

  zorvappsupport_SetCommandLineArguments(argc, argv);
  zorvappsupport_InitializeSDMUsageLogger("", "", 1);
  zorvcore::config::NotifyProcessBegin({});
  try {
    zorvcore::config::RunInitializers();
  } catch (const zorvcore::zorv_exception& error) {
    std::fprintf(stderr, "outside host: the components could not be initialized: %s\n", error.what());
    return 2;
  }
  // The events cached before the decision are delivered once it is made: the watch goes on first.
  zorvappsupport_WatchDebuggingEvents(&OnDebuggingEvent, nullptr);
  zorvappsupport_SetOptOut(kOptedOut);

  AnnounceState(appstatemanager::kInitialized);
  AnnounceState(appstatemanager::kEventLoopRunning);
  AnnounceState(appstatemanager::kAppRunning);
  const char* pairs[] = {"event.value", "installed"};
  zorvappsupport_LogEvent("OUTSIDEHOST", "Install", "check", "loaded", pairs, 1, kNormalPriority);
  const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
  while (!sOwnEventArrived.load() && std::chrono::steady_clock::now() < deadline) {
    if (zorvcore::threads::PumpMainThread() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  for (auto state : {appstatemanager::kPrepareToQuit, appstatemanager::kWillTerminate,
                     appstatemanager::kEventLoopTerminated, appstatemanager::kTerminating}) {
    AnnounceState(state);
  }
  zorvcore::config::RunShutdown();
  AnnounceState(appstatemanager::kWillTerminateInitializers);
  zorvappsupport_UnwatchDebuggingEvents();
  zorvcore::config::NotifyProcessEnd();
  zorvcore::threads::ShutdownExecutors();
  if (!sOwnEventArrived.load()) {
    std::fprintf(stderr, "outside host: %s never reached the debugging signal\n", kOwnEvent.data());
    return 1;
  }
  return 0;
}
