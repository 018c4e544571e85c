#include "zorvappsupport/analytics/src/SplunkLogger.h"

#include <zorvcore/ClientIdentity.h>

#include <mutex>

#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"

namespace zorvappsupport::analytics {
namespace {

std::mutex sMetadataMutex;
SplunkLoggerMetadata sMetadata;  // guarded by sMetadataMutex
std::string sProjectID;          // guarded by sMetadataMutex

void StartLiveLogger() {
  if (const auto logger = GetSplunkLogger(false)) logger->Startup();
}

}  // namespace

void SetSplunkLoggerMetadata(bool isEnabled, const zorvcore::UTF8String& userGuid,
                             const zorvcore::UTF8String& sessionGuid, const zorvcore::UTF8String& authorization,
                             const zorvcore::UTF8String& projectId, const zorvcore::UTF8String& userEmail,
                             const zorvcore::UTF8String& userName, bool isHeadless, bool isStaging) {
  SplunkLoggerMetadata metadata{userGuid, sessionGuid, authorization, projectId, userEmail, userName,
                                true,     isEnabled,   isHeadless,    isStaging};
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  sMetadata = std::move(metadata);
}

void StartSplunkLogger(const zorvcore::UTF8String& userGuid, const zorvcore::UTF8String& sessionGuid,
                       const zorvcore::UTF8String& authorization, const zorvcore::UTF8String& projectId,
                       const zorvcore::UTF8String& userEmail, const zorvcore::UTF8String& userName) {
  SetSplunkLoggerMetadata(true, userGuid, sessionGuid, authorization, projectId, userEmail, userName,
                          zorvcore::config::GetAppIsHeadless(), cloudservice::GetIsStagingEnvironment());
  StartLiveLogger();
}

void ResetSplunkLoggerMetadata() { SetSplunkLoggerMetadata(false, {}, {}, {}, {}, {}, {}, true, true); }

SplunkLoggerMetadata GetSplunkLoggerMetadata() {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  return sMetadata;
}

std::string GetSplunkLoggerProjectID() {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  return sProjectID;
}

void InitializeSplunkLogger(const std::string& projectID) {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  sProjectID = projectID;
}

void SetSplunkLoggerProjectID(const std::string& projectID) { InitializeSplunkLogger(projectID); }

}  // namespace zorvappsupport::analytics
