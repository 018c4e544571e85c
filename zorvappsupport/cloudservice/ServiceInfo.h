#pragma once
// The configuration record of one web-service client, and the interface service objects are shared under.
// ServiceBase fills the record; the service manager keys its request chains by mInstanceID and builds each
// chain from the record.

#include <cstdint>
#include <functional>
#include <vector>

#include <zorvcore/ClassRef.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>
#include <zorvnet/StatusCode.h>

#include "zorvappsupport/cloudservice/Scopes.h"

namespace zorvappsupport::cloudservice {

// Whether a request that failed for lack of network connectivity may be tried again.
enum OnConnectivityError : std::int32_t {
  kRetryRequest = 0,
  kTerminateRequest = 1,
};

// Identifies a configured service instance; the nil Guid stands for none.
using ServiceInstanceID = zorvcore::Guid;

// Called with the rejected header value (a credential, never interned) when the authorization stage needs a new
// token; the service answers through its SetAuthToken.
using NewAuthTokenFunction = std::function<void(const zorvcore::UTF8String& rejectedValue)>;

struct ServiceInfo {
  ServiceInstanceID mInstanceID;
  zorvcore::ImmutableString mClientID;  // also the API-key header value
  zorvcore::ImmutableString mClientSecret;
  Scopes mScopes;
  OnConnectivityError mOnConnectivityError = kTerminateRequest;
  bool mRequiresQIS = false;  // tokens come from the identity-token cache
  std::int32_t mReadThrottle = 10;
  std::int32_t mWriteThrottle = 10;
  NewAuthTokenFunction mNewAuthTokenFn;
  std::vector<zorvnet::StatusCode> mRecoverableStatusCodes;
};

// What service objects are shared as, a class-reference interface (a service resource keeps the service that
// produced its response).
class IService : public zorvcore::classref::UnknownBase {
 public:
  ~IService() override = default;
};

}  // namespace zorvappsupport::cloudservice
