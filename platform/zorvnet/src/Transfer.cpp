/*
 * Turns one queued request into options on a libcurl easy handle, collects what libcurl hands back
 * and builds the response from it. Prepare registers OnHeader and OnBody with this object as their
 * context, so the object must stay at its address while the handle is in use. Header lines arrive
 * first and fill mResponseHeaders, which the redirect decision and the data callback then read. At
 * the end either MakeResponse turns the result into a response or TakeRedirect moves the request
 * out for the next hop. Both query the handle, so they must run before ReleaseHandle.
 */
#include "Transfer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include <zorvcore/DebugDatabase.h>

#include "BodyBufferPool.h"
#include "Destination.h"
#include "zorvnet/Redaction.h"

namespace zorvnet {
namespace {

// What a server may send before the transfer is abandoned: the headers and the payload of a non-streaming
// request are held in memory.
constexpr std::size_t kMaxResponseHeaders = 256;
// Counts all header lines of the transfer together, status lines and interim answers included.
constexpr std::size_t kMaxResponseHeaderBytes = 256 * 1024;
// Checked against the bytes actually appended, not only the announced length; a streaming request
// is not held to it.
constexpr std::size_t kMaxPayloadBytes = 256 * 1024 * 1024;

constexpr long kDefaultConnectTimeoutMS = 30000;
// Paired with a low speed limit of 1 byte per second: a transfer slower than that for 60 seconds
// fails, even when the request sets no total timeout.
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr const char* kDefaultUserAgent = "zorvnet/1.0";
// Settings key of the CA bundle file that replaces libcurl's default.
constexpr std::string_view kCABundleSetting = "zorvnet.ca_bundle";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Only the end is stripped of CR and LF, because a header line arrives with its line ending: "
  // text/html\r\n" becomes "text/html".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Tells failures in which no connection was made from those in which the server may already have
// seen the request.
bool FailedBeforeConnecting(CURL* handle, CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return true;
    // A timeout can strike in any phase, so the connect time decides: zero means no connection was
    // recorded, while 120000 microseconds means the time ran out later and gives false.
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connectTime = 0;
      return curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime == 0;
    }
    default:
      return false;
  }
}

}  // namespace

Transfer::Transfer(std::unique_ptr<TransferRequest> request) : mRequest(std::move(request)) {}

// The handle goes before the header list because it still points to that list. After ReleaseHandle
// only the list is left to free.
Transfer::~Transfer() {
  if (mHandle != nullptr) curl_easy_cleanup(mHandle);
  curl_slist_free_all(mHeaderList);
}

// Afterwards the destructor leaves the handle alone, but its options still point to this transfer;
// the caller must reset or clean it up before the transfer is destroyed.
CURL* Transfer::ReleaseHandle() { return std::exchange(mHandle, nullptr); }

