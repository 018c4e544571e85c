/*
 * Holds the settings of one cloud service and sends its HTTP requests through an IServiceManager.
 * A configuration call fills mInfo; the Http methods then build a request and pass it to
 * SendThroughManager, which gives the manager a copy of mInfo, whose instance ID selects the
 * processor chain. Methods copy what they need under mMutex and call the manager or the token
 * cache after releasing it. Throttling and recoverable status codes have to be set before the main
 * configuration, because they are refused afterwards.
 */
#include "zorvappsupport/cloudservice/ServiceBase.h"

#include <cstdint>
#include <string_view>

#include <zorvcore/Assert.h>
#include <zorvcore/Errors.h>
#include <zorvcore/HashMixer.h>
#include <zorvnet/HTTPConstants.h>

#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/ServiceFrameworkResults.h"
#include "zorvappsupport/cloudservice/ServiceManager.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::cloudservice {
namespace {

constexpr std::uint32_t kLockTimeoutMs = 60000;
using zorvcore::ImmutableString;
using zorvcore::UTF8String;
using zorvcore::threads::Lock;
using zorvnet::http::MakeRequest;
using zorvnet::http::Verb;

void Assert(const char* function, const char* condition, std::string_view message) {
  zorvcore::debug::DoSimpleAssert(__FILE__, __LINE__, function, condition, message);
}

void Mix(zorvcore::utility::HashValueMixerState& state, std::string_view bytes) {
  zorvcore::utility::UpdateHashState(state, bytes.data(), bytes.size());
}

// Derives the instance ID from the settings themselves, so services configured alike get the same
// ID and share one chain in the manager, while a change in an input, such as another discovery
// URL, leads to a different one. The scopes enter as the joined text of an ordered set, so the
// order in which they were inserted does not matter. Changing the label or the order of the Mix
// calls changes the resulting IDs.
ServiceInstanceID ComputeInstanceID(const ImmutableString& serviceHost, const ImmutableString& discoveryURL,
                                    const UTF8String& clientID, const UTF8String& clientSecret, const Scopes& scopes,
                                    OnConnectivityError onError) {
  zorvcore::utility::HashValueMixerState state;
  Mix(state, "zorvappsupport::cloudservice::ServiceBase::ConfigureForQISAuthTokenCache");
  Mix(state, serviceHost.AsStringView());
  Mix(state, discoveryURL.AsStringView());
  Mix(state, zorvcore::AsStringView(clientID));
  Mix(state, zorvcore::AsStringView(clientSecret));
  Mix(state, zorvcore::AsStringView(scopes.AsUTF8String()));
  const std::int32_t rule = onError;
  zorvcore::utility::UpdateHashState(state, &rule, sizeof rule);
  ServiceInstanceID id;
  zorvcore::utility::GetHashResult(state, id);
  return id;
}

}  // namespace

ServiceBase::ServiceBase() : mManager(CreateServiceManager()) {}

ServiceBase::ServiceBase(zorvcore::InterfaceRef<IServiceManager> manager) : mManager(std::move(manager)) {}

// Only a registration made by ConfigureForAuthorizationProcessor is withdrawn. The other
// configurations let the manager build a chain at the first request, and other services with the
// same instance ID may be using it, so it is left in place.
ServiceBase::~ServiceBase() {
  if (mRegistered && mManager) mManager->UnregisterService(mInfo);
}

void* ServiceBase::QueryMap(std::string_view typeKey) {
  if (typeKey == "zorvappsupport::cloudservice::ServiceBase>(void)") return this;
  // The cast matters because the result travels as void*: the caller turns it straight back into
  // an IService pointer, so it must already point at that base.
  if (typeKey == "zorvappsupport::cloudservice::IService>(void)") return static_cast<IService*>(this);
  return IService::QueryMap(typeKey);
}

// Either identifier is enough, since ConfigureForAuthorizationProcessor sets an instance ID but no
// client ID. Throttling and recoverable codes set neither, so a service that has only those still
// counts as unconfigured and accepts a main configuration.
bool ServiceBase::IsConfigured() const {
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::IsConfigured", kLockTimeoutMs);
  return !(mInfo.mClientID.empty() && mInfo.mInstanceID.IsNil());
}

