#pragma once
// The one process-wide remote logger: a gate in front of its EventLogger. Log takes a message while the
// metadata record was never set or is enabled and the application is not terminating, and drops it otherwise.
// The library keeps only a weak reference to the instance (GetSplunkLogger); its holders keep it alive.
//
// Contract: every operation may be called from any thread.

#include <memory>

#include "zorvappsupport/analytics/SplunkLogger.h"

namespace zorvappsupport::analytics {

class EventLogger;

class SplunkLoggerImplementation : public SplunkLogger {
 public:
  SplunkLoggerImplementation();
  // Discards what is still queued.
  ~SplunkLoggerImplementation() override;

  void Shutdown() override;
  void Log(std::any message, const zorvcore::utility::SystemTimePoint& time) override;
  // Starts delivery; later calls do nothing.
  virtual void Startup();

  // The queue and sender behind this logger (tests read its counts).
  const std::shared_ptr<EventLogger>& GetEventLogger() const { return mEventLogger; }

 private:
  const std::shared_ptr<EventLogger> mEventLogger;
};

// The live instance; when none lives, a new one if `create`, else an empty pointer.
std::shared_ptr<SplunkLoggerImplementation> GetSplunkLogger(bool create);

}  // namespace zorvappsupport::analytics
