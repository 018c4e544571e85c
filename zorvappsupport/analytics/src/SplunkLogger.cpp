/*
 * Holds, behind one lock, the record that says whom the remote log's batches describe and whether
 * sending is allowed, plus a project id kept apart from it. A setter replaces the whole record at
 * once and the getters hand out copies, so a reader never sees a half-written record. Starting
 * stores the record first and then starts the logger if one lives.
 */
#include "zorvappsupport/analytics/src/SplunkLogger.h"

#include <zorvcore/ClientIdentity.h>

#include <mutex>

#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"

namespace zorvappsupport::analytics {
namespace {

// The metadata and project id, read by sends that may still run on pool threads while the process exits:
// made once and never destroyed.
struct MetadataStore {
  std::mutex mutex;
  SplunkLoggerMetadata metadata;  // guarded by mutex
  std::string projectID;          // guarded by mutex
};

MetadataStore& Store() {
  static MetadataStore* const store = new MetadataStore;
  return *store;
}

void StartLiveLogger() {
  if (const auto logger = GetSplunkLogger(false)) logger->Startup();
}

}  // namespace

void SetSplunkLoggerMetadata(bool isEnabled, const zorvcore::UTF8String& userGuid,
                             const zorvcore::UTF8String& sessionGuid, const zorvcore::UTF8String& authorization,
                             const zorvcore::UTF8String& projectId, const zorvcore::UTF8String& userEmail,
                             const zorvcore::UTF8String& userName, bool isHeadless, bool isStaging) {
  // Built before the lock is taken, so the six texts are copied outside it and only the move
  // happens inside. The initializers are positional and six share one type: reordering those
  // fields would swap values without a compiler error. The literal true is isSet.
  SplunkLoggerMetadata metadata{userGuid, sessionGuid, authorization, projectId, userEmail, userName,
                                true,     isEnabled,   isHeadless,    isStaging};
  MetadataStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.metadata = std::move(metadata);
}

void StartSplunkLogger(const zorvcore::UTF8String& userGuid, const zorvcore::UTF8String& sessionGuid,
                       const zorvcore::UTF8String& authorization, const zorvcore::UTF8String& projectId,
                       const zorvcore::UTF8String& userEmail, const zorvcore::UTF8String& userName) {
  SetSplunkLoggerMetadata(true, userGuid, sessionGuid, authorization, projectId, userEmail, userName,
                          zorvcore::config::GetAppIsHeadless(), cloudservice::GetIsStagingEnvironment());
  StartLiveLogger();
}

// The record still counts as set, which separates a refusal from the initial state, in which
// messages are accepted.
void ResetSplunkLoggerMetadata() { SetSplunkLoggerMetadata(false, {}, {}, {}, {}, {}, {}, true, true); }

SplunkLoggerMetadata GetSplunkLoggerMetadata() {
  MetadataStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.metadata;
}

std::string GetSplunkLoggerProjectID() {
  MetadataStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.projectID;
}

// Does not touch the projectId inside the record; OnSplunkLoggerUserChanged copies this one into
// it at the next user change.
void InitializeSplunkLogger(const std::string& projectID) {
  MetadataStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.projectID = projectID;
}

void SetSplunkLoggerProjectID(const std::string& projectID) { InitializeSplunkLogger(projectID); }

}  // namespace zorvappsupport::analytics