// Takes mMutex through IsConfigured and has released it on return, so callers ask here before they
// take the lock themselves.
bool ServiceBase::RefuseWhenConfigured(const char* function) const {
  if (!IsConfigured()) return false;
  Assert(function, "!IsConfigured()", "trying to configure an already configured service");
  return true;
}

Result ServiceBase::Configure(const zorvcore::Guid& instanceID, const UTF8String& clientID,
                              const UTF8String& clientSecret, const Scopes& scopes, OnConnectivityError onError) {
  if (RefuseWhenConfigured("zorvappsupport::cloudservice::ServiceBase::Configure")) {
    return kResultConfigurationRefused;
  }
  // Incomplete credentials are turned away before mInfo is touched, so the service stays
  // unconfigured and the call can be repeated with full values.
  if (clientID.empty() || clientSecret.empty() || scopes.IsEmpty()) return kResultConfigurationRefused;
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::Configure", kLockTimeoutMs);
  mInfo.mInstanceID = instanceID;
  mInfo.mClientID = ImmutableString(clientID);
  mInfo.mClientSecret = ImmutableString(clientSecret);
  mInfo.mScopes = scopes;
  mInfo.mOnConnectivityError = onError;
  // With this flag off, the manager's BuildChain leaves out the cached-token stage; the client ID
  // still goes out as a header through AppendBasicHeaders.
  mInfo.mRequiresQIS = false;
  return zorvcore::kResultSuccess;
}

Result ServiceBase::ConfigureForCachedQISTokenAuthProcessor(const ImmutableString& serviceHost,
                                                            const UTF8String& clientID, const UTF8String& clientSecret,
                                                            const Scopes& scopes, const ImmutableString& discoveryURL,
                                                            OnConnectivityError onError) {
  if (RefuseWhenConfigured("zorvappsupport::cloudservice::ServiceBase::ConfigureForCachedQISTokenAuthProcessor")) {
    return kResultConfigurationRefused;
  }
  if (clientID.empty() || clientSecret.empty() || scopes.IsEmpty()) return kResultConfigurationRefused;
  // The caller supplies no instance ID here. The service host serves only as input to this hash
  // and is not stored.
  const ServiceInstanceID id = ComputeInstanceID(serviceHost, discoveryURL, clientID, clientSecret, scopes, onError);
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::ConfigureForCachedQISTokenAuthProcessor",
            kLockTimeoutMs);
  // The discovery URL is kept beside mInfo, not in it, so the manager does not receive it;
  // GetDiscoveryURL is the way to read it back.
  mDiscoveryURL = discoveryURL;
  mInfo.mInstanceID = id;
  mInfo.mClientID = ImmutableString(clientID);
  mInfo.mClientSecret = ImmutableString(clientSecret);
  mInfo.mScopes = scopes;
  mInfo.mOnConnectivityError = onError;
  mInfo.mRequiresQIS = true;
  return zorvcore::kResultSuccess;
}

// Unlike the other configurations, this one registers with the manager at once, which builds the
// chain and refuses an instance ID that already has an entry. SetAuthToken can later reach the
// authorization stage of that chain. An empty newAuthTokenFn yields a chain without such a stage.
Result ServiceBase::ConfigureForAuthorizationProcessor(const zorvcore::Guid& instanceID,
                                                       const NewAuthTokenFunction& newAuthTokenFn,
                                                       OnConnectivityError onError) {
  if (RefuseWhenConfigured("zorvappsupport::cloudservice::ServiceBase::ConfigureForAuthorizationProcessor")) {
    return kResultConfigurationRefused;
  }
  zorvcore::InterfaceRef<IServiceManager> manager;
  ServiceInfo info;
  {
    Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::ConfigureForAuthorizationProcessor", kLockTimeoutMs);
    mInfo.mInstanceID = instanceID;
    mInfo.mOnConnectivityError = onError;
    mInfo.mRequiresQIS = false;
    mInfo.mNewAuthTokenFn = newAuthTokenFn;
    // Manager and settings are copied so that RegisterService, which builds processors, runs
    // without mMutex held.
    manager = mManager;
    info = mInfo;
  }
  // Without a manager, the reference raises the null-reference error naming IServiceManager.
  const Result result = manager->RegisterService(info);
  // Only an own registration is undone on destruction: a refused one belongs to another service.
  if (zorvcore::ResultSucceeded(result)) {
    Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::ConfigureForAuthorizationProcessor", kLockTimeoutMs);
    mRegistered = true;
  }
  return result;
}

