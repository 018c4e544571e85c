/*
 * Turns events into ingest entries and passes them to a shared sender, which does the queuing,
 * batching and posting. Identity and metadata are added on the caller's thread, and the control
 * calls go straight to the sender. The instance's own fields are const, so it needs no lock.
 */
#include "zorvmaruvo/MaruvoSDK.h"

#include <utility>

#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvmaruvo {
namespace {

using zorvappsupport::analytics::SDMEvent;

constexpr const char* kNoPersonGUID = "NOPERSONGUID@MorvexID";

// The license record is read again for each event. An id without '@', the empty one included,
// gives the placeholder.
zorvcore::UTF8String UserGUID() {
  zorvappsupport::LicenseInfo::LicenseInfoData record;
  zorvappsupport::LicenseInfo::GetLicenseInfo(record);
  const std::string id = zorvcore::UTF8ToStd8String(record.mUserGUID);
  return zorvcore::Std8ToUTF8String(id.find('@') == std::string::npos ? kNoPersonGUID : id);
}

}  // namespace

MaruvoSDK::MaruvoSDK(std::shared_ptr<MaruvoSender> sender, MetadataMap metadata)
    : mSender(std::move(sender)), mMetadata(std::move(metadata)) {}

// Flush only schedules a task, so destruction does not wait for the network.
MaruvoSDK::~MaruvoSDK() { mSender->Flush(); }

void MaruvoSDK::SendEvent(const SDMEvent& event, const zorvappsupport::analytics::SDMEventStatus&) {
  zorvappsupport::analytics::IngestEntry entry = zorvappsupport::analytics::MakeIngestEntry(event.GetData());
  // Assignment replaces what the event brought under these two keys; try_emplace then keeps
  // existing entries, so metadata cannot override the identity.
  entry.data["event.session_guid"] = zorvcore::Std8ToUTF8String(GetSessionID());
  entry.data["event.user_guid"] = UserGUID();
  for (const auto& [key, value] : mMetadata) entry.data.try_emplace(key, value);
  mSender->Queue(std::move(entry), event.GetEventPriority() == zorvappsupport::analytics::kImmediate);
}

void MaruvoSDK::FlushPendingEvents() { mSender->Flush(); }

void MaruvoSDK::SuspendSending() { mSender->Suspend(); }

void MaruvoSDK::ResumeSending() { mSender->Resume(); }

std::string MaruvoSDK::GetDescription() {
  const SenderCounts counts = mSender->Counts();
  const SenderEndpoint& endpoint = mSender->Endpoint();
  return "zorvmaruvo: " + endpoint.url + " (project " + endpoint.project + ", environment " + endpoint.environment +
         "): " + std::to_string(counts.queued) + " queued, " + std::to_string(counts.sent) + " sent in " +
         std::to_string(counts.batchesSent) + " batches, " + std::to_string(counts.dropped) + " dropped (" +
         std::to_string(counts.batchesDropped) + " batches), " + std::to_string(counts.retries) + " retries";
}

}  // namespace zorvmaruvo
