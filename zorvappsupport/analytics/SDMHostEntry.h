#pragma once
// The analytics calls of a host that loads the library at run time and finds its functions by name (the
// sample host): plain C over the usage-logger facade, the user record and the beta-feature entitlement.
//
// Contract: as the functions they forward to (SDMUsageLogger.h, LicenseInfo.h, BetaFeature.h). Texts are
// UTF-8 and copied; a null text counts as empty. None raises: a malformed event name is reported as the
// facade reports it.

#include "zorvappsupport/Export.h"

extern "C" {

// Before the registrars run. `bit`: an SDMProverbialBit value.
ZORVAPPSUPPORT_API void zorvappsupport_InitializeSDMUsageLogger(const char* ingestAPIKey, const char* ingestProject,
                                                                int bit);
// One GUID of the analytics SDK's configuration keys (GUIDMetadata values).
struct zorvappsupport_SDKKey {
  int platform;
  int codeline;
  int environment;
  const char* guid;
};
// The same with the SDK's configuration keys: `selection` a CodelineSelection value, `sdkProject` the keys'
// first binding text, `keys` `keyCount` GUIDs.
ZORVAPPSUPPORT_API void zorvappsupport_InitializeSDMUsageLoggerWithSDK(const char* ingestAPIKey,
                                                                       const char* ingestProject, int bit,
                                                                       int selection, const char* sdkProject,
                                                                       const zorvappsupport_SDKKey* keys,
                                                                       int keyCount);
// `decision`: an OptOut value.
ZORVAPPSUPPORT_API void zorvappsupport_SetOptOut(int decision);
ZORVAPPSUPPORT_API void zorvappsupport_RegisterLicenseInfo(const char* userID, const char* email,
                                                           const char* serviceLevel);
ZORVAPPSUPPORT_API void zorvappsupport_SetEntitlementForFeatures(bool internalUser);
// Logs an event of the four names with `pairCount` pairs of "scope.key" and value in `pairs`, at `priority`
// (an SDMEventPriority value).
ZORVAPPSUPPORT_API void zorvappsupport_LogEvent(const char* workflow, const char* subcategory, const char* type,
                                                const char* subtype, const char* const* pairs, int pairCount,
                                                int priority);
// Calls `watch` with each event path ("WORKFLOW|Subcategory|type|subtype") the running transport's debugging
// signal delivers, on the delivering thread, until the next watch or unwatch. False without a transport.
using zorvappsupport_EventWatch = void (*)(const char* path, void* context);
ZORVAPPSUPPORT_API bool zorvappsupport_WatchDebuggingEvents(zorvappsupport_EventWatch watch, void* context);
ZORVAPPSUPPORT_API void zorvappsupport_UnwatchDebuggingEvents();
// Where the data dictionaries are read from (SDMValidator::BundledDictionaryFolder), copied into `folder` (at
// most `size` bytes with its closing NUL, cut short when longer), and how many of them the running transport
// loaded: -1 without a transport or before its load has ended.
ZORVAPPSUPPORT_API int zorvappsupport_DataDictionaries(char* folder, int size);
}