// The limits take effect when the manager builds the chain, and a chain is built once and then
// reused for its instance ID. That is why this call is refused after the main configuration and
// has to come before it.
Result ServiceBase::ConfigureRequestThrottling(int readThrottle, int writeThrottle) {
  if (RefuseWhenConfigured("zorvappsupport::cloudservice::ServiceBase::ConfigureRequestThrottling")) {
    return kResultConfigurationRefused;
  }
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::ConfigureRequestThrottling", kLockTimeoutMs);
  mInfo.mReadThrottle = readThrottle;
  mInfo.mWriteThrottle = writeThrottle;
  return zorvcore::kResultSuccess;
}

Result ServiceBase::ConfigureForRecoverableErrorProcessor(const std::vector<zorvnet::StatusCode>& codes) {
  if (RefuseWhenConfigured("zorvappsupport::cloudservice::ServiceBase::ConfigureForRecoverableErrorProcessor")) {
    return kResultConfigurationRefused;
  }
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::ConfigureForRecoverableErrorProcessor", kLockTimeoutMs);
  // Replaces the whole list instead of adding to it; the manager passes the codes to
  // ConnectivityErrorProcessor when it builds the chain.
  mInfo.mRecoverableStatusCodes = codes;
  return zorvcore::kResultSuccess;
}

ServiceInfo ServiceBase::GetServiceInfo() const {
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::GetServiceInfo", kLockTimeoutMs);
  return mInfo;
}

ImmutableString ServiceBase::GetDiscoveryURL() const {
  Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::GetDiscoveryURL", kLockTimeoutMs);
  return mDiscoveryURL;
}

// Asks the shared token cache for a token under this service's scopes and client credentials. The
// scopes are tested first, so a service set up by ConfigureForAuthorizationProcessor, which has
// none, gets kResultNoScopes and not kResultEmptyInput. The cache is called with mMutex free, so a
// callback that enters this service again does not meet a lock held here.
Result ServiceBase::FetchQISTokenAsync(TokenCallback callback, bool forceRefresh) const {
  ImmutableString clientID;
  ImmutableString clientSecret;
  Scopes scopes;
  {
    Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::FetchQISTokenAsync", kLockTimeoutMs);
    clientID = mInfo.mClientID;
    clientSecret = mInfo.mClientSecret;
    scopes = mInfo.mScopes;
  }
  constexpr const char* kFunction = "zorvappsupport::cloudservice::ServiceBase::FetchQISTokenAsync";
  if (scopes.IsEmpty()) {
    Assert(kFunction, "!scopes.IsEmpty()", "Scopes not set in Service, cannot fetch token");
    return kResultNoScopes;
  }
  if (clientID.empty()) {
    Assert(kFunction, "!clientID.empty()", "ClientID not set in Service, cannot fetch token");
    return kResultEmptyInput;
  }
  // When the licence forbids token requests or there is no cache, the callback is dropped
  // uncalled, and the returned kResultNoTokenSource is the caller's only answer.
  if (LicenseInfo::CanRequestAccessToken()) {
    if (const auto cache = QISAuthTokenCache::GetInstance()) {
      return cache->GetQISAccessToken(scopes, clientID, clientSecret, std::move(callback), forceRefresh);
    }
  }
  return kResultNoTokenSource;
}

void ServiceBase::AppendBasicHeaders(zorvnet::HTTPHeaders& headers) const {
  ImmutableString clientID;
  {
    Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::AppendBasicHeaders", kLockTimeoutMs);
    clientID = mInfo.mClientID;
  }
  // A service configured by instance ID alone has no client ID, and its requests then go out
  // without this header.
  if (!clientID.empty()) headers.emplace(zorvnet::kHEADER_XAPI_KEY, clientID);
}

