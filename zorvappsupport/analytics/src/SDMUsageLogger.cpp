#include "zorvappsupport/analytics/SDMUsageLogger.h"

#include <zorvcore/AppState.h>
#include <zorvcore/CallGate.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Trace.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"
#include "zorvappsupport/analytics/src/SDMLineEnd.h"
#include "zorvappsupport/analytics/src/SDMSystemIntegration.h"
#include "zorvappsupport/analytics/src/SDMUsageLoggerInternal.h"
#include "zorvappsupport/analytics/src/TrailErrorEventLogger.h"

namespace zorvappsupport::analytics::SDMUsageLogger {

const char* const kModuleIdentifier = "zorvappsupport::SDMUsageLogger";

namespace {

using namespace zorvcore::literals;
using zorvcore::appstatemanager::AppState;
using zorvcore::messaging::SafeMessageListener;
using zorvcore::messaging::detail::ScGateCall;

constexpr const char* kTraceChannel = "zorvappsupport";
constexpr int kTraceLevel = 5;
// How long the end of the process waits for analytics calls still running on other threads.
constexpr std::chrono::milliseconds kEndOfProcessWait{5000};

// The process-wide system integration and what the facade knows of its life. Made on first use and never
// destroyed: whatever still runs while the process ends finds it intact.
struct Facade {
  std::mutex mutex;  // guards the fields below; held only to read or write them
  std::shared_ptr<SDMSystemIntegration> systemIntegration;
  bool hasKeys = false;            // the installed one was given SDK configuration keys
  bool released = false;           // one was installed and taken out since
  bool terminatingLogged = false;  // the installed one has logged "terminating-state"
  bool releaseRequested = false;   // the SDK's deletion notifiers asked before that state was logged
  bool ending = false;             // the process is ending: nothing is reached any more
  std::uint64_t unloggedStates = 0;
  // Entered by every call that reaches the system integration; closed when the process ends.
  zorvcore::messaging::detail::CallGate calls;
};

Facade& TheFacade() {
  static Facade* const sFacade = new Facade();
  return *sFacade;
}

std::unique_ptr<SDMSystemIntegration::Parameters> sPendingParameters;
std::unique_ptr<SafeMessageListener> sAppStateLoggerListener;
std::unique_ptr<SafeMessageListener> sReleaseListener;  // releases at "terminating-state"

std::shared_ptr<SDMSystemIntegration> CopySystemIntegration() {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.mutex);
  return facade.ending ? nullptr : facade.systemIntegration;
}

// Calls `function` with the installed system integration, outside the facade's lock, and returns its answer;
// `none` without one.
template <typename Result, typename Function>
Result WithSystemIntegration(Result none, Function&& function) {
  ScGateCall call(TheFacade().calls);
  if (!call.Entered()) return none;
  const auto systemIntegration = CopySystemIntegration();
  if (!systemIntegration) return none;
  return function(*systemIntegration);
}

const std::map<AppState, std::string>& AppStateNames() {
  static const auto* const sNames = [] {
    auto* built = new std::map<AppState, std::string>();
    for (int state = 1; state <= 13; ++state) {
      const auto appState = static_cast<AppState>(state);
      built->emplace(appState, zorvcore::appstatemanager::GetAppStateName(appState));
    }
    return built;
  }();
  return *sNames;
}

// A state that came after the release: counted, and the first one traced.
void CountUnloggedState(const std::string& name) {
  Facade& facade = TheFacade();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(facade.mutex);
    if (!facade.released || facade.systemIntegration || facade.ending) return;
    first = facade.unloggedStates++ == 0;
  }
  if (first && zorvcore::debug::TraceEnabled(kTraceChannel, kTraceLevel)) {
    std::ostringstream text;
    text << "SDMUsageLogger: app state " << name << " came after analytics was released and is not logged"
         << sdmendl;
    zorvcore::debug::Trace(kTraceLevel, kTraceChannel, text.str());
  }
}

void LogAppStateEvent(AppState state) {
  const auto& names = AppStateNames();
  const auto found = names.find(state);
  if (found == names.end()) return;
  if (!CopySystemIntegration()) {
    CountUnloggedState(found->second);
    return;
  }
  SDMEvent event("APP", "State", "enter", found->second.c_str(), kThrowException);
  event.AddSDMData("content", "type", "app-state-manager"_u8);
  LogEvent(event);
  if (state != zorvcore::appstatemanager::kTerminating) return;
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.mutex);
  facade.terminatingLogged = true;
}

