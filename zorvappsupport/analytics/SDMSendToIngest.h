#pragma once
// Direct ingest: every event that is to leave the machine (the transport's uploading signal) goes out as one
// HTTPS POST to "https://" + the setting "maruvo.ingest.host" (host and optional ":port") + "/ingest", with the
// headers "x-api-key", "cache-control" and "content-type" (and none of zorvnet's own: no user agent) and a JSON
// body of string members only.
//
// Contract:
// - EnableSendToIngest connects one more slot each call (two calls send every event twice); only the end of
//   the uploading signal (FinishInitNoLoggingAllowed replaces it) removes them.
// - The slot runs on the broadcasting thread, hands the request to zorvnet and returns; it never waits. Without
//   the force flag it checks the user's decision at the time of sending: opted out, it reports and sends
//   nothing. Answers are not retried; requests handed over and failed answers are counted.
// - The slot raises what building or handing over the request raises, to whoever fired the signal.

#include <zorvcore/Strings.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMTransport.h"

namespace zorvappsupport::analytics {

// first + "-win-" + second; "undefined-key" when either is null or empty.
ZORVAPPSUPPORT_API std::string BuildIngestKey(const char* first, const char* second);

ZORVAPPSUPPORT_API void EnableSendToIngest(SDMTransport& transport, const std::string& apiKey,
                                           const std::string& project, bool forceOptIn);

// "https://" + the setting "maruvo.ingest.host" + "/ingest", read now.
ZORVAPPSUPPORT_API std::string GetIngestURL();

// One event of an ingest document: its data as sent and the time it was handed over (GetSDMTimestamp).
struct IngestEntry {
  SDMEvent::DataMap data;
  zorvcore::UTF8String time;
};

// An entry of `data` handed over now.
ZORVAPPSUPPORT_API IngestEntry MakeIngestEntry(SDMEvent::DataMap data);

// The ingest document {"events": [{"data", "environment", "ingesttype", "project", "requestHeaders",
// "time"}, ...]}, one event object per entry in order, every value a string; `environment` is "prod" or
// "stage". Direct ingest sends one entry in "prod"; the SDK binding sends its batches the same way.
ZORVAPPSUPPORT_API zorvcore::UTF8String BuildIngestDocument(const std::vector<IngestEntry>& entries,
                                                            const std::string& project,
                                                            const std::string& environment);

// Process-wide counts since load.
struct IngestCounts {
  std::uint64_t handedOver = 0;  // requests zorvnet accepted
  std::uint64_t refused = 0;     // requests zorvnet did not accept
  std::uint64_t failed = 0;      // answers without a 2xx status (network errors included)
};
ZORVAPPSUPPORT_API IngestCounts GetIngestCounts();

}  // namespace zorvappsupport::analytics
