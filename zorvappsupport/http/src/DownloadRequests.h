#pragma once
// The HTTP layer under the download streams (internal): the size probe with its redirects, the ranged GET of
// one chunk, the common send path with its retries, the hand-over of completions to the IO-bound executor,
// the response trace and the mapping of a twisted failure to a zorvnet response.
//
// Contract:
// - GetAssetSize and GetRangePayload return a deferred that fires exactly once: with the probe value or the
//   chunk value, or with a failure. They hold no lock; handlers of different requests may run at once.
// - Completions run on the core's IO-bound executor; without one (or when it refuses) they run on the thread
//   that delivered the response, and a request the processor refused completes on the sending thread.
// - Status 0 and 5xx are sent again (at most six sends in all, waits of 2 to 32 s, scaled by the process time
//   scale). A request whose ticket is cancelled is never sent again and its deferred fails with "cancel"; a
//   cancel during a wait ends the wait at once.
// - A chunk's body is kept only when the answer's headers match the chunk: 206 with the chunk's own
//   Content-Range over the probed total (or 200 with the whole resource for a single chunk) and the probed
//   ETag when both sides have one. The check is made on the headers, before any byte is kept.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/RequestProcessor.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/twisted/defer.h"

namespace zorvappsupport::http::downloads {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using Headers = std::multimap<ImmutableString, ImmutableString>;
using ProcessorRef = std::shared_ptr<zorvnet::http::RequestProcessor>;
using ResponseRef = std::shared_ptr<zorvnet::Response>;
using Completion = std::function<void(const Guid&, const ResponseRef&)>;

extern const ImmutableString kHeaderRange;         // "RANGE"
extern const ImmutableString kHeaderContentRange;  // "CONTENT-RANGE"
extern const ImmutableString kHeaderIfRange;       // "IF-RANGE"

inline constexpr const char* kTraceChannel = "DownloadManager";
inline constexpr std::uint32_t kMaxRedirects = 3;

// The cancel mark shared by the requests of one run of a stream. Any thread.
class RequestTicket {
 public:
  // Marks the run cancelled, then runs (once each, on this thread) the wake-ups registered so far.
  void Cancel();
  bool IsCancelled() const { return mCancelled.load(); }
  // Registers `wake` to run at the cancel (at once when the run is cancelled already); returns its key.
  std::uint64_t OnCancel(std::function<void()> wake);
  // Drops a wake-up that has not run.
  void Forget(std::uint64_t key);

 private:
  std::atomic<bool> mCancelled{false};
  std::mutex mMutex;
  std::uint64_t mNextKey = 0;                              // mMutex
  std::map<std::uint64_t, std::function<void()>> mWakes;  // mMutex
};
using TicketRef = std::shared_ptr<RequestTicket>;

// What a chunk request expects of its answer.
struct ChunkRequest {
  std::uint32_t index = 0;
  std::uint32_t count = 1;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  std::string etag;  // the probe's entity tag, empty when it sent none

  std::uint64_t Size() const { return last - first + 1; }
};

// What a chunk request fires with when its bytes went straight to the file: how many arrived, and whether
// every one of them was written.
struct ChunkWritten {
  std::uint64_t bytes = 0;
  bool written = false;
};

// The bytes of one chunk answer as they arrive. Written by the transfer thread, read by the completion
// (which comes after the last block); reset before every send of the request. With a writer, kept bytes go
// to it at their offset in the resource as they arrive (never more than the chunk's size) and none is held.
class ChunkBody {
 public:
  // Writes bytes at an offset of the resource; false when they could not be written.
  using Writer = std::function<bool(std::uint64_t offset, const char* data, std::size_t size)>;

  explicit ChunkBody(ChunkRequest request, Writer writer = {})
      : mRequest(std::move(request)), mWriter(std::move(writer)) {}

  const ChunkRequest& Request() const { return mRequest; }
  void Reset();
  void OnData(const std::uint8_t* bytes, std::uint64_t count, const zorvnet::ResponseHeaders& headers);

