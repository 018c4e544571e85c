#pragma once
// Transfer: one request on the transfer thread, with its libcurl easy handle and what has arrived so far.
// Used only on the transfer thread (data callbacks of a streaming GET run there too).

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "TransferRequest.h"

namespace zorvnet {

class Transfer {
 public:
  explicit Transfer(std::unique_ptr<TransferRequest> request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets up `handle` (a fresh or reset easy handle, the transfer's from now on); false, with the reason in error,
  // when there is none or libcurl refuses an option.
  bool Prepare(CURL* handle, std::string& error);
  // The easy handle, taken out so that it can serve another transfer (it is cleaned up otherwise).
  CURL* ReleaseHandle();

  CURL* Handle() const { return mHandle; }
  const Guid& RequestID() const { return mRequest->mRequestID; }
  const TransferRequest& Request() const { return *mRequest; }
  // The completion, moved out: it is called once, after the transfer has gone.
  http::CompletionFunction TakeCompletion() { return std::move(mRequest->mOnDone); }

  // The response of a transfer that libcurl finished with this result.
  std::shared_ptr<Response> MakeResponse(CURLcode result);
  // A response the library makes itself (cancelled, not started).
  std::shared_ptr<Response> MakeOwnResponse(std::int32_t status) const;

  // Whether the answer is a redirect that this request follows (the target is then checked by TakeRedirect).
  bool IsRedirectToFollow();
  // The request that follows the redirect, moved out of this transfer: the target passes the rule of a
  // request's own URL and never leads from https to plain http; another origin gets no secret header; a 303
  // (and a 301 or 302 of a POST) goes on as a GET without a body. Empty, with the response to complete with,
  // when the redirect is refused.
  std::unique_ptr<TransferRequest> TakeRedirect(std::shared_ptr<Response>& refused);

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t AddHeaderLine(std::string_view line);
  std::size_t AddBody(const char* data, std::size_t size);
  double ElapsedMS() const;

  std::unique_ptr<TransferRequest> mRequest;
  CURL* mHandle = nullptr;
  curl_slist* mHeaderList = nullptr;
  std::string mCABundle;
  ResponseHeaders mResponseHeaders;
  std::size_t mResponseHeaderBytes = 0;
  // The payload of a non-streaming request; from the pool when the server announced a large one.
  std::unique_ptr<std::string> mPayload;
  bool mPooledPayload = false;
  std::uint64_t mReceived = 0;
  // Decided at the first byte of the body: the body of a redirect that is followed is dropped.
  std::optional<bool> mFollowsRedirect;
};

}  // namespace zorvnet
