#pragma once
// SplunkStructuredLogger: feeds the remote logger from the process's structured log records and from its
// breadcrumb trail. Records of level 3 (error) or more severe are forwarded on the 1st, 2nd, 4th, 8th ...
// occurrence of their source file and line; every trail entry is forwarded after redaction.
//
// Contract:
// - The library makes and installs the one instance while it loads; the init hook of
//   "zorvappsupport::SplunkStructuredLogger" connects its trail receiver; the shut-down hook of
//   "zorvappsupport::SplunkStructuredLogger" uninstalls it, disconnects its trail receiver and shuts its remote
//   logger down, in every build; unloading does the first two when the hook never ran, so the core never calls
//   into an unloaded library.
// - Log runs on whatever thread writes a record (only the repeat count is taken under a lock); trail batches
//   arrive on a serial executor of the instance's own. Nothing here writes records or trail entries.
// - The record handed to Log is read, never written: other loggers may read it too.

#include <zorvcore/Guid.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trail.h>

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "zorvappsupport/analytics/SplunkLogger.h"

namespace zorvappsupport::analytics {

class SplunkStructuredLogger : public zorvcore::logging::IStructuredLogger,
                               public std::enable_shared_from_this<SplunkStructuredLogger> {
 public:
  static constexpr std::size_t kMaxCallstackFrames = 32;

  explicit SplunkStructuredLogger(std::shared_ptr<SplunkLogger> splunkLogger);
  ~SplunkStructuredLogger() override;

  void Log(std::shared_ptr<zorvcore::logging::LogMessage> record) override;

  // Subscribes to the trail (once); entries left from then on are forwarded.
  void ConnectTrail();
  // Once it returns, no batch is being forwarded and none will be.
  void DisconnectTrail();
  void ForwardTrailBatch(const zorvcore::debug::trovel::TrailBatch& trail);

  // Counts the record's location; whether this occurrence is forwarded, and the count so far.
  bool ShouldForwardLogMessage(const zorvcore::logging::LogMessage& record, std::int32_t& count);
  const std::shared_ptr<SplunkLogger>& GetSplunkLogger() const { return mSplunkLogger; }

 private:
  const std::shared_ptr<SplunkLogger> mSplunkLogger;
  std::mutex mRepeatMutex;
  std::map<zorvcore::Guid, std::int32_t> mRepeatCounts;  // guarded by mRepeatMutex; saturates at INT32_MAX
  std::mutex mTrailMutex;  // also held while a batch is forwarded
  std::shared_ptr<zorvcore::debug::trovel::TrailReceiver> mTrailReceiver;  // guarded by mTrailMutex
  zorvcore::debug::trovel::TrailChannel::ConnectionID mTrailConnection = 0;  // guarded by mTrailMutex
};

std::any MakeLogMessageJSON(const zorvcore::logging::LogMessage& record, std::int32_t count);
// The named values, under their names cleaned to ASCII letters and digits (copies: the record is not
// written); the list ends at the first name that is empty once cleaned.
std::any MakeLogPayloadJSON(const zorvcore::logging::LogMessage& record);
// "event.message" (the checkpoint name, unless it is redacted), "event.count" (the assertion count), "info"
// (every other key after redaction; a redacted value as "redacted-<key>" with its description) and
// "callstack" (at most 32 frame descriptions).
std::any MakeTrailEntryJSON(zorvcore::debug::trovel::TrailEntry& entry);
zorvcore::UTF8String MakeRedactedKey(const zorvcore::ImmutableString& key);

// The process-wide instance: made, connected and installed on the first call; empty after the stop.
std::shared_ptr<SplunkStructuredLogger>& GetSplunkStructuredLogger();
// Uninstalls the instance, disconnects its trail receiver, shuts its remote logger down and releases it.
void StopSplunkStructuredLogger();

}  // namespace zorvappsupport::analytics
