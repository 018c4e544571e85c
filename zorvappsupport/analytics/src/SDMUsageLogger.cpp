#include "zorvappsupport/analytics/SDMUsageLogger.h"

#include <zorvcore/AppState.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/SafeMessageListener.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"
#include "zorvappsupport/analytics/src/SDMSystemIntegration.h"
#include "zorvappsupport/analytics/src/SDMUsageLoggerInternal.h"

namespace zorvappsupport::analytics::SDMUsageLogger {

const char* const kModuleIdentifier = "zorvappsupport::SDMUsageLogger";

namespace {

using namespace zorvcore::literals;
using zorvcore::appstatemanager::AppState;
using zorvcore::messaging::SafeMessageListener;

std::unique_ptr<SDMSystemIntegration::Parameters> sPendingParameters;
std::mutex sSystemIntegrationMutex;
std::shared_ptr<SDMSystemIntegration> sSystemIntegration;  // guarded by sSystemIntegrationMutex
std::unique_ptr<SafeMessageListener> sAppStateLoggerListener;
std::unique_ptr<SafeMessageListener> sReleaseListener;  // releases at "terminating-state" without an SDK

std::shared_ptr<SDMSystemIntegration> CopySystemIntegration() {
  std::lock_guard<std::mutex> lock(sSystemIntegrationMutex);
  return sSystemIntegration;
}

const std::map<AppState, std::string>& AppStateNames() {
  static const std::map<AppState, std::string> names = [] {
    std::map<AppState, std::string> built;
    for (int state = 1; state <= 13; ++state) {
      const auto appState = static_cast<AppState>(state);
      built.emplace(appState, zorvcore::appstatemanager::GetAppStateName(appState));
    }
    return built;
  }();
  return names;
}

void LogAppStateEvent(AppState state) {
  const auto& names = AppStateNames();
  const auto found = names.find(state);
  if (found == names.end()) return;
  SDMEvent event("APP", "State", "enter", found->second.c_str(), kThrowException);
  event.AddSDMData("content", "type", "app-state-manager"_u8);
  LogEvent(event);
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
  auto systemIntegration = std::make_shared<SDMSystemIntegration>(*sPendingParameters);
  systemIntegration->Start();
  const bool hasKeys = systemIntegration->HasAdvancedAPIConfigurationKeys();
  {
    std::lock_guard<std::mutex> lock(sSystemIntegrationMutex);
    sSystemIntegration = std::move(systemIntegration);
    sPendingParameters.reset();
  }
  if (hasKeys) {
    SDMAdvancedAnalyticsLibraryAPI::RegisterDeletionNotifier([] { ReleaseSystemIntegration(); });
  } else {
    // Released after the state's own event was logged, before the platform's executors and stations go.
    sReleaseListener = std::make_unique<SafeMessageListener>(
        zorvcore::appstatemanager::GetStationID(), [](AppState state) {
          if (state == zorvcore::appstatemanager::kTerminating) ReleaseSystemIntegration();
        });
  }
  return true;
}

void ShutdownHook() { sAppStateLoggerListener.reset(); }

void ReleaseSystemIntegration() {
  if (const auto systemIntegration = CopySystemIntegration()) systemIntegration->GetTransport()->FlushEventConcentrator();
  std::shared_ptr<SDMSystemIntegration> released;
  {
    std::lock_guard<std::mutex> lock(sSystemIntegrationMutex);
    released = std::move(sSystemIntegration);
    sSystemIntegration.reset();
  }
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
  const auto systemIntegration = CopySystemIntegration();
  if (!systemIntegration) return;
  try {
    systemIntegration->GetTransport()->LogEvent(event);
  } catch (...) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMUsageLogger::LogEvent", "false",
                    "Exception Caught in SDMUsageLogger::LogEvent");
  }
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
  const auto systemIntegration = CopySystemIntegration();
  return systemIntegration ? systemIntegration->GetOptOut() : OptOut::kWaitingToBeSet;
}

void SetOptOut(OptOut value) {
  if (const auto systemIntegration = CopySystemIntegration()) systemIntegration->SetOptOut(value);
}

bool IsLogging() {
  const auto systemIntegration = CopySystemIntegration();
  return systemIntegration && systemIntegration->GetTransport()->IsLogging();
}

bool UserOptedIn() {
  const auto systemIntegration = CopySystemIntegration();
  return systemIntegration && systemIntegration->UserOptedIn();
}

bool WithTransportLogger(std::function<void(SDMTransport*)> function) {
  const auto systemIntegration = CopySystemIntegration();
  const std::function<void(SDMTransport*)> call = std::move(function);
  if (!systemIntegration) return false;
  call(systemIntegration->GetTransport());
  return true;
}

}  // namespace zorvappsupport::analytics::SDMUsageLogger

namespace zorvappsupport::analytics {

void LogSDMAppLicensingComplete() { SDMUsageLogger::LogEvent("APP", "Lifecycle", "licensing", "complete"); }

}  // namespace zorvappsupport::analytics
