/*
 * Decides whether a message may enter the event queue, and finds or makes the shared logger in
 * front of it. The metadata is read afresh for every message, so a refusal takes effect at the
 * next Log call; delivery itself is left to the EventLogger.
 */
#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"

#include <zorvcore/AppState.h>

#include <mutex>

#include "zorvappsupport/analytics/src/EventLogger.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"

namespace zorvappsupport::analytics {
namespace {

std::mutex sInstanceMutex;
std::weak_ptr<SplunkLoggerImplementation> sInstance;  // guarded by sInstanceMutex

}  // namespace

SplunkLoggerImplementation::SplunkLoggerImplementation() : mEventLogger(EventLogger::Create()) {}

SplunkLoggerImplementation::~SplunkLoggerImplementation() = default;

void SplunkLoggerImplementation::Shutdown() { mEventLogger->Shutdown(); }

void SplunkLoggerImplementation::Log(std::any message, const zorvcore::utility::SystemTimePoint& time) {
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  if ((metadata.isSet && !metadata.isEnabled) || zorvcore::appstatemanager::IsTerminating()) return;
  mEventLogger->Log(std::move(message), time);
}

void SplunkLoggerImplementation::Startup() { mEventLogger->Startup(); }

std::shared_ptr<SplunkLoggerImplementation> GetSplunkLogger(bool create) {
  std::lock_guard<std::mutex> lock(sInstanceMutex);
  // Looking and making happen under one lock, so two first callers get the same instance. The
  // constructor runs with the lock held and must not call GetSplunkLogger, as std::mutex is not
  // recursive.
  std::shared_ptr<SplunkLoggerImplementation> instance = sInstance.lock();
  if (!instance && create) {
    instance = std::make_shared<SplunkLoggerImplementation>();
    sInstance = instance;
  }
  return instance;
}

std::shared_ptr<SplunkLogger> CreateSplunkLogger() { return GetSplunkLogger(true); }

}  // namespace zorvappsupport::analytics
