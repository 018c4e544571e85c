#include "zorvappsupport/analytics/src/SplunkLogger.h"

#include <zorvcore/ClientIdentity.h>

#include <mutex>

#include "zorvappsupport/cloudservice/StagingEnvironment.h"

namespace zorvappsupport::analytics {
namespace {

std::mutex sMetadataMutex;
SplunkLoggerMetadata sMetadata;
std::string sProjectID;  // guarded by sMetadataMutex

}  // namespace

void StartSplunkLogger(const zorvcore::UTF8String& userGuid, const zorvcore::UTF8String& sessionGuid,
                       const zorvcore::UTF8String& authorization, const zorvcore::UTF8String& projectId,
                       const zorvcore::UTF8String& userEmail, const zorvcore::UTF8String& userName) {
  SplunkLoggerMetadata metadata{true,      userGuid, sessionGuid, authorization, projectId, userEmail,
                                userName, zorvcore::config::GetAppIsHeadless(), cloudservice::GetIsStagingEnvironment()};
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  sMetadata = std::move(metadata);
}

void ResetSplunkLoggerMetadata() {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  sMetadata = SplunkLoggerMetadata{};
}

SplunkLoggerMetadata GetSplunkLoggerMetadata() {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  return sMetadata;
}

std::string GetSplunkLoggerProjectID() {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  return sProjectID;
}

void SetSplunkLoggerProjectID(const std::string& projectID) {
  std::lock_guard<std::mutex> lock(sMetadataMutex);
  sProjectID = projectID;
}

}  // namespace zorvappsupport::analytics
