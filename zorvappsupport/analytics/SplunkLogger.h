#pragma once
// The remote logger: operational log messages sent in batches to the log-ingest service. The library keeps one
// process-wide instance, alive while some caller holds the pointer CreateSplunkLogger returned; the analytics
// start-up tells it who the messages are for and whether it may send.
//
// Contract:
// - Log and Shutdown may be called from any thread. Log never blocks on the network and reports nothing:
//   a message it may not take (the logger was reset, or the application is terminating) is dropped; at most
//   250 messages wait, beyond that the oldest go; a batch the service refuses is lost without retry.
// - Shutdown cancels the request under way and waits for it (about 10 s at most); nothing is sent after it.
// - Destroying the last holder discards what is still queued.

#include <any>
#include <memory>
#include <string>

#include <zorvcore/Clock.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

class ZORVAPPSUPPORT_API SplunkLogger {
 public:
  virtual ~SplunkLogger() = default;
  virtual void Shutdown() = 0;
  // `message` is a JSON object (zorvcore/Json.h); `time` is when it was made.
  virtual void Log(std::any message, const zorvcore::utility::SystemTimePoint& time) = 0;
};

// The live process-wide instance, or a new one (not started) when none lives.
ZORVAPPSUPPORT_API std::shared_ptr<SplunkLogger> CreateSplunkLogger();
// Stores the ingest project id: the "project" of every event and the API key of every request.
ZORVAPPSUPPORT_API void InitializeSplunkLogger(const std::string& projectID);
// The stored project id; empty until InitializeSplunkLogger ran.
ZORVAPPSUPPORT_API std::string GetSplunkLoggerProjectID();

}  // namespace zorvappsupport::analytics