bool Transfer::Prepare(CURL* handle, std::string& error) {
  // Taken over before anything can fail, so a false return still leaves the handle to
  // ReleaseHandle or the destructor.
  mHandle = handle;
  if (mHandle == nullptr) {
    error = "curl_easy_init failed";
    return false;
  }
  const auto appendHeader = [&](const char* line) {
    // On failure curl_slist_append returns null and leaves the old list intact; assigning the
    // result directly to mHeaderList would leak that list.
    curl_slist* extended = curl_slist_append(mHeaderList, line);
    if (extended == nullptr) {
      error = "out of memory for the headers";
      return false;
    }
    mHeaderList = extended;
    return true;
  };
  for (const auto& line : mRequest->mHeaderLines) {
    if (!appendHeader(line.c_str())) return false;
  }
  const Configuration& config = mRequest->mConfig;
  // "Accept:" without a value keeps libcurl from adding its own.
  if (!config.mSendDefaultHeaders && !appendHeader("Accept:")) return false;
  mCABundle = zorvcore::UTF8ToStd8String(config.mCABundlePath);
  // The request's own bundle wins over the setting; if both are empty, CURLOPT_CAINFO is not set
  // and libcurl's default stays.
  if (mCABundle.empty()) mCABundle = zorvcore::debug::DebugDatabase::Instance().GetEntry(kCABundleSetting);
  // May be a local: libcurl copies string options, except for CURLOPT_POSTFIELDS.
  const std::string userAgent =
      config.mUserAgent.empty() ? std::string(kDefaultUserAgent) : zorvcore::UTF8ToStd8String(config.mUserAgent);
  const std::string proxy = zorvcore::UTF8ToStd8String(config.mProxy);

  CURLcode result = CURLE_OK;
  // The first error sticks and later options are skipped, so one check at the end is enough.
  // curl_easy_setopt is variadic and converts nothing, so each value must already have the exact
  // type the option reads, such as 1L or curl_off_t.
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(mHandle, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, mRequest->mURL.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTPHEADER, mHeaderList);
  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_CONNECTTIMEOUT_MS, config.mConnectTimeoutMS > 0 ? long{config.mConnectTimeoutMS}
                                                              : kDefaultConnectTimeoutMS);
  set(CURLOPT_TIMEOUT_MS, config.mTimeoutMS > 0 ? long{config.mTimeoutMS} : 0L);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  set(CURLOPT_FORBID_REUSE, config.mForbidConnectionReuse ? 1L : 0L);
  if (config.mSendDefaultHeaders && config.mAcceptCompressedContent) set(CURLOPT_ACCEPT_ENCODING, "");
  // Redirects are followed by the engine, one transfer per hop, so that each target is checked (TakeRedirect).
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (config.mSendDefaultHeaders) set(CURLOPT_USERAGENT, userAgent.c_str());
  // Without this option libcurl still honours the proxy environment variables.
  if (!proxy.empty()) set(CURLOPT_PROXY, proxy.c_str());
  if (!mCABundle.empty()) set(CURLOPT_CAINFO, mCABundle.c_str());
  set(CURLOPT_TCP_KEEPALIVE, 1L);

  const std::string& method = mRequest->mMethod;
  // A GET matches no branch unless it sends a body, and relies on libcurl's default method. DELETE
  // is tested before mSendsBody, so it goes out without a body.
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "DELETE") {
    set(CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (mRequest->mSendsBody) {
    // libcurl does not copy the post data: mRequest must keep the body alive until the transfer
    // ends. An empty body still needs a non-null pointer, or libcurl would ask its read callback
    // for the data.
    const Body& body = mRequest->mBody;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->GetSize() : 0));
    set(CURLOPT_POSTFIELDS, body && body->GetSize() > 0 ? static_cast<const void*>(body->GetData())
                                                        : static_cast<const void*>(""));
    // Changes only the verb; the body is still sent the way a POST sends it.
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (result != CURLE_OK) {
    error = curl_easy_strerror(result);
    return false;
  }
  return true;
}

// An HTTP error such as 404 is still CURLE_OK here and keeps its status, headers and body. Only a
// libcurl failure takes the first branch, where the payload is the error text and whatever had
// arrived is left out.
std::shared_ptr<Response> Transfer::MakeResponse(CURLcode result) {
  auto response = std::make_shared<Response>();
  response->SetDurationInMS(ElapsedMS());
  if (result != CURLE_OK) {
    response->SetStatus(kStatusTransportFailure);
    response->SetLibraryErrorCode(static_cast<std::int32_t>(result));
    response->SetFailedBeforeConnecting(FailedBeforeConnecting(mHandle, result));
    response->SetPayload(RecycledMemory::CreateCopy(std::string_view(curl_easy_strerror(result))));
    return response;
  }
  long status = 0;
  curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status);
  response->SetStatus(static_cast<std::int32_t>(status));
  response->SetHeaders(std::move(mResponseHeaders));
  // A streaming request has already had its data through mOnData, so its response gets no payload
  // here.
  if (!mRequest->mOnData) {
    if (!mPayload) {
      // No body byte arrived: the payload is an empty object, not a missing one.
      response->SetPayload(RecycledMemory::Create());
    } else if (mPooledPayload) {
      response->SetPayload(BodyBufferPool::Instance().MakeBody(std::move(mPayload)));
    } else {
      response->SetPayload(RecycledMemory::CreateAttached(std::move(*mPayload)));
    }
  }
  return response;
}

