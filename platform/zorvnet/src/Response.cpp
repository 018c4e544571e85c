/*
 * Holds the outcome of a request and answers questions about its headers, payload and kind of
 * failure. The static checks take the shared pointer itself, so a null response simply gives
 * false.
 */
#include "zorvnet/Response.h"

#include <strings.h>

#include <curl/curl.h>

#include <utility>

namespace zorvnet {

Response::Response(std::int32_t status, ResponseHeaders headers, Body payload)
    : mStatus(status), mHeaders(std::move(headers)), mPayload(std::move(payload)) {}

// Of several headers with one name the last wins, in the direct lookup and in the scan alike.
// "content-type" misses the first and is found by the second. A missing header gives an empty
// view, just like an empty value.
std::string_view Response::GetHeader(std::string_view name) const {
  // Names arrive upper-cased, so the exact name usually finds the entry without a scan.
  if (const auto [first, last] = mHeaders.equal_range(name); first != last) return std::prev(last)->second;
  std::string_view found;
  for (const auto& [headerName, value] : mHeaders) {
    if (headerName.size() == name.size() && ::strncasecmp(headerName.data(), name.data(), name.size()) == 0) {
      found = value;
    }
  }
  return found;
}

UTF8String Response::GetPayloadAsUTF8String() const {
  return mPayload && !mPayload->IsEmpty() ? mPayload->ToUTF8String() : UTF8String();
}

UTF8String Response::GetShortenedPayloadAsUTF8String(std::size_t maxBytes) const {
  if (!mPayload || mPayload->IsEmpty()) return {};
  if (mPayload->GetSize() <= maxBytes) return mPayload->ToUTF8String();
  // The limit does not count the dots: "abcdefgh" with maxBytes 4 gives "abcd...", seven bytes.
  UTF8String shortened(mPayload->AsUTF8View().substr(0, maxBytes));
  shortened += zorvcore::Std8ToUTF8String("...");
  return shortened;
}

bool Response::IsNetworkConnectivityError(const std::shared_ptr<Response>& response) {
  return response && response->mStatus == kStatusTransportFailure && response->mFailedBeforeConnecting;
}

bool Response::IsPayloadTooLarge(const std::shared_ptr<Response>& response) {
  return response && response->mStatus == kStatusTransportFailure &&
         response->mLibraryErrorCode == CURLE_FILESIZE_EXCEEDED;
}

}  // namespace zorvnet
