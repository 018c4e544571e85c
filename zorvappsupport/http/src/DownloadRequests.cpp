/*
 * Sends the GET requests of a download and turns their answers into deferred results: a one-byte
 * probe yields the size and entity tag, a ranged request yields the bytes of one chunk. Both pass
 * through doGET, whose wrapped completion moves to the IO-bound executor and may send again after
 * a server failure, before a Handle function judges the answer and fires the deferred. A
 * RequestTicket cuts waiting short on a cancel, and a ChunkBody takes in the data while it
 * streams. The other functions turn failures into responses and responses into short printable
 * text.
 */
#include "zorvappsupport/http/src/DownloadRequests.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/any.hpp>
#include <boost/bind/bind.hpp>

#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Strings.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Redaction.h>
#include <zorvnet/StatusCode.h>

namespace zorvappsupport::http::downloads {

const ImmutableString kHeaderRange("RANGE");
const ImmutableString kHeaderContentRange("CONTENT-RANGE");
const ImmutableString kHeaderIfRange("IF-RANGE");

namespace {

constexpr std::uint32_t kRetryLimit = 64;       // 2 × inRetries must stay below this to send again
constexpr std::size_t kRejectedTextLimit = 4096;  // bytes of an unkept body kept for the failure text

bool IsSuccess(std::int32_t status) { return status >= 200 && status <= 299; }
// Takes in 304 as well; an answer of this range without a Location header ends the probe with
// "redirect refused".
bool IsRedirect(std::int32_t status) { return status >= 300 && status <= 399; }

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char above 0x7F can have.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads digits up to the first other character, so "1234 x" gives 1234. Empty text, a leading "*"
// and a number too large for 64 bits all give 0, which callers treat as "size unknown".
std::uint64_t ParseLeadingDecimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return 0;
  return value;
}

ResponseRef MakeResponse(std::int32_t status, std::string_view payload) {
  auto response = std::make_shared<zorvnet::Response>(status);
  if (!payload.empty()) response->SetPayload(zorvcore::utility::RecycledMemory::CreateCopy(payload));
  return response;
}

void FailDeferred(const twisted::defer_ptr& d, const twisted::failure_ptr& f) { d->errback(f); }

// Puts nothing between label and what, so a label has to bring its own ": " at the end.
std::string DescribeRequest(std::string_view label, const Guid& requestID, std::string_view what) {
  zorvcore::oUTF8StringStream text;
  text << label << what << ", requestUID: " << requestID << "\r\n";
  return std::string(zorvcore::AsStringView(text.str()));
}

}  // namespace

// Marks the ticket and takes the wakes out under one lock, so a concurrent OnCancel either gets
// its wake into this batch or sees the mark and runs it itself; none is lost. The wakes run after
// the lock is released, since one that calls back into the ticket would otherwise deadlock. A
// second Cancel finds the table empty.
void RequestTicket::Cancel() {
  std::map<std::uint64_t, std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mCancelled.store(true);
    wakes.swap(mWakes);
  }
  for (auto& [key, wake] : wakes) wake();
}

// Registers a wake for a later Cancel and returns its key for Forget. On a ticket already
// cancelled the wake runs at once on the calling thread, outside the lock, and the result is 0, a
// key that is not in the table.
std::uint64_t RequestTicket::OnCancel(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mCancelled.load()) {
      mWakes.emplace(++mNextKey, std::move(wake));
      return mNextKey;
    }
  }
  wake();
  return 0;
}

void RequestTicket::Forget(std::uint64_t key) {
  std::lock_guard<std::mutex> guard(mMutex);
  mWakes.erase(key);
}

// With a repeated header the last one counts. The result is a view into the headers, so they must
// outlive it; a missing header and an empty one look the same.
std::string_view LastHeaderValue(const zorvnet::ResponseHeaders& headers, const ImmutableString& name) {
  std::string_view found;
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name.AsStringView())) found = value;
  }
  return found;
}

