// The command-line components: "zorvappsupport::commandline" registers the handlers, and
// "zorvappsupport::commandline::commandlinerunner" processes the command line once, at "app-running-state".
#include <exception>
#include <memory>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/SafeMessageListener.h>

#include "zorvappsupport/commandline/CommandLineCommandHandler.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"
#include "zorvappsupport/commandline/CommandLineTestHandler.h"

namespace zorvappsupport::commandline {
namespace {

namespace appstatemanager = zorvcore::appstatemanager;

// The state-3 listener; emptied after its first state-3 message or at shut-down.
std::unique_ptr<zorvcore::messaging::SafeMessageListener> sRunningStateListener;

// A line that cannot be parsed or a console command that raises is reported and marks the command line as
// failed; the host goes on, and the listener lets go of itself either way.
void OnAppState(appstatemanager::AppState state) {
  if (state != appstatemanager::kAppRunning) return;
  auto& commandLine = CommandLineSingleton::GetInstance();
  try {
    commandLine.ProcessCommandLine();
  } catch (const std::exception& error) {
    commandLine.NoteFailure();
    ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::commandline::OnAppState: " << error.what());
  } catch (...) {
    commandLine.NoteFailure();
    ZORV_ASSERT_MSG(false, "Unknown exception caught in zorvappsupport::commandline::OnAppState");
  }
  sRunningStateListener.reset();
}

bool SubscribeRunningStateListener() {
  sRunningStateListener = std::make_unique<zorvcore::messaging::SafeMessageListener>(
      appstatemanager::GetStationID(), std::function<void(appstatemanager::AppState)>(OnAppState),
      zorvcore::messaging::kListenerSubscribeNow);
  return true;
}

const zorvcore::config::InitializerRegistrar sCommandLineRegistrar(
    "zorvappsupport::commandline", 4, {}, [] { CommandLineSingleton::GetInstance().ClearCommands(); },
    [] {
      auto& commandLine = CommandLineSingleton::GetInstance();
      commandLine.RegisterCommand(new CommandLineTestHandler());
      commandLine.RegisterCommand(new CommandLineCommandHandler());
    },
    {{1, "zorvcore::console"}});

const zorvcore::config::InitializerRegistrar sCommandLineRunnerRegistrar(
    "zorvappsupport::commandline::commandlinerunner", 4, SubscribeRunningStateListener,
    [] { sRunningStateListener.reset(); }, {}, {{1, "zorvappsupport::commandline"}});

}  // namespace
}  // namespace zorvappsupport::commandline
