#pragma once
// The facade's registrar hooks and its release, for the registrar and for tests that start analytics in
// their own process as a host does (InitializeSDMUsageLogger, then the init hook).

#include <cstdint>

namespace zorvappsupport::analytics::SDMUsageLogger {

// Listens to the app states and, with pending settings, makes and installs the system integration.
bool InitHook();
// Stops listening to the app states; the system integration stays.
void ShutdownHook();
// Flushes the concentrator of the installed system integration, then takes it out: later events are dropped.
void ReleaseSystemIntegration();
// App states that came after the system integration was released, and so were not logged.
std::uint64_t GetUnloggedAppStateCount();

}  // namespace zorvappsupport::analytics::SDMUsageLogger
