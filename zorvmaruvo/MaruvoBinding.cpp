/*
 * Connects the analytics registry to the event senders. A static registrar hands over
 * RegisterBinding, which installs a factory, an exit function and a consent query. Each sender the
 * factory makes is shared by the returned instance and a process-wide list, and through that list
 * the exit function and the counts still reach senders whose instance is gone.
 */
#include "zorvmaruvo/MaruvoBinding.h"

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/InitializerRegistrar.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "zorvappsupport/analytics/SDMSendToIngest.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvmaruvo/MaruvoSDK.h"

namespace zorvmaruvo {
namespace {

namespace analytics = zorvappsupport::analytics;
using API = analytics::SDMAdvancedAnalyticsLibraryAPI;

constexpr const char* kConsentSetting = "zorvmaruvo.consent";

std::mutex sSendersMutex;
std::vector<std::shared_ptr<MaruvoSender>> sSenders;  // guarded by sSendersMutex; kept until the process ends

const zorvcore::config::InitializerRegistrar sRegistrar(kBindingName, 4, RegisterBinding, nullptr, nullptr);

}  // namespace

bool RegisterBinding() {
  API::SetFactory(MakeInstance);
  API::SetExit(DrainAtExit);
  API::SetDesktopAppUsageConsentStatusFn(ConsentStatus);
  return true;
}

analytics::SDMAdvancedAnalyticsLibraryAPI* MakeInstance(const analytics::AdvancedAPIConfigurationKeys& keys,
                                                        const API::MetadataMap& metadata, bool) {
  keys.Validate(false);
  const bool staging = zorvappsupport::cloudservice::GetIsStagingEnvironment();
  const std::string guid = keys.FindGuid(
      analytics::PlatformSpecifier{0},
      zorvcore::config::IsBetaPrime() ? analytics::CodelineSpecifier::kBetaPrime : analytics::CodelineSpecifier::kStable,
      analytics::EnvironmentSpecifier{staging ? 1 : 0});
  // Returning before the sender is made keeps a client without a GUID out of sSenders, so there is
  // nothing to drain or count.
  if (guid.empty()) {
    ZORV_ASSERT_MSG(!guid.empty(), "zorvmaruvo: the configuration has no GUID for this client; no SDK instance.");
    return nullptr;
  }
  auto sender = std::make_shared<MaruvoSender>(
      SenderEndpoint{analytics::GetIngestURL(), guid, keys.mBindingText1, staging ? "stage" : "prod"});
  {
    std::lock_guard<std::mutex> lock(sSendersMutex);
    sSenders.push_back(sender);
  }
  return new MaruvoSDK(std::move(sender), metadata);
}

void DrainAtExit() {
  // Drain can block for seconds; working on a copy keeps sSendersMutex free for MakeInstance and
  // GetBindingCounts meanwhile.
  std::vector<std::shared_ptr<MaruvoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(sSendersMutex);
    senders = sSenders;
  }
  // One deadline covers the whole loop: if the first sender takes 3000 of the 5000 ms, the second
  // gets at most 2000.
  const auto deadline = std::chrono::steady_clock::now() + kExitDrainLimit;
  for (const auto& sender : senders) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the limit becomes 0, but the call still closes the sender and counts its
    // leftovers as dropped.
    sender->Drain(std::max(left, std::chrono::milliseconds(0)));
  }
}

API::DesktopAppUsageConsentStatus ConsentStatus() {
  const std::string consent = zorvcore::debug::DebugDatabase::Instance().GetEntry(kConsentSetting);
  if (consent == "granted") return API::kConsentGiven;
  if (consent == "refused") return API::kConsentRefused;
  return API::kConsentNotYetKnown;
}

SenderCounts GetBindingCounts() {
  // Counts takes each sender's mutex inside this one; senders never take sSendersMutex, so the
  // lock order cannot invert.
  std::lock_guard<std::mutex> lock(sSendersMutex);
  SenderCounts total;
  for (const auto& sender : sSenders) total += sender->Counts();
  return total;
}

}  // namespace zorvmaruvo