// At "terminating-state", after its event was logged: without SDK keys, or when the SDK's deletion notifiers
// asked meanwhile.
void ReleaseAfterTerminatingState(AppState state) {
  if (state != zorvcore::appstatemanager::kTerminating) return;
  bool release = false;
  {
    Facade& facade = TheFacade();
    std::lock_guard<std::mutex> lock(facade.mutex);
    release = !facade.hasKeys || facade.releaseRequested;
  }
  if (release) ReleaseSystemIntegration();
}

// The SDK's deletion notifier: the release waits for the event of "terminating-state" when that state is
// being announced and its event not logged yet.
void ReleaseWhenTerminatingStateLogged() {
  {
    Facade& facade = TheFacade();
    std::lock_guard<std::mutex> lock(facade.mutex);
    const bool announcing = zorvcore::appstatemanager::GetState() == zorvcore::appstatemanager::kTerminating;
    if (announcing && !facade.terminatingLogged) {
      facade.releaseRequested = true;
      return;
    }
  }
  ReleaseSystemIntegration();
}

// The end of the process (exit or return from main) without a release: nothing of analytics runs from here
// on, and merged events still waiting are counted and traced rather than sent.
void EndAtProcessExit() {
  Facade& facade = TheFacade();
  std::shared_ptr<SDMSystemIntegration> systemIntegration;
  {
    std::lock_guard<std::mutex> lock(facade.mutex);
    facade.ending = true;
    systemIntegration = facade.systemIntegration;  // stays installed: it is never destroyed
  }
  const bool callsEnded = facade.calls.CloseWithin(kEndOfProcessWait);
  if (!callsEnded && zorvcore::debug::TraceEnabled(kTraceChannel, kTraceLevel)) {
    zorvcore::debug::Trace(kTraceLevel, kTraceChannel, "SDMUsageLogger: analytics calls still ran as the process ended\r\n");
  }
  if (systemIntegration) systemIntegration->EndAtProcessExit(kEndOfProcessWait);
}

void ConnectAppStateListenerLogger() {
  sAppStateLoggerListener = std::make_unique<SafeMessageListener>(zorvcore::appstatemanager::GetStationID(),
                                                                  &LogAppStateEvent);
}

// Builds the event and logs it; what the four names or the value raise is reported here.
void LogEvent_Imp(const char* workflow, const char* subcategory, const char* type, const char* subtype,
                  const std::optional<zorvcore::UTF8String>& value) {
  try {
    SDMEvent event(workflow, subcategory, type, subtype, kThrowException);
    if (value) event.AddValue(*value);
    LogEvent(event);
  } catch (...) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMUsageLogger::LogEvent_Imp", "false",
                    "Exception Caught in SDMUsageLogger::LogEvent(helper)");
  }
}

template <std::size_t Size, typename... Args>
zorvcore::UTF8String Formatted(const char* format, Args... args) {
  char buffer[Size];
  std::snprintf(buffer, Size, format, args...);
  return zorvcore::Std8ToUTF8String(buffer);
}

const zorvcore::config::InitializerRegistrar sRegistrar(
    kModuleIdentifier, 10, [] { return InitHook(); }, [] { ShutdownHook(); }, nullptr,
    {"zorvcore::threads", "zorvappsupport::analytics::sdmadvancedanalyticslibraryapi"});

}  // namespace

bool InitHook() {
  ConnectAppStateListenerLogger();
  if (!sPendingParameters) return true;
  static const bool sEndsAtExit = std::atexit(&EndAtProcessExit) == 0;
  (void)sEndsAtExit;
  auto systemIntegration = std::make_shared<SDMSystemIntegration>(*sPendingParameters);
  systemIntegration->Start();
  const bool hasKeys = systemIntegration->HasAdvancedAPIConfigurationKeys();
  {
    Facade& facade = TheFacade();
    std::lock_guard<std::mutex> lock(facade.mutex);
    facade.systemIntegration = std::move(systemIntegration);
    facade.hasKeys = hasKeys;
    facade.released = false;
    facade.terminatingLogged = false;
    facade.releaseRequested = false;
    sPendingParameters.reset();
  }
  if (hasKeys) SDMAdvancedAnalyticsLibraryAPI::RegisterDeletionNotifier(&ReleaseWhenTerminatingStateLogged);
  // Subscribed after the app-state logger: it runs once the state's own event was logged.
  sReleaseListener =
      std::make_unique<SafeMessageListener>(zorvcore::appstatemanager::GetStationID(), &ReleaseAfterTerminatingState);
  return true;
}

