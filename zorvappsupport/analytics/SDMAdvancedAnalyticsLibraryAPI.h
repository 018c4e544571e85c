#pragma once
// SDMAdvancedAnalyticsLibraryAPI: the seam to the optional analytics SDK. A binding library loaded by the
// host implements the interface and registers, through the static registry below, the factory that makes an
// instance, an exit function and a consent function; the transport makes its instance with the factory once
// the binding's initializer "zorvmaruvo-sdk-binding" has completed and hands it every uploaded event.
//
// Contract:
// - SendEvent is called once per uploaded event, on the thread that broadcasts it; calls for different
//   events may run at the same time on different threads. The event and status are borrowed for the call.
// - The registry's three functions may be set and read from any thread. Each read is a copy taken under
//   sRegistryMutex; every registered function is called on a copy, never under the lock.
// - A second SetFactory or SetExit is reported as an assertion and replaces the first.
// - When the application reaches "terminating-state" (7), the deletion notifiers run, last registered
//   first, then the exit function once; then the exit, factory and consent functions are cleared. A notifier
//   registered after that is kept but never called. Exceptions of notifiers and of the exit function reach
//   the thread that announces the state.

#include <zorvcore/Strings.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMEventStatus.h"

namespace zorvappsupport::analytics {

class ZORVAPPSUPPORT_API SDMAdvancedAnalyticsLibraryAPI {
 public:
  enum DesktopAppUsageConsentStatus : std::int32_t {
    kConsentNotYetKnown = 0,     // ask again later
    kConsentGiven = 1,
    kConsentRefused = 2,
    kConsentNotRequired = 3,     // no reaction in this library
    kNoConsentFunction = 4,      // nobody registered a consent function
  };

  using MetadataMap = std::map<std::string, zorvcore::UTF8String>;
  // Makes a new instance that the caller owns, or null. The flag is the binding's; the transport passes false.
  using FactoryFn = std::function<SDMAdvancedAnalyticsLibraryAPI*(const AdvancedAPIConfigurationKeys&,
                                                                  const MetadataMap&, bool)>;
  using ExitFn = std::function<void()>;
  using ConsentStatusFn = std::function<DesktopAppUsageConsentStatus()>;
  using DeletionNotifierFn = std::function<void()>;

  virtual ~SDMAdvancedAnalyticsLibraryAPI();

  // One uploaded event with the status the signals received.
  virtual void SendEvent(const SDMEvent& event, const SDMEventStatus& status) = 0;
  // The binding's own operations; this library never calls them.
  virtual void FlushPendingEvents() = 0;
  virtual void SuspendSending() = 0;
  virtual void ResumeSending() = 0;
  // A text for the console's analytics dump.
  virtual std::string GetDescription() = 0;

  static void SetFactory(FactoryFn fn);
  // A copy; empty when none is registered.
  static FactoryFn GetFactory();
  static void SetExit(ExitFn fn);
  static ExitFn GetExit();
  // Replaces any earlier consent function, without a report.
  static void SetDesktopAppUsageConsentStatusFn(ConsentStatusFn fn);
  // The consent function's answer; kNoConsentFunction when none is registered.
  static DesktopAppUsageConsentStatus GetDesktopAppUsageConsentStatus();
  // The SDK's session id: one GUID text for the whole process, made on the first call.
  static std::string GetSessionID();
  static void RegisterDeletionNotifier(DeletionNotifierFn fn);
  // Takes the notifier list, calls it last registered first, then the exit function once.
  static void NotifyDeleters();

 protected:
  SDMAdvancedAnalyticsLibraryAPI() = default;
  SDMAdvancedAnalyticsLibraryAPI(const SDMAdvancedAnalyticsLibraryAPI&) = default;
  SDMAdvancedAnalyticsLibraryAPI& operator=(const SDMAdvancedAnalyticsLibraryAPI&) = default;
};

}  // namespace zorvappsupport::analytics
