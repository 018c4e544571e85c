/*
 * Gives a C host plain functions for setting up the usage logger, logging events, watching them
 * and asking about the loaded dictionaries. Arguments arrive as C strings, ints and arrays and are
 * turned into the library's types before the call goes on to SDMUsageLogger, LicenseInfo or the
 * feature code. The only state kept here is a single watch connection under a mutex.
 */
#include "zorvappsupport/analytics/SDMHostEntry.h"

#include <zorvcore/Signal.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/SDMValidator.h"
#include "zorvappsupport/analytics/sdm_incorrect_format_error.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace {

using namespace zorvappsupport::analytics;

// Building a std::string from a null pointer is undefined, so null becomes empty text here.
std::string Text(const char* text) { return text ? text : ""; }

std::mutex sWatchMutex;
zorvcore::messaging::ScopedConnection sWatch;  // guarded by sWatchMutex

}  // namespace

extern "C" {

void zorvappsupport_InitializeSDMUsageLogger(const char* ingestAPIKey, const char* ingestProject, int bit) {
  SDMUsageLogger::InitializeSDMUsageLogger(Text(ingestAPIKey), Text(ingestProject), static_cast<SDMProverbialBit>(bit));
}

void zorvappsupport_InitializeSDMUsageLoggerWithSDK(const char* ingestAPIKey, const char* ingestProject, int bit,
                                                    int selection, const char* sdkProject,
                                                    const zorvappsupport_SDKKey* keys, int keyCount) {
  AdvancedAPIConfigurationKeys configuration;
  configuration.mCodelineSelection = static_cast<CodelineSelection>(selection);
  configuration.mBindingText1 = Text(sdkProject);
  // A null array or a count of zero or less adds no keys. When two entries share platform,
  // codeline and environment, the later guid replaces the earlier one.
  for (int i = 0; keys && i < keyCount; ++i) {
    configuration.mKeys[{static_cast<PlatformSpecifier>(keys[i].platform),
                         static_cast<CodelineSpecifier>(keys[i].codeline),
                         static_cast<EnvironmentSpecifier>(keys[i].environment)}] = Text(keys[i].guid);
  }
  SDMUsageLogger::InitializeSDMUsageLogger(Text(ingestAPIKey), Text(ingestProject), static_cast<SDMProverbialBit>(bit),
                                           std::move(configuration));
}

void zorvappsupport_SetOptOut(int decision) { SDMUsageLogger::SetOptOut(static_cast<OptOut>(decision)); }

void zorvappsupport_RegisterLicenseInfo(const char* userID, const char* email, const char* serviceLevel) {
  zorvappsupport::LicenseInfo::RegisterLicenseInfo(zorvcore::Std8ToUTF8String(Text(userID)),
                                                   zorvcore::Std8ToUTF8String(Text(email)), Text(serviceLevel));
}

void zorvappsupport_SetEntitlementForFeatures(bool internalUser) {
  zorvappsupport::feature::SetEntitlementForFeatures(internalUser ? zorvappsupport::feature::kInternalUser
                                                                  : zorvappsupport::feature::kExternalUser);
}

// Builds an event, adds its data, sets the priority and logs it, all in one try block. An
// exception at any step skips the remaining ones and ends in the report below, so a single bad
// pair keeps the whole event from being logged.
void zorvappsupport_LogEvent(const char* workflow, const char* subcategory, const char* type, const char* subtype,
                             const char* const* pairs, int pairCount, int priority) {
  try {
    SDMEvent event(workflow, subcategory, type, subtype, kThrowException);
    // The array is flat, with each key followed by its value: a pairCount of 2 reads pairs[0] to
    // pairs[3].
    for (int i = 0; pairs && i < 2 * pairCount; i += 2) {
      const std::string key = Text(pairs[i]);
      // Splits at the first period, because a scope may not contain one but a key may:
      // "content.file.type" gives scope "content" and key "file.type". A null key becomes empty
      // text, has no period and throws.
      const auto dot = key.find('.');
      if (dot == std::string::npos) throw sdm_incorrect_format_error("a data key is scope.key");
      event.AddSDMData(key.substr(0, dot).c_str(), key.substr(dot + 1).c_str(),
                       zorvcore::Std8ToUTF8String(Text(pairs[i + 1])));
    }
    event.SetEventPriority(static_cast<SDMEventPriority>(priority));
    SDMUsageLogger::LogEvent(event);
  } catch (...) {
    SDM_ASSERT_FROM("zorvappsupport_LogEvent", "false", "Exception Caught in SDMUsageLogger::LogEvent(helper)");
  }
}

// Replaces any earlier watch, which is disconnected first and stays so even if no new connection
// is made. The context pointer is stored in the connection and must stay valid while it lasts.
bool zorvappsupport_WatchDebuggingEvents(zorvappsupport_EventWatch watch, void* context) {
  std::lock_guard<std::mutex> lock(sWatchMutex);
  sWatch.Disconnect();
  return SDMUsageLogger::WithTransportLogger([&](SDMTransport* transport) {
    sWatch = transport->GetDebuggingSignal().Connect([watch, context](const SDMEvent& event, const SDMEventStatus&) {
      // The path text is a temporary that ends with this call, so the watch must copy it to keep
      // it.
      watch(zorvcore::UTF8ToStd8String(SDMValidator::BuildEventPath(event)).c_str(), context);
    });
  });
}

void zorvappsupport_UnwatchDebuggingEvents() {
  std::lock_guard<std::mutex> lock(sWatchMutex);
  sWatch.Disconnect();
}

int zorvappsupport_DataDictionaries(char* folder, int size) {
  if (folder != nullptr && size > 0) {
    const std::string path = SDMValidator::BundledDictionaryFolder().GetPath().string();
    // One byte is kept for the terminator, which copy does not write: with size 8, a path of 10
    // bytes is cut to 7.
    const std::size_t length = std::min(path.size(), static_cast<std::size_t>(size) - 1);
    path.copy(folder, length);
    folder[length] = '\0';
  }
  // Stays empty when the callback does not run, which the caller sees as -1, distinct from a count
  // of 0.
  std::optional<std::uint64_t> loaded;
  SDMUsageLogger::WithTransportLogger([&](SDMTransport* transport) { loaded = transport->GetLoadedDictionaryCount(); });
  // The count is capped before the cast, so 3000000000 comes back as 2147483647 and not as a
  // negative number.
  return loaded ? static_cast<int>(std::min<std::uint64_t>(*loaded, INT32_MAX)) : -1;
}

}  // extern "C"