void ShutdownHook() { sAppStateLoggerListener.reset(); }

void ReleaseSystemIntegration() {
  const auto systemIntegration = CopySystemIntegration();
  if (!systemIntegration) return;
  // Errors left so far and merged events still go out; then no upload starts any more, before the facade
  // answers "nothing installed".
  ConvertQueuedTrailErrors();
  systemIntegration->GetTransport()->FlushEventConcentrator();
  systemIntegration->EndUploads();
  std::shared_ptr<SDMSystemIntegration> released;  // dropped after the lock
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.mutex);
  if (facade.systemIntegration != systemIntegration) return;
  released = std::move(facade.systemIntegration);
  facade.systemIntegration.reset();
  facade.released = true;
}

std::uint64_t GetUnloggedAppStateCount() {
  Facade& facade = TheFacade();
  std::lock_guard<std::mutex> lock(facade.mutex);
  return facade.unloggedStates;
}

void InitializeSDMUsageLogger(const std::string& ingestAPIKey, const std::string& ingestProject,
                              SDMProverbialBit bit) {
  sPendingParameters = std::make_unique<SDMSystemIntegration::Parameters>(
      SDMSystemIntegration::Parameters{ingestAPIKey, ingestProject, bit, nullptr});
}

void InitializeSDMUsageLogger(const std::string& ingestAPIKey, const std::string& ingestProject, SDMProverbialBit bit,
                              AdvancedAPIConfigurationKeys&& keys) {
  InitializeSDMUsageLogger(ingestAPIKey, ingestProject, bit);
  sPendingParameters->mAdvancedAPIConfigurationKeys = std::make_shared<AdvancedAPIConfigurationKeys>(std::move(keys));
}

void LogEvent(const SDMEvent& event) {
  WithSystemIntegration(false, [&](SDMSystemIntegration& systemIntegration) {
    try {
      systemIntegration.GetTransport()->LogEvent(event);
    } catch (...) {
      SDM_ASSERT_FROM("zorvappsupport::analytics::SDMUsageLogger::LogEvent", "false",
                      "Exception Caught in SDMUsageLogger::LogEvent");
    }
    return true;
  });
}

void LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype) {
  LogEvent_Imp(workflow, subcategory, type, subtype, std::nullopt);
}

void LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype,
              const int& value) {
  LogEvent_Imp(workflow, subcategory, type, subtype, Formatted<32>("%i", value));
}

void LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype,
              const unsigned int& value) {
  LogEvent_Imp(workflow, subcategory, type, subtype, Formatted<32>("%u", value));
}

void LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype,
              const float& value) {
  LogEvent_Imp(workflow, subcategory, type, subtype, Formatted<512>("%1.*lg", 12, static_cast<double>(value)));
}

void LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype,
              const double& value) {
  LogEvent_Imp(workflow, subcategory, type, subtype, Formatted<512>("%1.*lg", 17, value));
}

void LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype,
              const zorvcore::UTF8String& value) {
  LogEvent_Imp(workflow, subcategory, type, subtype, value);
}

OptOut GetOptOut() {
  return WithSystemIntegration(OptOut::kWaitingToBeSet,
                               [](SDMSystemIntegration& systemIntegration) { return systemIntegration.GetOptOut(); });
}

void SetOptOut(OptOut value) {
  WithSystemIntegration(false, [value](SDMSystemIntegration& systemIntegration) {
    systemIntegration.SetOptOut(value);
    return true;
  });
}

bool IsLogging() {
  return WithSystemIntegration(
      false, [](SDMSystemIntegration& systemIntegration) { return systemIntegration.GetTransport()->IsLogging(); });
}

bool UserOptedIn() {
  return WithSystemIntegration(false,
                               [](SDMSystemIntegration& systemIntegration) { return systemIntegration.UserOptedIn(); });
}

bool WithTransportLogger(std::function<void(SDMTransport*)> function) {
  const std::function<void(SDMTransport*)> call = std::move(function);
  return WithSystemIntegration(false, [&](SDMSystemIntegration& systemIntegration) {
    call(systemIntegration.GetTransport());
    return true;
  });
}

}  // namespace zorvappsupport::analytics::SDMUsageLogger

namespace zorvappsupport::analytics {

void LogSDMAppLicensingComplete() { SDMUsageLogger::LogEvent("APP", "Lifecycle", "licensing", "complete"); }

}  // namespace zorvappsupport::analytics