zorvnet::Configuration ProbeConfiguration() {
  zorvnet::Configuration config;
  config.mForbidConnectionReuse = false;
  config.mAcceptCompressedContent = false;  // a range counts stored bytes
  config.mFollowRedirects = false;          // the probe follows its redirects itself
  config.mCompleteOn = zorvnet::CompletionThread::kTransferThread;  // the completion only hands over
  return config;
}

// Chunks start again from the URL they are given, because the probe's result holds only size and
// entity tag, not the address its redirects led to. So zorvnet has to follow the redirects here.
zorvnet::Configuration ChunkConfiguration() {
  zorvnet::Configuration config = ProbeConfiguration();
  config.mFollowRedirects = true;
  return config;
}

std::uint64_t ParseContentRangeTotal(const zorvnet::ResponseHeaders& headers) {
  std::string_view number;
  const std::string_view range = LastHeaderValue(headers, kHeaderContentRange);
  if (!range.empty()) {
    // Split at runs of "/": exactly two parts give the number text.
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < range.size()) {
      const std::size_t slash = range.find('/', at);
      const std::size_t end = slash == std::string_view::npos ? range.size() : slash;
      if (end > at) parts.push_back(range.substr(at, end - at));
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    if (parts.size() == 2) number = parts[1];
  } else {
    number = LastHeaderValue(headers, zorvnet::kHEADER_CONTENT_LENGTH);
  }
  return ParseLeadingDecimal(number);
}

// Builds the absolute target of a redirect from the URL that answered and its Location value.
// Nothing is returned when either cannot be read, the target is not http or https, it would step
// down from https to http, or it has no host; the probe then fails.
std::optional<std::string> ResolveRedirect(std::string_view answeredURL, std::string_view location) {
  if (location.empty()) return std::nullopt;
  const auto schemeEnd = answeredURL.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string baseScheme = zorvcore::string::ToLowerCase(answeredURL.substr(0, schemeEnd));
  std::string target;
  const auto locationScheme = location.find("://");
  const auto firstDelimiter = location.find_first_of("/?#");
  // "://" makes the location absolute only when it comes before any "/", "?" or "#". A path whose
  // query contains a full URL therefore still counts as a path.
  if (locationScheme != std::string_view::npos && (firstDelimiter == std::string_view::npos ||
                                                   locationScheme < firstDelimiter)) {
    target = std::string(location);
  } else if (location.substr(0, 2) == "//") {
    target = baseScheme + ":" + std::string(location);
  } else {
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t pathStart = std::min(answeredURL.find_first_of("/?#", authorityStart), answeredURL.size());
    const std::string origin(answeredURL.substr(0, pathStart));
    if (location.front() == '/') {
      target = origin + std::string(location);
    } else {
      // A relative location replaces what follows the last slash of the path, with query and
      // fragment cut off first: path "/a/b?x=1" and location "c" give "/a/c". The query must go
      // first, as it may contain slashes of its own.
      std::string_view path = answeredURL.substr(pathStart);
      path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
      const std::size_t lastSlash = path.rfind('/');
      const std::string folder = lastSlash == std::string_view::npos ? "/" : std::string(path.substr(0, lastSlash + 1));
      target = origin + folder + std::string(location);
    }
  }
  const auto targetSchemeEnd = target.find("://");
  const std::string scheme = zorvcore::string::ToLowerCase(std::string_view(target).substr(0, targetSchemeEnd));
  if (targetSchemeEnd == std::string::npos || (scheme != "http" && scheme != "https")) return std::nullopt;
  if (baseScheme == "https" && scheme == "http") return std::nullopt;
  if (target.size() == targetSchemeEnd + 3) return std::nullopt;  // no host
  return target;
}

