#include "zorvappsupport/analytics/SDMUsageLogger.h"

#include <mutex>

namespace zorvappsupport::analytics::SDMUsageLogger {
namespace {

// Guards the process-wide system integration, which the delivery stage installs; until it does there is
// none and every event is dropped.
std::mutex sSystemIntegrationMutex;

}  // namespace

void LogEvent(const SDMEvent& /*event: nothing delivers yet*/) {
  std::lock_guard lock(sSystemIntegrationMutex);
}

}  // namespace zorvappsupport::analytics::SDMUsageLogger
