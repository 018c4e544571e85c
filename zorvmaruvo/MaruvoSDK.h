#pragma once
// MaruvoSDK: the analytics SDK instance the binding's factory makes for one transport. SendEvent copies the
// event, gives it the SDK's own identity ("event.session_guid" from the SDK registry's session id,
// "event.user_guid" from the signed-in user, or "NOPERSONGUID@MorvexID") and the factory's metadata where the
// event lacks a key, and queues it on its endpoint's sender (MaruvoSender.h); an event of priority 0 is sent
// at once.
//
// Contract: every operation may be called from any thread, also concurrently. The sender belongs to the binding:
// the destructor hands what is queued over to it (sent right away; the binding's exit function drains it), so
// events outlive the instance that took them.

#include <memory>
#include <string>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"
#include "zorvmaruvo/MaruvoSender.h"

namespace zorvmaruvo {

class MaruvoSDK final : public zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI {
 public:
  MaruvoSDK(std::shared_ptr<MaruvoSender> sender, MetadataMap metadata);
  ~MaruvoSDK() override;

  void SendEvent(const zorvappsupport::analytics::SDMEvent& event,
                 const zorvappsupport::analytics::SDMEventStatus& status) override;
  // Sends what is queued without waiting for the batch delay.
  void FlushPendingEvents() override;
  // Events keep queuing while sending is suspended.
  void SuspendSending() override;
  void ResumeSending() override;
  // The endpoint, project and environment, and the sender's counts.
  std::string GetDescription() override;

  SenderCounts Counts() const { return mSender->Counts(); }
  const SenderEndpoint& Endpoint() const { return mSender->Endpoint(); }

 private:
  const std::shared_ptr<MaruvoSender> mSender;
  const MetadataMap mMetadata;
};

}  // namespace zorvmaruvo