// Returns why an answer cannot be this chunk, or null when it fits. Status 0 means "not known
// yet": ChunkBody asks that way while data is arriving, and HandleGetRangePayload asks again with
// the real status. Entity tags are compared only when both sides have one.
const char* ChunkAnswerProblem(const zorvnet::ResponseHeaders& headers, std::int32_t status,
                               const ChunkRequest& request) {
  const std::string_view etag = LastHeaderValue(headers, zorvnet::kHEADER_ETAG);
  if (!request.etag.empty() && !etag.empty() && etag != request.etag) return "resource changed during download";
  const std::string_view range = LastHeaderValue(headers, kHeaderContentRange);
  if (range.empty()) {
    // Only a single chunk that is the whole resource may come as a plain 200.
    const bool whole = request.count == 1 && request.first == 0 && request.last + 1 == request.total &&
                       ParseLeadingDecimal(LastHeaderValue(headers, zorvnet::kHEADER_CONTENT_LENGTH)) ==
                           request.total;
    if (!whole || (status != 0 && status != zorvnet::kStatusOK)) return "server ignored the range request";
    return nullptr;
  }
  const std::string expected = "bytes " + std::to_string(request.first) + "-" + std::to_string(request.last) +
                               "/" + std::to_string(request.total);
  // The header must match to the letter. First 0, last 99 and total 250 demand "bytes 0-99/250"; a
  // different total means the size no longer agrees with the probe, and the bytes would not fit
  // the chunk plan.
  if (range != expected) return "unexpected content range";
  if (status != 0 && status != zorvnet::kStatusPartialContent) return "unexpected content range";
  return nullptr;
}

// Needed before each sending: leftover counts or bytes of a failed attempt would shift the offsets
// of the next one and make it look too long.
void ChunkBody::Reset() {
  mDecided = mKeep = mOverflow = mWriteFailed = false;
  mReceived = 0;
  mBody.clear();
  mRejected.clear();
}

// Takes one piece of the body. The first piece decides from the headers whether the body is kept,
// and that holds until Reset; an unwanted body, such as an error page, never reaches the writer,
// and only its first 4096 bytes stay for the failure text. Received bytes are counted in either
// case.
void ChunkBody::OnData(const std::uint8_t* bytes, std::uint64_t count, const zorvnet::ResponseHeaders& headers) {
  if (!mDecided) {
    mDecided = true;
    mKeep = ChunkAnswerProblem(headers, 0, mRequest) == nullptr;
    if (mKeep && !mWriter) mBody.reserve(mRequest.Size());
  }
  const std::uint64_t offset = mReceived;
  mReceived += count;
  const char* data = reinterpret_cast<const char*>(bytes);
  if (!mKeep) {
    const std::size_t room = kRejectedTextLimit - std::min(kRejectedTextLimit, mRejected.size());
    mRejected.append(data, std::min<std::uint64_t>(room, count));
    return;
  }
  // The piece that crosses the end is dropped whole, and so are those after it, because the count
  // never goes down. This keeps a long answer from writing into the range of the next chunk.
  if (mReceived > mRequest.Size()) {
    mOverflow = true;  // longer than the chunk: never kept past its size
    return;
  }
  if (mWriter) {
    // Offsets are absolute in the resource: for a chunk starting at 5242880, a piece after the
    // first 1000 bytes goes to 5243880. After one failed write nothing more is written, and the
    // result reports the failure.
    if (!mWriteFailed && !mWriter(mRequest.first + offset, data, count)) mWriteFailed = true;
    return;
  }
  mBody.append(data, count);
}

// Returns the payload whether or not the trace is on. Statuses 200 to 399 are traced at level 5,
// others at level 1; a missing response counts as an internal error.
std::string TraceResponse(std::string_view label, const Guid& requestID, const ResponseRef& response) {
  std::string payload;
  if (response && response->GetPayload()) payload = std::string(response->GetPayload()->AsStringView());
  const std::int32_t status = response ? response->GetStatus() : zorvnet::kStatusInternalError;
  const int level = (status >= 200 && status <= 399) ? 5 : 1;
  if (zorvcore::debug::TraceEnabled(kTraceChannel, level)) {
    zorvcore::oUTF8StringStream text;
    text << label << ", status_code: " << status << ", requestUID: " << requestID;
    if (response) {
      for (const auto& [name, value] : response->GetHeaders()) {
        const bool secret = zorvnet::IsSecretHeaderName(name);
        text << ", " << name << "=" << (secret ? std::string_view("<redacted>") : std::string_view(value));
      }
    }
    text << "\r\n";
    zorvcore::debug::Trace(level, kTraceChannel, text.str());
  }
  return payload;
}

