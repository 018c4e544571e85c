#pragma once
// The analytics SDK binding (libzorvmaruvo.so): a host loads it beside the library before the component
// initializers run. Its initializer "zorvmaruvo-sdk-binding" registers with the SDK registry
// (SDMAdvancedAnalyticsLibraryAPI.h):
// - the factory: checks the configuration keys, picks the GUID of this platform (0), the client's codeline
//   (kBetaPrime for a beta-prime client, else kStable) and environment (1 staging, 0 production) and makes a
//   MaruvoSDK posting to "https://" + the setting "maruvo.ingest.host" + "/ingest" with the keys' first text
//   as project. Without a GUID it reports and makes no instance.
// - the exit function: drains every sender the factory made (instances are gone by then), at most
//   kExitDrainLimit in all; what is left is counted as dropped.
// - the consent function: the setting "zorvmaruvo.consent", "granted" 1, "refused" 2, anything else 0.
//
// Threads: the factory, the exit function and the counts may be called from any thread.

#include <chrono>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvmaruvo/MaruvoSender.h"

namespace zorvmaruvo {

inline constexpr const char* kBindingName = "zorvmaruvo-sdk-binding";
inline constexpr std::chrono::milliseconds kExitDrainLimit{5000};

// The registrations the initializer makes.
bool RegisterBinding();

zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI* MakeInstance(
    const zorvappsupport::analytics::AdvancedAPIConfigurationKeys& keys,
    const zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::MetadataMap& metadata, bool flag);
void DrainAtExit();
zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::DesktopAppUsageConsentStatus ConsentStatus();

// The counts of every sender the factory made in this process.
SenderCounts GetBindingCounts();

}  // namespace zorvmaruvo
