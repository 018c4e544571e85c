#pragma once
// SDMUsageLogger: the facade through which the host and every producer in the library log analytics events,
// and through which the host hands over the analytics settings and the user's decision.
//
// Contract:
// - The host calls one InitializeSDMUsageLogger before the core library runs the registrars; the registrar
//   "zorvappsupport::SDMUsageLogger" then makes the process's system integration from the last settings
//   given. Without settings analytics stays off; settings given later are never used.
// - Every other function may be called from any thread at any time. Before the system integration exists,
//   after it was released and once the process ends, events are dropped silently, IsLogging and UserOptedIn
//   answer false, GetOptOut kWaitingToBeSet, SetOptOut does nothing and WithTransportLogger returns false
//   without calling its function.
// - Every named app state (1 to 13) is logged. At "terminating-state", once its event was logged (and, with
//   SDK configuration keys, once the SDK's deletion notifiers asked), the system integration is released: its
//   merged events are flushed, then no upload starts any more. States that come later are counted and the
//   first of them traced.
// - The system integration is never destroyed as the process ends: when the process ends without a release
//   (exit, or a return from main), nothing of analytics runs from then on (calls still running on other
//   threads are waited for, at most 5 s) and the events still merged or cached are counted and traced, not
//   sent.
// - The facade's lock is held only to copy the shared system integration; every call out happens after it,
//   with the copy held, so a release never destroys the system integration under a running call.
// - LogEvent reports an exception of the transport ("Exception Caught in SDMUsageLogger::LogEvent") and goes
//   on; the four-name forms report a malformed name ("Exception Caught in SDMUsageLogger::LogEvent(helper)").
//   The other functions catch nothing.

#include <zorvcore/Strings.h>

#include <functional>
#include <string>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMOptOut.h"
#include "zorvappsupport/analytics/SDMProverbialBit.h"

namespace zorvappsupport::analytics {

class SDMTransport;

namespace SDMUsageLogger {

ZORVAPPSUPPORT_API extern const char* const kModuleIdentifier;  // "zorvappsupport::SDMUsageLogger"

ZORVAPPSUPPORT_API void InitializeSDMUsageLogger(const std::string& ingestAPIKey, const std::string& ingestProject,
                                                 SDMProverbialBit bit);
// The same with the analytics SDK's configuration; `keys` is moved from.
ZORVAPPSUPPORT_API void InitializeSDMUsageLogger(const std::string& ingestAPIKey, const std::string& ingestProject,
                                                 SDMProverbialBit bit, AdvancedAPIConfigurationKeys&& keys);

ZORVAPPSUPPORT_API void LogEvent(const SDMEvent& event);
// An event of the four names, with "event.value" from the value when given.
ZORVAPPSUPPORT_API void LogEvent(const char* workflow, const char* subcategory, const char* type,
                                 const char* subtype);
ZORVAPPSUPPORT_API void LogEvent(const char* workflow, const char* subcategory, const char* type,
                                 const char* subtype, const int& value);
ZORVAPPSUPPORT_API void LogEvent(const char* workflow, const char* subcategory, const char* type,
                                 const char* subtype, const unsigned int& value);
ZORVAPPSUPPORT_API void LogEvent(const char* workflow, const char* subcategory, const char* type,
                                 const char* subtype, const float& value);
ZORVAPPSUPPORT_API void LogEvent(const char* workflow, const char* subcategory, const char* type,
                                 const char* subtype, const double& value);
ZORVAPPSUPPORT_API void LogEvent(const char* workflow, const char* subcategory, const char* type,
                                 const char* subtype, const zorvcore::UTF8String& value);

ZORVAPPSUPPORT_API OptOut GetOptOut();
ZORVAPPSUPPORT_API void SetOptOut(OptOut value);
ZORVAPPSUPPORT_API bool IsLogging();
bool UserOptedIn();
// Calls `function` with the running transport and returns true; false (not called) without one.
ZORVAPPSUPPORT_API bool WithTransportLogger(std::function<void(SDMTransport*)> function);

}  // namespace SDMUsageLogger

// Logs "APP|Lifecycle|licensing|complete".
ZORVAPPSUPPORT_API void LogSDMAppLicensingComplete();

}  // namespace zorvappsupport::analytics
