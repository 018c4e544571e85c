/*
 * Links the host's consent answer and the signed-in user to the remote logger's metadata. Start-up
 * only queues work: once the SDK binding is ready, a delayed main-thread call asks for consent and
 * queues itself again while the answer is unknown. Given consent, it subscribes to user changes,
 * and a change rewrites or resets the record; shut-down drops that subscription.
 */
#include "zorvappsupport/analytics/src/SplunkLoggerRegistrar.h"

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Signal.h>

#include <chrono>
#include <mutex>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

constexpr std::chrono::milliseconds kPollDelay{10000};
constexpr int kFirstPollBudget = 30000;

std::mutex sConnectionMutex;
zorvcore::messaging::ScopedConnection sUserChangedConnection;  // guarded by sConnectionMutex

// Also used for the first poll, so consent is first asked 10000 ms after the binding is ready, not
// at once.
void QueuePoll(int budget) {
  zorvcore::threads::AsyncCallFromMainThread(
      [budget] { SplunkLoggerAsyncPollDesktopAppUsageConsentStatusImpl(budget); }, kPollDelay);
}

const zorvcore::config::InitializerRegistrar sSplunkLoggerRegistrar(
    "zorvappsupport::SplunkLogger", 4,
    [] {
      zorvcore::config::ExecuteOnInitializationCompleted("zorvmaruvo-sdk-binding",
                                                         [] { QueuePoll(kFirstPollBudget); });
      return true;
    },
    [] { DisconnectSplunkLoggerUserChanged(); }, {});

}  // namespace

void SplunkLoggerAsyncPollDesktopAppUsageConsentStatusImpl(int budget) {
  using API = SDMAdvancedAnalyticsLibraryAPI;
  switch (API::GetDesktopAppUsageConsentStatus()) {
    case API::kConsentNotYetKnown:
      // The budget goes 30000, 20000, 10000, 0 and on below zero; reaching zero does not stop the
      // polling, as the answer alone decides whether to ask again.
      QueuePoll(budget - static_cast<int>(kPollDelay.count()));
      break;
    case API::kConsentGiven: {
      // Registered before the lock is taken, so LicenseInfo code does not run under
      // sConnectionMutex.
      zorvcore::messaging::Connection connection =
          LicenseInfo::RegisterCurrentUserChangedNotification(&OnSplunkLoggerUserChanged, true);
      std::lock_guard<std::mutex> lock(sConnectionMutex);
      sUserChangedConnection = std::move(connection);
      break;
    }
    case API::kConsentRefused:
    case API::kNoConsentFunction:
      ResetSplunkLoggerMetadata();
      break;
    default:
      break;
  }
}

void OnSplunkLoggerUserChanged(const LicenseInfo::LicenseInfoData& record) {
  zorvcore::UTF8String email;
  zorvcore::UTF8String name;
  // For other users both texts stay empty, and BuildSplunkEvent then leaves the two fields out.
  if (feature::IsEntitlementSetToInternalFeaturesAllowed()) {
    email = record.mUserEmail;
    name = record.mUserName;
  }
  const std::string projectID = GetSplunkLoggerProjectID();
  if (projectID.empty()) {
    ResetSplunkLoggerMetadata();
    return;
  }
  // Stored before Startup, so that the logger starts with this user's record and not an earlier
  // one; the empty argument is the authorization.
  SetSplunkLoggerMetadata(true, record.mUserGUID, zorvcore::Std8ToUTF8String(SDMAdvancedAnalyticsLibraryAPI::GetSessionID()),
                          {}, zorvcore::Std8ToUTF8String(projectID), email, name,
                          zorvcore::config::GetAppIsHeadless(), cloudservice::GetIsStagingEnvironment());
  if (const auto logger = GetSplunkLogger(false)) logger->Startup();
}

void DisconnectSplunkLoggerUserChanged() {
  std::lock_guard<std::mutex> lock(sConnectionMutex);
  sUserChangedConnection.Disconnect();
}

}  // namespace zorvappsupport::analytics
