#pragma once
// NTQService: posts lists of push notifications to the notification service, through the service manager's
// request chain (throttles, bearer token from the identity-token cache, one replay after a 401).
//
// Contract:
// - Made and configured by Create (shared; empty when configuration fails). The host is the setting
//   "ntq.host.production"/".staging", read at configuration (service host) and at each call (endpoint).
// - AddNotifications returns ServiceBase::HttpPost's code: 0 when the request was handed to the chain, and the
//   callback is then called exactly once with the response; otherwise it is never called (an unset host
//   gives kResultServiceHostNotSet with an assertion naming the setting). Any thread may call.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <zorvcore/Strings.h>
#include <zorvnet/RequestProcessor.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/ServiceBase.h"

namespace zorvappsupport::ntq {

// One notification; empty optional members are left out of the body.
struct AddNotification {
  std::vector<zorvcore::UTF8String> mUserIDs;        // "user-id", always
  zorvcore::UTF8String mType;                        // "type", always
  zorvcore::UTF8String mSubType;                     // "sub-type", always
  zorvcore::UTF8String mPayload;                     // "payload", always
  zorvcore::UTF8String mOrgID;                       // "qis-org"
  std::map<zorvcore::UTF8String, zorvcore::UTF8String> mMetadata;  // "metadata"
  zorvcore::UTF8String mExpiryTimestamp;             // "metadata.expiry-timestamp"
  zorvcore::UTF8String mTransient;                   // "metadata.transient"
  zorvcore::UTF8String mSourceContext;               // "source-context"
  std::vector<zorvcore::UTF8String> mTargetDevices;  // "target-device"
  std::int32_t mTimestamp = 0;                       // "timestamp", when not 0
  zorvcore::UTF8String mTrackingSystemPayload;       // "tracking-system-payload"
};

struct AddNotificationVector {
  std::vector<AddNotification> mNotifications;
};

// Writes one log record (when logging is enabled) and one trace line on "ZORVAPPSUPPORT.NTQ" at level 6 (when
// traced), with the status and at most 1024 bytes of the payload; without a response the status is -2 and the
// payload "NULL http response".
ZORVAPPSUPPORT_API void DefaultNTQResponseCallback(const zorvcore::Guid& requestID,
                                                   const std::shared_ptr<zorvnet::Response>& response);

class ZORVAPPSUPPORT_API NTQService : public cloudservice::ServiceBase,
                                      public std::enable_shared_from_this<NTQService> {
 public:
  using ResponseCallback = zorvnet::http::CompletionFunction;

  static std::shared_ptr<NTQService> Create(const zorvcore::UTF8String& clientID,
                                            const zorvcore::UTF8String& clientSecret,
                                            const zorvcore::UTF8String& appID);
  static std::shared_ptr<NTQService> CreateClassRef();

  NTQService();
  ~NTQService() override;

  // "zorvappsupport::ntq::NTQService" and the ServiceBase names answer this object; any other name goes to
  // ServiceBase::QueryMap.
  void* QueryMap(std::string_view interfaceName) override;
  // A reference to this client (empty while no shared pointer owns it).
  operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() override;

  zorvcore::Result AddNotifications(const AddNotificationVector& notifications, const ResponseCallback& callback);
  zorvcore::Result AddNotifications(const AddNotificationVector& notifications);

  // Accept and Content-Type JSON, and the app-id header (empty before configuration).
  zorvnet::HTTPHeaders GetAddNotificationHeaders() const;
  // {"notifications":{"notification":[...]}}; the block keeps the text alive without a copy. Lists of more than
  // 512 are converted in parallel, in list order.
  static zorvnet::Body CreatePayloadFromAddNotifications(const AddNotificationVector& notifications);

 private:
  zorvcore::Result ConfigureService(const zorvcore::UTF8String& clientID, const zorvcore::UTF8String& clientSecret,
                                    const zorvcore::UTF8String& appID);

  zorvcore::ImmutableString mAppID;
};

}  // namespace zorvappsupport::ntq