std::shared_ptr<Response> Transfer::MakeOwnResponse(std::int32_t status) const {
  auto response = std::make_shared<Response>(status);
  response->SetDurationInMS(ElapsedMS());
  return response;
}

bool Transfer::IsRedirectToFollow() {
  // Asked once the headers are in (at the first byte of the body or at the end); libcurl resolves the target
  // only at the end, so the Location header decides here and TakeRedirect checks what it resolves to.
  if (mFollowsRedirect) return *mFollowsRedirect;
  long status = 0;
  curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status);
  const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  // The name is looked up in upper case because AddHeaderLine stores names that way. A redirect
  // status without a Location header is an ordinary answer, and its body is kept.
  mFollowsRedirect = isRedirect && mRequest->mConfig.mFollowRedirects && mResponseHeaders.contains("LOCATION");
  return *mFollowsRedirect;
}

std::unique_ptr<TransferRequest> Transfer::TakeRedirect(std::shared_ptr<Response>& refused) {
  char* target = nullptr;
  curl_easy_getinfo(mHandle, CURLINFO_REDIRECT_URL, &target);
  long status = 0;
  curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status);
  // Copied because the string belongs to the handle, which is reused or cleaned up later.
  const std::string url = target != nullptr ? target : "";
  std::string reason;
  const auto destination = CheckDestination(url, reason);
  CURLcode failure = CURLE_OK;
  // A request that has already followed 10 redirects is refused the next one. The order of the
  // tests matters: the scheme is read only once destination is known to be set.
  if (mRequest->mRedirects >= kMaxRedirects) {
    failure = CURLE_TOO_MANY_REDIRECTS;
    reason = "too many redirects";
  } else if (!destination) {
    failure = CURLE_UNSUPPORTED_PROTOCOL;
  } else if (destination->mScheme == "http" && !mRequest->mLoopbackHTTP) {
    failure = CURLE_UNSUPPORTED_PROTOCOL;
    reason = "a redirect from https to plain http";
  }
  // A refusal leaves mRequest in place, so the caller can still read the request and take its
  // completion.
  if (failure != CURLE_OK) {
    refused = MakeOwnResponse(kStatusTransportFailure);
    refused->SetLibraryErrorCode(static_cast<std::int32_t>(failure));
    refused->SetPayload(RecycledMemory::CreateCopy(std::string_view("redirect refused: " + reason)));
    return nullptr;
  }
  // From here on this transfer has no request: RequestID, Request and ElapsedMS must not be called
  // on it any more.
  auto next = std::move(mRequest);
  // A POST answered with 302 becomes a GET, while a PUT answered with 302, or a POST with 307,
  // keeps its method and body. A 303 turns everything but HEAD into a GET.
  const bool toGET =
      (status == 303 && next->mMethod != "HEAD") || ((status == 301 || status == 302) && next->mMethod == "POST");
  // Compared with the previous hop, not the first one. Secret headers dropped on the way stay
  // dropped, even if a later hop returns to the first origin.
  const bool otherOrigin = destination->mOrigin != next->mOrigin;
  std::erase_if(next->mHeaderLines, [&](const std::string& line) {
    // The name may end in a semicolon as well, which is how libcurl is told to send a header
    // without a value.
    const std::string name = line.substr(0, line.find_first_of(":;"));
    if (otherOrigin && IsSecretHeaderName(name)) return true;
    return toGET && (::strcasecmp(name.c_str(), "Content-Type") == 0 || ::strcasecmp(name.c_str(), "Expect") == 0);
  });
  if (toGET) {
    next->mMethod = "GET";
    next->mSendsBody = false;
    next->mBody.reset();
  }
  next->mURL = url;
  next->mLoopbackHTTP = destination->mLoopbackHTTP;
  next->mOrigin = destination->mOrigin;
  ++next->mRedirects;
  return next;
}

