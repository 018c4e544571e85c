/*
 * Turns a list of notifications into one JSON body and posts it over HTTPS to the host of the
 * current environment. Create makes the object and configures it before handing it out; that step
 * also stores the app ID which the headers of later posts carry. AddNotifications then gathers
 * headers, body and host, and hands them to the inherited HttpPost together with the callback. The
 * staging switch and the host setting are read again on each post, so the URL follows a change
 * made after Create. The default callback only records the outcome.
 */
#include "zorvappsupport/ntq/NTQService.h"

#include <utility>

#include <zorvcore/Clock.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>

#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"

namespace zorvappsupport::ntq {
namespace {

using zorvcore::ImmutableString;
using zorvcore::Result;
using zorvcore::UTF8String;
using zorvcore::serialization::AddToObject;
using zorvcore::serialization::AppendToArray;

// These are names of settings, not hosts. The same constant serves to read the host and to name
// the missing setting when the read comes back empty, so the two uses cannot drift apart.
constexpr const char* kHostProduction = "ntq.host.production";
constexpr const char* kHostStaging = "ntq.host.staging";
constexpr const char* kChannel = "ZORVAPPSUPPORT.NTQ";
constexpr std::size_t kParallelAbove = 512;

// An empty vector gives an empty array, not a missing member: a notification without users still
// carries "user-id" as []. Callers that want the member left out test for emptiness first, as is
// done for "target-device".
std::any StringArray(const std::vector<UTF8String>& values) {
  std::any array = zorvcore::serialization::MakeJSONArray();
  for (const UTF8String& value : values) AppendToArray(array, value);
  return array;
}

// The first four members are written even when their text is empty; the rest are tested one by
// one.
std::any NotificationObject(const AddNotification& notification) {
  std::any object = zorvcore::serialization::MakeJSONObject();
  AddToObject(object, "user-id", StringArray(notification.mUserIDs));
  AddToObject(object, "type", notification.mType);
  AddToObject(object, "sub-type", notification.mSubType);
  AddToObject(object, "payload", notification.mPayload);
  if (!notification.mOrgID.empty()) AddToObject(object, "qis-org", notification.mOrgID);
  if (!notification.mMetadata.empty()) {
    std::any metadata = zorvcore::serialization::MakeJSONObject();
    for (const auto& [key, value] : notification.mMetadata) AddToObject(metadata, key, value);
    AddToObject(object, "metadata", std::move(metadata));
  }
  // This member and "metadata.transient" are added to the notification object, not to the metadata
  // object built above, so they are sent even when the metadata map is empty.
  if (!notification.mExpiryTimestamp.empty()) {
    AddToObject(object, "metadata.expiry-timestamp", notification.mExpiryTimestamp);
  }
  if (!notification.mTransient.empty()) AddToObject(object, "metadata.transient", notification.mTransient);
  if (!notification.mSourceContext.empty()) AddToObject(object, "source-context", notification.mSourceContext);
  if (!notification.mTargetDevices.empty()) {
    AddToObject(object, "target-device", StringArray(notification.mTargetDevices));
  }
  // Zero means "not set" and cannot be sent as a timestamp; a negative value is sent. The value is
  // widened to 64 bits before it is added.
  if (notification.mTimestamp != 0) AddToObject(object, "timestamp", std::int64_t{notification.mTimestamp});
  if (!notification.mTrackingSystemPayload.empty()) {
    AddToObject(object, "tracking-system-payload", notification.mTrackingSystemPayload);
  }
  return object;
}

std::string Endpoint(bool staging) {
  return generativecredits::ReadHostSettingForEnvironment(kHostProduction, kHostStaging, staging);
}

}  // namespace

void DefaultNTQResponseCallback(const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
  // Without a response the status is -2, which the cast below turns into 18446744073709551614 in
  // both the log record and the trace line.
  const std::int32_t status = response ? response->GetStatus() : -2;
  const UTF8String payload =
      response ? response->GetShortenedPayloadAsUTF8String(generativecredits::kMaxLoggedPayloadBytes)
               : UTF8String(zorvcore::AsUTF8View("NULL http response"));
  // Sign extension: a synthetic -1 reads as the largest unsigned value.
  const auto code = static_cast<std::uint64_t>(static_cast<std::int64_t>(status));
  if (zorvcore::logging::LoggingIsEnabled()) {
    auto record = std::make_shared<zorvcore::logging::LogMessage>(
        zorvcore::logging::kLogLevelInfo, "ntq/src/NTQService", __LINE__,
        "zorvappsupport::ntq::DefaultNTQResponseCallback", kChannel, "DefaultNTQResponseCallback");
    record->AddValue("Response Code", code);
    record->AddValue("Response Payload", payload);
    zorvcore::logging::Log(std::move(record));
  }
  // Stands outside the logging test above, so the trace does not depend on logging being enabled.
  ZORV_TRACE(6, kChannel,
             "DefaultNTQResponseCallback, Response Code: "
                 << zorvcore::serialization::GetJSONUTF8String(std::any(code))
                 << ", Response Payload: " << zorvcore::serialization::GetJSONUTF8String(std::any(payload))
                 << "\r\n");
}

NTQService::NTQService() = default;
NTQService::~NTQService() = default;

// The object has to be owned by a shared pointer from the start, because the conversion to
// InterfaceRef looks up that owner. What this returns is not configured yet; Create does that
// next.
std::shared_ptr<NTQService> NTQService::CreateClassRef() { return std::make_shared<NTQService>(); }

std::shared_ptr<NTQService> NTQService::Create(const UTF8String& clientID, const UTF8String& clientSecret,
                                               const UTF8String& appID) {
  std::shared_ptr<NTQService> service = CreateClassRef();
  if (!service) zorvcore::config::DoThrowNullPtrException("zorvappsupport::ntq::NTQService");
  // On failure the local pointer is the only owner, so returning an empty one destroys the
  // half-configured service and no caller sees it.
  if (!zorvcore::ResultSucceededWithFaultInjection(service->ConfigureService(clientID, clientSecret, appID))) {
    return {};
  }
  return service;
}

// Locking the weak pointer gives an empty reference when there is no owner, where shared_from_this
// would throw.
NTQService::operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() { return weak_from_this().lock(); }

// The result is an untyped pointer, so each name must return the address of exactly the type it
// names: a base may lie at another address than the object, hence the casts. The caller has to
// cast back to that same type. No reference is taken here, so the pointer does not keep the object
// alive.
void* NTQService::QueryMap(std::string_view interfaceName) {
  if (interfaceName == "zorvappsupport::ntq::NTQService") return this;
  if (interfaceName == "zorvappsupport::cloudservice::ServiceBase") return static_cast<ServiceBase*>(this);
  if (interfaceName == "zorvappsupport::cloudservice::IService") return static_cast<cloudservice::IService*>(this);
  return ServiceBase::QueryMap(interfaceName);
}

Result NTQService::ConfigureService(const UTF8String& clientID, const UTF8String& clientSecret,
                                    const UTF8String& appID) {
  // Set before the service can be shared and not written afterwards, which lets
  // GetAddNotificationHeaders read it from several threads without a lock.
  mAppID = ImmutableString(appID);
  // Split once, on the first configuration, and then shared by all services; initialisation of a
  // local static is thread-safe.
  static const cloudservice::Scopes kScopes = cloudservice::GetScopesFromString("openid,MorvexID", ",");
  const std::string host = Endpoint(cloudservice::GetIsStagingEnvironment());
  return ConfigureForCachedQISTokenAuthProcessor(ImmutableString(host), clientID, clientSecret, kScopes,
                                                 ImmutableString(), cloudservice::kTerminateRequest);
}

zorvnet::HTTPHeaders NTQService::GetAddNotificationHeaders() const {
  return {{zorvnet::kHEADER_ACCEPT, zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_JSON},
          {zorvnet::kHEADER_CONTENT_TYPE, zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_JSON},
          {zorvnet::kHEADER_XMORVEX_APP_ID, mAppID}};
}

zorvnet::Body NTQService::CreatePayloadFromAddNotifications(const AddNotificationVector& notifications) {
  const std::vector<AddNotification> list = notifications.mNotifications;
  // Sized up front so that each conversion writes only its own slot: list[7] always lands in
  // array[7]. This keeps list order and spares the parallel path a lock; appending to the array
  // instead would break both.
  zorvcore::serialization::grammar::array array(list.size());
  // Captures nothing and touches only its two arguments, as it may run on several threads at once.
  // Keep it free of shared state.
  const auto convert = [](const AddNotification& notification, zorvcore::serialization::grammar::value& out) {
    out = std::make_shared<std::any>(NotificationObject(notification));
  };
  // Exactly 512 notifications still take the plain loop; 513 take the parallel path. Either way
  // all slots must be filled before the code goes on, since the array is moved away just below.
  if (list.size() > kParallelAbove) {
    zorvcore::threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(list, array, convert);
  } else {
    for (std::size_t i = 0; i < list.size(); ++i) convert(list[i], array[i]);
  }
  // The document is built from the inside out: the array goes under "notification", and that
  // object under "notifications". Each step moves its input, so neither may be used afterwards. An
  // empty list still produces both levels, around an empty array.
  std::any notification;
  AddToObject(notification, "notification", std::move(array));
  std::any root;
  AddToObject(root, "notifications", std::move(notification));
  return zorvcore::utility::RecycledMemory::CreateAttached(zorvcore::serialization::GetJSONUTF8String(root, false));
}

Result NTQService::AddNotifications(const AddNotificationVector& notifications, const ResponseCallback& callback) {
  const zorvnet::Configuration config;
  const zorvnet::HTTPHeaders headers = GetAddNotificationHeaders();
  const zorvnet::Body body = CreatePayloadFromAddNotifications(notifications);
  // Read once and kept, so that the host looked up and the setting named in the report belong to
  // the same environment even if the switch changes in between.
  const bool staging = cloudservice::GetIsStagingEnvironment();
  const std::string host = Endpoint(staging);
  // Must come before HttpPost: returning here means no request exists and the callback is not
  // called, so the result code is the caller's only sign of the failure.
  if (host.empty()) {
    generativecredits::ReportUnsetHostSetting(staging ? kHostStaging : kHostProduction);
    return generativecredits::kResultServiceHostNotSet;
  }
  const ImmutableString url = generativecredits::MakeHttpsURL(host, "/ntq/v1/notifications");
  // Each call gets a fresh request ID, so two posts of the same list are separate requests.
  return HttpPost(zorvcore::Guid::CreateUnique(), callback, url, body, headers, config, true);
}

// With this overload the service's answer reaches only the log and the trace. The returned code
// tells whether the request was started, not whether the service accepted it.
Result NTQService::AddNotifications(const AddNotificationVector& notifications) {
  return AddNotifications(notifications, DefaultNTQResponseCallback);
}

}  // namespace zorvappsupport::ntq