  // The kept body (moved out), or the start of a body that was not kept, for the failure text.
  std::string TakeBody() { return std::move(mBody); }
  const std::string& RejectedText() const { return mRejected; }
  std::uint64_t Received() const { return mReceived; }
  bool Overflowed() const { return mOverflow; }
  bool Streams() const { return static_cast<bool>(mWriter); }
  bool WriteFailed() const { return mWriteFailed; }

 private:
  ChunkRequest mRequest;
  Writer mWriter;
  bool mWriteFailed = false;
  bool mDecided = false;
  bool mKeep = false;
  bool mOverflow = false;
  std::uint64_t mReceived = 0;
  std::string mBody;
  std::string mRejected;
};
using ChunkBodyRef = std::shared_ptr<ChunkBody>;

// The problem with an answer to `request` (nullptr when it fits). `status` 0 means not known yet.
const char* ChunkAnswerProblem(const zorvnet::ResponseHeaders& headers, std::int32_t status, const ChunkRequest& request);

zorvnet::Configuration ProbeConfiguration();
zorvnet::Configuration ChunkConfiguration();

// The last value of `name` (any case) in `headers`; empty when absent.
std::string_view LastHeaderValue(const zorvnet::ResponseHeaders& headers, const ImmutableString& name);

// Total size from "CONTENT-RANGE" (the part after "/"), else from the content length; 0 when none.
std::uint64_t ParseContentRangeTotal(const zorvnet::ResponseHeaders& headers);

// A redirect target resolved against the URL that answered; empty when it is empty, not http(s), or goes
// from https to http.
std::optional<std::string> ResolveRedirect(std::string_view answeredURL, std::string_view location);

twisted::defer_ptr GetAssetSize(const ProcessorRef& processor, const Guid& requestID, const ImmutableString& url,
                                const Headers& headers, const TicketRef& ticket);
void HandleGetAssetSize(const ProcessorRef& processor, const twisted::defer_ptr& d, const Headers& headers,
                        const ImmutableString& answeredURL, std::int32_t redirects, const TicketRef& ticket,
                        const Guid& requestID, const ResponseRef& response);

twisted::defer_ptr GetRangePayload(const ProcessorRef& processor, const Guid& requestID, const ImmutableString& url,
                                   const Headers& headers, const ChunkRequest& chunk, const TicketRef& ticket,
                                   const ChunkBody::Writer& writer = {});
void HandleGetRangePayload(const twisted::defer_ptr& d, const ChunkBodyRef& body, const TicketRef& ticket,
                           const Guid& requestID, const ResponseRef& response);

// Sends one GET (a streaming one when `body` is set) and completes through
// ForwardRequestCompletionToIOBoundExecutor.
void doGET(const ProcessorRef& processor, const Guid& requestID, const Completion& completion,
           const ImmutableString& url, const Headers& headers, const zorvnet::Configuration& config,
           std::uint32_t inRetries, const TicketRef& ticket, const ChunkBodyRef& body);
void ForwardRequestCompletionToIOBoundExecutor(const ProcessorRef& processor, const Completion& completion,
                                               const ImmutableString& url, std::uint32_t inRetries,
                                               const Headers& headers, const zorvnet::Configuration& config,
                                               const TicketRef& ticket, const ChunkBodyRef& body,
                                               const Guid& requestID, const ResponseRef& response);

// Traces the response (URL-free; secret header values redacted) and returns its payload bytes.
std::string TraceResponse(std::string_view label, const Guid& requestID, const ResponseRef& response);

ResponseRef FailureToResponse(const twisted::failure_ptr& f);

// The failure's text for a status message: at most 256 characters of the payload, valid UTF-8 (invalid bytes
// become U+FFFD) and without control characters (each becomes a space).
zorvcore::UTF8String FailureText(const zorvnet::Response& response);

}  // namespace zorvappsupport::http::downloads