double Transfer::ElapsedMS() const {
  // Counted from mAccepted, which moves along with the request, so time in the queue and earlier
  // redirect hops are included.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mRequest->mAccepted).count();
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->AddHeaderLine(std::string_view(data, size * count));
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->AddBody(data, size * count);
}

std::size_t Transfer::AddHeaderLine(std::string_view line) {
  // libcurl treats any return value other than the number of bytes passed in as a failure and ends
  // the transfer.
  constexpr std::size_t kAbort = 0;
  mResponseHeaderBytes += line.size();
  if (mResponseHeaderBytes > kMaxResponseHeaderBytes) return kAbort;
  // Each status line starts the headers of a new answer (after a redirect or an interim 1xx).
  if (line.starts_with("HTTP/")) {
    // Only the headers start over; the byte count runs on, so a series of interim answers cannot
    // get past the limit.
    mResponseHeaders.clear();
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return line.size();  // the blank line, or a folded line
  if (mResponseHeaders.size() >= kMaxResponseHeaders) return kAbort;
  std::string name(Trim(line.substr(0, colon)));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  mResponseHeaders.emplace(std::move(name), std::string(Trim(line.substr(colon + 1))));
  return line.size();
}

std::size_t Transfer::AddBody(const char* data, std::size_t size) {
  // Reports the bytes as taken although they are dropped: the transfer has to end normally before
  // the redirect can be followed.
  if (IsRedirectToFollow()) return size;
  mReceived += size;
  if (!mRequest->mOnData) {
    if (!mPayload) {
      // Sized from the announced length up front rather than grown step by step.
      curl_off_t announced = -1;
      curl_easy_getinfo(mHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      // An unknown length is reported as -1 and reserves nothing; an announced 300 MiB reserves
      // just 256 MiB.
      const std::size_t expected =
          announced > 0 ? std::min(static_cast<std::size_t>(announced), kMaxPayloadBytes) : std::size_t{0};
      // Remembered because MakeResponse must hand a pooled buffer back through the pool's
      // MakeBody.
      mPooledPayload = expected >= BodyBufferPool::kMinPooledBytes;
      if (mPooledPayload) {
        mPayload = BodyBufferPool::Instance().Acquire(expected);
      } else {
        mPayload = std::make_unique<std::string>();
        mPayload->reserve(expected);
      }
    }
    // Needed even with an announced length: that counts the bytes on the wire, and a compressed
    // body grows when libcurl decodes it.
    if (mPayload->size() + size > kMaxPayloadBytes) return 0;
    mPayload->append(data, size);
    return size;
  }
  Progress progress;
  long status = 0;
  curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status);
  progress.mStatus = static_cast<std::int32_t>(status);
  curl_off_t value = 0;
  if (curl_easy_getinfo(mHandle, CURLINFO_SIZE_DOWNLOAD_T, &value) == CURLE_OK) {
    progress.mBytesReceived = static_cast<std::uint64_t>(value);
  }
  // libcurl gives -1 for an unknown length, which would become a huge number when cast to
  // unsigned; the field then keeps its initial value.
  if (curl_easy_getinfo(mHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) == CURLE_OK && value > 0) {
    progress.mBytesToReceive = static_cast<std::uint64_t>(value);
  }
  if (curl_easy_getinfo(mHandle, CURLINFO_SIZE_UPLOAD_T, &value) == CURLE_OK) {
    progress.mBytesSent = static_cast<std::uint64_t>(value);
  }
  if (curl_easy_getinfo(mHandle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &value) == CURLE_OK && value > 0) {
    progress.mBytesToSend = static_cast<std::uint64_t>(value);
  }
  // An exception must not cross libcurl: it ends the transfer instead.
  try {
    mRequest->mOnData(mRequest->mRequestID, reinterpret_cast<const std::uint8_t*>(data), size, mReceived,
                      progress, mResponseHeaders);
  } catch (...) {
    // libcurl then reports a write error, so the request completes as a transport failure.
    return 0;
  }
  return size;
}

}  // namespace zorvnet
