#pragma once
// HTTP status numbers, and the numbers zorvnet gives the responses it makes itself.

#include <cstdint>

namespace zorvnet {

enum StatusCode : std::int32_t {
  // Never sent by a server. The library makes -2, -1 and 0; callers make -100 themselves when handling an answer
  // fails (an exception), and a default-constructed Response holds it.
  kStatusInternalError = -100,
  kStatusNotStarted = -2,       // the request was accepted but could not be sent
  kStatusCancelled = -1,        // TryToCancelRequest or Shutdown ended the request
  kStatusTransportFailure = 0,  // no HTTP answer: the library error code of the Response tells why

  kStatusContinue = 100,
  kStatusOK = 200,
  kStatusCreated = 201,
  kStatusAccepted = 202,
  kStatusNoContent = 204,
  kStatusPartialContent = 206,
  kStatusMovedPermanently = 301,
  kStatusFound = 302,
  kStatusSeeOther = 303,
  kStatusNotModified = 304,
  kStatusTemporaryRedirect = 307,
  kStatusPermanentRedirect = 308,
  kStatusBadRequest = 400,
  kStatusUnauthorized = 401,
  kStatusForbidden = 403,
  kStatusNotFound = 404,
  kStatusMethodNotAllowed = 405,
  kStatusRequestTimeout = 408,
  kStatusConflict = 409,
  kStatusGone = 410,
  kStatusPreconditionFailed = 412,
  kStatusRangeNotSatisfiable = 416,
  kStatusTooManyRequests = 429,
  kStatusInternalServerError = 500,
  kStatusNotImplemented = 501,
  kStatusBadGateway = 502,
  kStatusServiceUnavailable = 503,
  kStatusGatewayTimeout = 504,
};

// True for 200 to 299.
constexpr bool IsSuccessStatus(std::int32_t status) { return status >= 200 && status <= 299; }

}  // namespace zorvnet
