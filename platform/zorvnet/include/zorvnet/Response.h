#pragma once
// Response: what a request ended with. Either a server's answer (status 100 to 599, its headers and payload) or
// a response the library made itself (see StatusCode.h: cancelled, not started, transport failure, internal
// error). Header names are upper case (see HTTPConstants.h); GetHeader also finds a name given in any case.
// A Response is filled by its maker before it is shared; afterwards it is only read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <zorvnet/HTTPTypes.h>
#include <zorvnet/StatusCode.h>

namespace zorvnet {

class Response {
 public:
  Response() = default;
  explicit Response(std::int32_t status, ResponseHeaders headers = {}, Body payload = {});

  std::int32_t GetStatus() const { return mStatus; }
  void SetStatus(std::int32_t status) { mStatus = status; }

  const ResponseHeaders& GetHeaders() const { return mHeaders; }
  void SetHeaders(ResponseHeaders headers) { mHeaders = std::move(headers); }
  // The last value of the header with this name, compared without regard to case; empty when absent. The view
  // lives as long as this response.
  std::string_view GetHeader(std::string_view name) const;
  std::string_view GetHeader(const ImmutableString& name) const { return GetHeader(name.AsStringView()); }

  // The payload; empty when the answer had none.
  const Body& GetPayload() const { return mPayload; }
  void SetPayload(Body payload) { mPayload = std::move(payload); }
  UTF8String GetPayloadAsUTF8String() const;
  // At most maxBytes of the payload, followed by "..." when it was cut.
  UTF8String GetShortenedPayloadAsUTF8String(std::size_t maxBytes = 1024) const;

  // From the moment the request was handed to the library to the moment it ended.
  double GetDurationInMS() const { return mDurationMS; }
  void SetDurationInMS(double durationMS) { mDurationMS = durationMS; }

  // The transfer library's error number for a transport failure (0 when the transfer itself went well).
  std::int32_t GetLibraryErrorCode() const { return mLibraryErrorCode; }
  void SetLibraryErrorCode(std::int32_t code) { mLibraryErrorCode = code; }
  // Whether the failure happened before a connection stood (name resolution, connect, connect time-out).
  bool FailedBeforeConnecting() const { return mFailedBeforeConnecting; }
  void SetFailedBeforeConnecting(bool failed) { mFailedBeforeConnecting = failed; }

  // True when the request failed for lack of network connectivity: no server could be reached at all.
  static bool IsNetworkConnectivityError(const std::shared_ptr<Response>& response);
  // True when the request failed because the answer was longer than its Configuration's mMaxPayloadBytes.
  static bool IsPayloadTooLarge(const std::shared_ptr<Response>& response);

 private:
  std::int32_t mStatus = kStatusInternalError;
  ResponseHeaders mHeaders;
  Body mPayload;
  double mDurationMS = 0;
  std::int32_t mLibraryErrorCode = 0;
  bool mFailedBeforeConnecting = false;
};

}  // namespace zorvnet