// The manager finds the chain by instance ID, building it if needed, and gives the token to its
// authorization stage. A chain without that stage answers kResultRefusedByManager; a service
// without a manager answers kResultNoChain.
Result ServiceBase::SetAuthToken(const UTF8String& token, const ImmutableString& headerName) {
  zorvcore::InterfaceRef<IServiceManager> manager;
  ServiceInfo info;
  {
    Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::SetAuthToken", kLockTimeoutMs);
    manager = mManager;
    info = mInfo;
  }
  return manager ? manager->SetAuthToken(info, token, headerName) : kResultNoChain;
}

// The common end of the Http methods. The request is taken by value, so the added header stays out
// of the caller's own header map. The result only tells whether the request was accepted by the
// chain; the outcome of the exchange is left to onDone.
Result ServiceBase::SendThroughManager(zorvnet::http::Request request, const CompletionFunction& onDone,
                                       bool appendBasicHeaders) const {
  // This comes before the block below because AppendBasicHeaders locks mMutex itself.
  if (appendBasicHeaders) AppendBasicHeaders(request.mHeaders);
  zorvcore::InterfaceRef<IServiceManager> manager;
  ServiceInfo info;
  {
    Lock lock(mMutex, "zorvappsupport::cloudservice::ServiceBase::SendThroughManager", kLockTimeoutMs);
    manager = mManager;
    info = mInfo;
  }
  return manager ? manager->SendRequest(info, request, onDone) : kResultNoChain;
}

Result ServiceBase::HttpGet(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                            const ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                            const zorvnet::Configuration& config, bool appendBasicHeaders) const {
  return SendThroughManager(MakeRequest(Verb::kGET, requestID, url, headers, config), onDone, appendBasicHeaders);
}

Result ServiceBase::HttpHead(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                             const ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                             const zorvnet::Configuration& config, bool appendBasicHeaders) const {
  return SendThroughManager(MakeRequest(Verb::kHEAD, requestID, url, headers, config), onDone, appendBasicHeaders);
}

Result ServiceBase::HttpDel(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                            const ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                            const zorvnet::Configuration& config, bool appendBasicHeaders) const {
  return SendThroughManager(MakeRequest(Verb::kDEL, requestID, url, headers, config), onDone, appendBasicHeaders);
}

// Post, Put and Patch use the MakeRequest form that takes a body between the URL and the headers;
// Get, Head and Del use the one without.
Result ServiceBase::HttpPost(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                             const ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                             const zorvnet::Configuration& config, bool appendBasicHeaders) const {
  return SendThroughManager(MakeRequest(Verb::kPOST, requestID, url, body, headers, config), onDone,
                            appendBasicHeaders);
}

Result ServiceBase::HttpPut(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                            const ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                            const zorvnet::Configuration& config, bool appendBasicHeaders) const {
  return SendThroughManager(MakeRequest(Verb::kPUT, requestID, url, body, headers, config), onDone,
                            appendBasicHeaders);
}

Result ServiceBase::HttpPatch(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                              const ImmutableString& url, const zorvnet::Body& body,
                              const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config,
                              bool appendBasicHeaders) const {
  return SendThroughManager(MakeRequest(Verb::kPATCH, requestID, url, body, headers, config), onDone,
                            appendBasicHeaders);
}

Result ServiceBase::HttpStreamingGet(const zorvcore::Guid& requestID, const DataFunction& onData,
                                     const CompletionFunction& onDone, const ImmutableString& url,
                                     const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config,
                                     bool appendBasicHeaders) const {
  zorvnet::http::Request request = MakeRequest(Verb::kStreamingGET, requestID, url, headers, config);
  // MakeRequest has no parameter for the data callback, so it is set here, before the request is
  // moved away.
  request.mOnData = onData;
  return SendThroughManager(std::move(request), onDone, appendBasicHeaders);
}

}  // namespace zorvappsupport::cloudservice