// Gives every kind of failure the form of a response, so that the outcome can be kept and shown in
// one way. An HTTP failure keeps its status and body; the others get the transport-failure status
// with their message or "error_code=<n>" as payload.
ResponseRef FailureToResponse(const twisted::failure_ptr& f) {
  if (!f) return MakeResponse(zorvnet::kStatusTransportFailure, "error_code=-1");
  // A FirstError only wraps the failure that ended a group, so the inner one is converted, through
  // several layers if need be.
  if (const auto first = boost::dynamic_pointer_cast<twisted::FirstError>(f)) {
    if (first->failed_result && first->failed_result->is_failure()) {
      return FailureToResponse(boost::static_pointer_cast<twisted::failure>(first->failed_result));
    }
  }
  switch (f->get_sub_type()) {
    case twisted::failure::kFailureSubType_HTTP: {
      const auto& http = static_cast<const twisted::http_failure&>(*f);
      return MakeResponse(http.get_status_code(), zorvcore::AsStringView(http.get_body()));
    }
    case twisted::failure::kFailureSubType_Message:
      return MakeResponse(zorvnet::kStatusTransportFailure,
                          static_cast<const twisted::message_failure&>(*f).get_message());
    default: {
      ZORV_ASSERT(f->get_sub_type() == twisted::failure::kFailureSubType_ErrCode);
      const auto* code = dynamic_cast<const twisted::errcode_failure*>(f.get());
      return MakeResponse(zorvnet::kStatusTransportFailure,
                          "error_code=" + std::to_string(code ? code->get_error_code() : -1));
    }
  }
}

// Makes at most 256 characters of printable UTF-8 from the payload. Control characters, line
// breaks included, become spaces, and each byte that starts no valid sequence becomes U+FFFD.
// Replacements count towards the limit too, so the result stays within 1024 bytes.
zorvcore::UTF8String FailureText(const zorvnet::Response& response) {
  constexpr std::size_t kMaxCharacters = 256;
  const std::string_view payload =
      response.GetPayload() ? response.GetPayload()->AsStringView() : std::string_view();
  zorvcore::UTF8String text;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < payload.size() && characters < kMaxCharacters; ++characters) {
    const auto lead = static_cast<unsigned char>(payload[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && at + length <= payload.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(payload[at + k]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
      std::uint32_t cp = lead & (0x7F >> length);
      // Each following byte adds six bits. E2 82 AC starts with 0x2, becomes 0x82 and then 0x20AC,
      // above the three-byte minimum of 0x800 and so valid. C0 80 gives 0, below the two-byte
      // minimum of 0x80, and is refused as overlong.
      for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(payload[at + k]) & 0x3F);
      static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMinimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      if (valid && cp >= 0x80 && cp < 0xA0) {
        text.push_back(' ');  // C1 controls
        at += length;
        continue;
      }
    }
    if (!valid) {
      // Moves on by one byte, not by the claimed length, so that a valid character right after a
      // broken lead byte is not swallowed.
      text += zorvcore::AsUTF8View("\xEF\xBF\xBD");
      at += 1;
      continue;
    }
    if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
      text.push_back(' ');
    } else {
      text.append(reinterpret_cast<const zorvcore::UTF8Char*>(payload.data() + at), length);
    }
    at += length;
  }
  return text;
}

