/*
 * Posts analytics events as JSON documents to an ingest service over HTTPS. EnableSendToIngest
 * connects a slot to a transport's uploading signal; for an event that arrives there,
 * SendIngestEvent checks consent, wraps the data in a document with one entry and hands it to
 * zorvnet::POST. The outcome is only counted, at the hand-over and when the response comes, and a
 * failed event is not tried again here. The counters are shared by the whole process.
 */
#include "zorvappsupport/analytics/SDMSendToIngest.h"

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Json.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvcore/Strings.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/Requests.h>
#include <zorvnet/Response.h>

#include <atomic>
#include <climits>
#include <memory>

#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::ImmutableString;
using namespace zorvcore::literals;
namespace json = zorvcore::serialization;

constexpr const char* kIngestHostSetting = "maruvo.ingest.host";
constexpr const char* kDefaultIngestHost = "ingest.maruvo.example";

std::atomic<std::uint64_t> sHandedOver{0};
std::atomic<std::uint64_t> sRefused{0};
std::atomic<std::uint64_t> sFailed{0};

std::any RequestHeadersObject() {
  // These become members of the JSON document; the HTTP headers of the request are set up
  // separately in SendIngestEvent.
  std::any headers = json::MakeJSONObject();
  for (const char* name : {"connection", "content-length", "content-type", "host", "x-app-name", "x-forwarded-for",
                           "x-forwarded-host", "x-forwarded-port", "x-forwarded-proto", "x-request-id"}) {
    json::AddToObject(headers, name, zorvcore::UTF8String());
  }
  json::AddToObject(headers, "user-agent", "zorvappsupport-online-0.1.0"_u8);
  return headers;
}

void SendIngestEvent(const SDMEvent& event, const std::string& apiKey, const std::string& project,
                     bool inForceOptIn) {
  // Consent is asked for each event and not just when the slot is connected, so a later opt-out
  // takes effect at the next event. inForceOptIn skips the question.
  if (!inForceOptIn && !SDMUsageLogger::UserOptedIn()) {
    SDM_ASSERT_FROM("`anonymous-namespace'::SendIngestEvent",
                    "inForceOptIn || zorvappsupport::analytics::SDMUsageLogger::UserOptedIn()",
                    "should not call SendIngestEvent when opted-out");
    if (!SDMUsageLogger::UserOptedIn()) return;
  }
  zorvnet::HTTPHeaders headers;
  headers.emplace(ImmutableString("x-api-key"), ImmutableString(zorvcore::Std8ToUTF8String(apiKey)));
  headers.emplace(ImmutableString("cache-control"), ImmutableString("no-cache"));
  headers.emplace(ImmutableString("content-type"), ImmutableString("application/json"));
  const zorvcore::UTF8String body = BuildIngestDocument({MakeIngestEntry(event.GetData())}, project, "prod");
  // The request gets a copy of the bytes, as body ends with this function.
  const zorvnet::Body payload = zorvcore::utility::RecycledMemory::CreateCopy(zorvcore::AsStringView(body));
  const auto onDone = [](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
    const int status = response ? response->GetStatus() : 0;
    // A null response counts as status 0 and so as failed; 204 passes, 302 does not.
    if (status < 200 || status > 299) sFailed.fetch_add(1, std::memory_order_relaxed);
  };
  zorvnet::Configuration onlyTheseHeaders;
  onlyTheseHeaders.mSendDefaultHeaders = false;
  if (zorvnet::POST(zorvcore::Guid::CreateUnique(), onDone, ImmutableString(GetIngestURL()), payload, headers,
                    onlyTheseHeaders)) {
    // Says only that POST took the request. The same event can later add to sFailed as well, so
    // the counts do not exclude each other.
    sHandedOver.fetch_add(1, std::memory_order_relaxed);
  } else {
    sRefused.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

std::string GetIngestURL() {
  return "https://" + zorvcore::debug::DebugDatabase::Instance().GetEntry(kIngestHostSetting, kDefaultIngestHost) +
         "/ingest";
}

// Objects keep their members in byte order, which is the order of the format.
IngestEntry MakeIngestEntry(SDMEvent::DataMap data) { return {std::move(data), GetSDMTimestamp()}; }

zorvcore::UTF8String BuildIngestDocument(const std::vector<IngestEntry>& entries, const std::string& project,
                                         const std::string& environment) {
  std::any events = json::MakeJSONArray();
  // Each entry repeats project, environment and headers beside its own data and time. No entries
  // give a document with an empty events array.
  for (const auto& entry : entries) {
    std::any data = json::MakeJSONObject();
    for (const auto& [key, value] : entry.data) json::AddToObject(data, key, value);
    std::any eventObject = json::MakeJSONObject();
    json::AddToObject(eventObject, "data", std::move(data));
    json::AddToObject(eventObject, "environment", zorvcore::Std8ToUTF8String(environment));
    json::AddToObject(eventObject, "ingesttype", "maruvo"_u8);
    json::AddToObject(eventObject, "project", zorvcore::Std8ToUTF8String(project));
    json::AddToObject(eventObject, "requestHeaders", RequestHeadersObject());
    json::AddToObject(eventObject, "time", entry.time);
    json::AppendToArray(events, std::move(eventObject));
  }
  std::any document = json::MakeJSONObject();
  json::AddToObject(document, "events", std::move(events));
  return json::GetJSONUTF8String(document, false);
}

std::string BuildIngestKey(const char* first, const char* second) {
  // The null tests come first so that a null pointer is not read. The parts a and b give a-win-b;
  // one null or empty part makes the whole key undefined-key.
  if (first == nullptr || second == nullptr || *first == '\0' || *second == '\0') return "undefined-key";
  return std::string(first) + "-win-" + second;
}

void EnableSendToIngest(SDMTransport& transport, const std::string& apiKey, const std::string& project,
                        bool forceOptIn) {
  transport.GetUploadingSignal().Connect(
      [apiKey, project, forceOptIn](const SDMEvent& event, const SDMEventStatus&) {
        SendIngestEvent(event, apiKey, project, forceOptIn);
      },
      INT_MAX);
}

IngestCounts GetIngestCounts() {
  // Three separate loads: counts taken while events are in flight need not belong to the same
  // moment.
  return {sHandedOver.load(std::memory_order_relaxed), sRefused.load(std::memory_order_relaxed),
          sFailed.load(std::memory_order_relaxed)};
}

}  // namespace zorvappsupport::analytics
