#pragma once
// Starts analytics in a test process as a host does: the test's main thread registered, the registrars run
// once per process (so "zorvcore::locale" has completed), the settings handed over and the usage logger's init
// hook run. The destructor releases the system integration (its concentrator flushed) and runs what it left
// for the main thread. Header-only: include it from a folder that links zorvappsupport_objects.
//
//   zorvtest::ScAnalyticsHost host({.decision = OptOut::kOptedIn});
//   ASSERT_TRUE(host.WaitUntilStarted());
//   SDMUsageLogger::LogEvent(...);
//
// Must be made, waited for and destroyed on the test's main thread; one at a time.

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/SDMUsageLoggerInternal.h"

namespace zorvtest {

class ScAnalyticsHost {
 public:
  struct Options {
    std::string apiKey = "test-api-key";
    std::string project = "test-project";
    zorvappsupport::analytics::SDMProverbialBit bit = zorvappsupport::analytics::kIfStablePrerelease;
    std::optional<zorvappsupport::analytics::OptOut> decision{};  // set right after the init hook
    bool sdkKeys = false;                                          // hand over (empty) SDK configuration keys
    std::optional<zorvappsupport::analytics::AdvancedAPIConfigurationKeys> keys{};  // or these keys
  };

  explicit ScAnalyticsHost(const Options& options) {
    PrepareProcess();
    namespace usage = zorvappsupport::analytics::SDMUsageLogger;
    if (options.keys) {
      usage::InitializeSDMUsageLogger(options.apiKey, options.project, options.bit,
                                      zorvappsupport::analytics::AdvancedAPIConfigurationKeys(*options.keys));
    } else if (options.sdkKeys) {
      usage::InitializeSDMUsageLogger(options.apiKey, options.project, options.bit,
                                      zorvappsupport::analytics::AdvancedAPIConfigurationKeys{});
    } else {
      usage::InitializeSDMUsageLogger(options.apiKey, options.project, options.bit);
    }
    usage::InitHook();
    if (options.decision) usage::SetOptOut(*options.decision);
  }
  ScAnalyticsHost() : ScAnalyticsHost(Options{}) {}
  ~ScAnalyticsHost() {
    zorvappsupport::analytics::SDMUsageLogger::ReleaseSystemIntegration();
    zorvappsupport::analytics::SDMUsageLogger::ShutdownHook();
    zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::milliseconds(5000));
  }
  ScAnalyticsHost(const ScAnalyticsHost&) = delete;
  ScAnalyticsHost& operator=(const ScAnalyticsHost&) = delete;

  // Pumps the main thread until the transport has ended its start-up (the dictionaries load on an executor
  // and the check that follows runs on the main thread, so waiting without pumping would never end).
  static bool WaitUntilStarted() {
    return WaitUntil(
        [] {
          bool started = false;
          zorvappsupport::analytics::SDMUsageLogger::WithTransportLogger(
              [&](zorvappsupport::analytics::SDMTransport* transport) { started = transport->FinishInitComplete(); });
          return started;
        },
        Pump::kMainThread);
  }

  // Registers the main thread and runs the registrars, once per process. A test that registers registrars of
  // its own (an SDK binding) calls it before making them.
  static void PrepareProcess() {
    static const bool ran = [] {
      zorvcore::threads::RegisterMainThread();
      zorvcore::config::RunInitializers();
      return true;
    }();
    (void)ran;
  }
};

}  // namespace zorvtest