// Sends one attempt; inRetries is 1 for the first and doubles with each resend. The completion may
// run before this returns, on the calling thread, when the ticket is cancelled or the processor is
// missing or refuses. With a body the data streams into it, otherwise the response carries the
// payload.
void doGET(const ProcessorRef& processor, const Guid& requestID, const Completion& completion,
           const ImmutableString& url, const Headers& headers, const zorvnet::Configuration& config,
           std::uint32_t inRetries, const TicketRef& ticket, const ChunkBodyRef& body) {
  if (ticket && ticket->IsCancelled()) {
    completion(requestID, MakeResponse(zorvnet::kStatusCancelled, {}));
    return;
  }
  const Completion wrapped = [processor, completion, url, inRetries, headers, config, ticket, body](
                                 const Guid& id, const ResponseRef& response) {
    ForwardRequestCompletionToIOBoundExecutor(processor, completion, url, inRetries, headers, config, ticket, body,
                                              id, response);
  };
  bool taken = false;
  if (processor) {
    if (body) {
      body->Reset();
      taken = processor->StreamingGET(
          requestID,
          [body](const Guid&, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t,
                 const zorvnet::Progress&, const zorvnet::ResponseHeaders& responseHeaders) {
            body->OnData(bytes, count, responseHeaders);
          },
          wrapped, url, headers, config);
    } else {
      taken = processor->GET(requestID, wrapped, url, headers, config);
    }
  }
  // A request that was not taken completes directly with "error_code=1", past the wrapped
  // completion, and so is not sent again.
  if (!taken) completion(requestID, FailureToResponse(twisted::errcode_failure::create(1)));
}

// Decides after each answer between another attempt and delivery. Resending applies to status 0
// and 500 to 599 while the ticket is not cancelled. inRetries runs 1, 2, 4, 8, 16 with waits of 2,
// 4, 8, 16 and 32 s; at 32 the doubled value reaches 64 and the sixth answer is delivered as it
// is.
void ForwardRequestCompletionToIOBoundExecutor(const ProcessorRef& processor, const Completion& completion,
                                               const ImmutableString& url, std::uint32_t inRetries,
                                               const Headers& headers, const zorvnet::Configuration& config,
                                               const TicketRef& ticket, const ChunkBodyRef& body,
                                               const Guid& requestID, const ResponseRef& response) {
  ZORV_ASSERT(inRetries > 0);
  const auto exec = zorvcore::threads::GetIOBoundExecutor();
  const std::int32_t status = response ? response->GetStatus() : zorvnet::kStatusInternalError;
  const bool cancelled = ticket && ticket->IsCancelled();
  // The check for 0 matters because doubling 0 stays 0, which would resend forever without a wait.
  if (!cancelled && inRetries > 0 && 2 * inRetries < kRetryLimit && response &&
      (status == 0 || (status >= 500 && status <= 599))) {
    TraceResponse("doGET", requestID, response);
    const std::uint32_t next = inRetries * 2;
    // The end of the wait or a cancel, whichever comes first, sends again; after a cancel the ticket completes
    // the request at once without sending it.
    const auto waiting = std::make_shared<std::atomic<bool>>(true);
    // The exchange lets just one of timer and cancel through; without it both could send and the
    // completion would run twice.
    const auto resend = [processor, requestID, completion, url, headers, config, next, ticket, body, waiting] {
      if (waiting->exchange(false)) doGET(processor, requestID, completion, url, headers, config, next, ticket, body);
    };
    // The wake runs on the thread that cancels, so it only queues the resend; the completion and
    // what follows it then run on the executor, not inside Cancel.
    const std::uint64_t wake =
        ticket ? ticket->OnCancel([exec, resend] { zorvcore::threads::CallAsync(exec, resend); }) : 0;
    const auto waited = [ticket, wake, resend] {
      if (ticket) ticket->Forget(wake);
      resend();
    };
    // Once the wait is over, the wake is forgotten before sending, so the ticket does not go on
    // holding the request's data.
    if (zorvcore::threads::CallAsync(exec, waited, std::chrono::milliseconds(2 * inRetries * 1000))) return;
    if (ticket) ticket->Forget(wake);
    if (!waiting->exchange(false)) return;  // a cancel has sent it again
    // No executor to wait on: the response is delivered as it is.
  }
  auto deliver = [completion, requestID, response] { completion(requestID, response); };
  // Without an executor the completion runs right here, so that the deferred still fires.
  if (!zorvcore::threads::CallAsync(exec, deliver)) deliver();
}

// Asks for the first byte only, since the Content-Range of the answer names the full size. The
// returned deferred may already have fired when the request could not be sent.
twisted::defer_ptr GetAssetSize(const ProcessorRef& processor, const Guid& requestID, const ImmutableString& url,
                                const Headers& headers, const TicketRef& ticket) {
  auto d = boost::make_shared<twisted::defer>();
  Headers probeHeaders = headers;
  probeHeaders.emplace(kHeaderRange, ImmutableString("bytes=0-0"));
  const Completion done = [processor, d, headers, url, ticket](const Guid& id, const ResponseRef& response) {
    HandleGetAssetSize(processor, d, headers, url, 0, ticket, id, response);
  };
  doGET(processor, requestID, done, url, probeHeaders, ProbeConfiguration(), 1, ticket, nullptr);
  return d;
}

// Runs once per answer of the probe and calls itself through a new request for each redirect. The
// cancel check comes first, so a cancelled probe fails with "cancel" whatever the server said.
// Exceptions thrown on the way, such as those for refused redirects, become the deferred's
// failure.
void HandleGetAssetSize(const ProcessorRef& processor, const twisted::defer_ptr& d, const Headers& headers,
                        const ImmutableString& answeredURL, std::int32_t redirects, const TicketRef& ticket,
                        const Guid& requestID, const ResponseRef& response) {
  try {
    TraceResponse("HandleGetAssetSize", requestID, response);
    if (ticket && ticket->IsCancelled()) {
      FailDeferred(d, twisted::message_failure::create("cancel"));
      return;
    }
    const std::int32_t status = response ? response->GetStatus() : zorvnet::kStatusInternalError;
    if (IsSuccess(status)) {
      const std::uint64_t total = ParseContentRangeTotal(response->GetHeaders());
      // 0 stands for an empty resource as well as for a total that is absent or unreadable; no
      // chunks can be planned from any of them.
      if (total == 0) {
        FailDeferred(d, twisted::message_failure::create("outSize <= 0"));
        return;
      }
      const std::string etag(response->GetHeader(zorvnet::kHEADER_ETAG));
      // The next step has to cast to exactly std::pair<std::uint64_t, std::string>, the type held
      // here.
      d->callback(twisted::any_value::create(std::make_pair(total, etag)));
      return;
    }
    if (!IsRedirect(status)) {
      FailDeferred(d, twisted::http_failure::create(requestID, response));
      return;
    }
    const std::int32_t count = redirects + 1;
    if (count > static_cast<std::int32_t>(kMaxRedirects)) throw std::runtime_error("too many redirects");
    const auto target =
        ResolveRedirect(answeredURL.AsStringView(), response->GetHeader(zorvnet::kHEADER_LOCATION));
    if (!target) throw std::runtime_error("redirect refused");
    const ImmutableString next(*target);
    Headers rangeOnly;  // the caller's headers stay with the caller's host
    rangeOnly.emplace(kHeaderRange, ImmutableString("bytes=0-0"));
    const Completion done = [processor, d, headers, next, count, ticket](const Guid& id, const ResponseRef& r) {
      HandleGetAssetSize(processor, d, headers, next, count, ticket, id, r);
    };
    // Each hop begins with retry count 1 and so has its full set of attempts. The next location is
    // resolved against this hop's URL, not the first one.
    doGET(processor, requestID, done, next, rangeOnly, ProbeConfiguration(), 1, ticket, nullptr);
  } catch (const std::exception& error) {
    zorvcore::debug::Trace(1, kTraceChannel,
                           DescribeRequest("HandleGetAssetSize: Unexpected error: ", requestID, error.what()));
    // callback runs the chained steps, and one that throws ends up here with the deferred already
    // called; a second call must not follow.
    if (!d->is_called()) FailDeferred(d, twisted::message_failure::create(error.what()));
  }
}

// Fetches bytes first to last, both inclusive: 0 and 99 ask for 100 bytes. With a writer the data
// goes out as it arrives and the result is a ChunkWritten; without one the result is the body
// itself.
twisted::defer_ptr GetRangePayload(const ProcessorRef& processor, const Guid& requestID, const ImmutableString& url,
                                   const Headers& headers, const ChunkRequest& chunk, const TicketRef& ticket,
                                   const ChunkBody::Writer& writer) {
  auto d = boost::make_shared<twisted::defer>();
  Headers chunkHeaders = headers;
  chunkHeaders.emplace(kHeaderRange,
                       ImmutableString("bytes=" + std::to_string(chunk.first) + "-" + std::to_string(chunk.last)));
  // A strong entity tag lets the server answer a changed resource whole instead of mixing versions.
  if (!chunk.etag.empty() && chunk.etag.rfind("W/", 0) != 0) {
    // HTTP does not allow weak tags ("W/") in this header. They still stay in the chunk request,
    // so ChunkAnswerProblem compares them with the tag of the answer.
    chunkHeaders.emplace(kHeaderIfRange, ImmutableString(chunk.etag));
  }
  auto body = std::make_shared<ChunkBody>(chunk, writer);
  const Completion done = [d, body, ticket](const Guid& id, const ResponseRef& response) {
    HandleGetRangePayload(d, body, ticket, id, response);
  };
  doGET(processor, requestID, done, url, chunkHeaders, ChunkConfiguration(), 1, ticket, body);
  return d;
}

// Judges a finished chunk from the general to the particular: cancel, status, headers, then the
// body. The order decides which message is reported; an error page, for instance, shows its HTTP
// status and not a missing range.
void HandleGetRangePayload(const twisted::defer_ptr& d, const ChunkBodyRef& body, const TicketRef& ticket,
                           const Guid& requestID, const ResponseRef& response) {
  const ChunkRequest& chunk = body->Request();
  const std::string label =
      "HandleGetRangePayload[" + std::to_string(chunk.index) + "/" + std::to_string(chunk.count) + "]";
  try {
    TraceResponse(label, requestID, response);
    if (ticket && ticket->IsCancelled()) {
      FailDeferred(d, twisted::message_failure::create("cancel"));
      return;
    }
    const std::int32_t status = response ? response->GetStatus() : zorvnet::kStatusInternalError;
    if (!IsSuccess(status)) {
      // A streamed answer has no payload of its own: the failure carries the start of its body.
      std::string text = body->RejectedText();
      if (text.empty() && response && response->GetPayload()) text = std::string(response->GetPayload()->AsStringView());
      FailDeferred(d, boost::make_shared<twisted::http_failure>(requestID, static_cast<zorvnet::StatusCode>(status),
                                                                zorvcore::UTF8String(zorvcore::AsUTF8View(text))));
      return;
    }
    // Asked again although the first piece was checked, because the status was unknown then and a
    // body without data was never checked at all.
    if (const char* problem = ChunkAnswerProblem(response->GetHeaders(), status, chunk)) {
      FailDeferred(d, twisted::message_failure::create(problem));
      return;
    }
    if (body->Received() == 0) {
      FailDeferred(d, twisted::message_failure::create("body.empty()"));
      return;
    }
    if (body->Overflowed()) {
      FailDeferred(d, twisted::message_failure::create("inBodySize != inSize"));
      return;
    }
    // A failed write is not a failure of the request: it travels as the second value of the
    // result, next to the received byte count, for the next step in the chain.
    if (body->Streams()) {
      d->callback(twisted::any_value::create(ChunkWritten{body->Received(), !body->WriteFailed()}));
    } else {
      d->callback(twisted::any_value::create(body->TakeBody()));
    }
  } catch (const std::exception& error) {
    zorvcore::debug::Trace(1, kTraceChannel, DescribeRequest(label + ": Unexpected error: ", requestID, error.what()));
    if (!d->is_called()) FailDeferred(d, twisted::message_failure::create(error.what()));
  }
}

}  // namespace zorvappsupport::http::downloads
