#pragma once
// ServiceBase: the base of every web-service client. It holds the service's configuration (ServiceInfo),
// fetches access tokens from the identity-token cache, adds the basic headers and sends the HTTP verbs
// through the service manager, which keeps one request chain per instance id.
//
// A service is configured once, by Configure, ConfigureForCachedQISTokenAuthProcessor or
// ConfigureForAuthorizationProcessor; ConfigureRequestThrottling and ConfigureForRecoverableErrorProcessor must
// come before. Services configured alike with ConfigureForCachedQISTokenAuthProcessor get the same instance id,
// so they share one chain (one pair of throttles, one token stage).
//
// Any thread may call any operation. The lock guards the service's own fields only; a request works on copies
// taken under it, and the manager, the token cache and AppendBasicHeaders are called without it.
//
// A class-reference object: each client answers its shared reference (the conversion to
// InterfaceRef<UnknownBase>) and its own type keys, and hands every other key to ServiceBase::QueryMap, which
// answers "zorvappsupport::cloudservice::ServiceBase>(void)" and "zorvappsupport::cloudservice::IService>(void)".

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/InterfaceRef.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/Strings.h>
#include <zorvnet/RequestProcessor.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/IServiceManager.h"
#include "zorvappsupport/cloudservice/ServiceInfo.h"

namespace zorvappsupport::cloudservice {

class ZORVAPPSUPPORT_API ServiceBase : public IService {
 public:
  using CompletionFunction = zorvnet::http::CompletionFunction;
  using DataFunction = zorvnet::http::DataFunction;
  using TokenCallback = std::function<void(zorvcore::Result result, const zorvcore::UTF8String& token)>;

  // Uses the shared manager (CreateServiceManager).
  ServiceBase();
  // Uses `manager` (a std::shared_ptr converts to it).
  explicit ServiceBase(zorvcore::InterfaceRef<IServiceManager> manager);
  // Unregisters a service configured with ConfigureForAuthorizationProcessor.
  ~ServiceBase() override;
  ServiceBase(const ServiceBase&) = delete;
  ServiceBase& operator=(const ServiceBase&) = delete;

  // A shared reference to the client: each concrete client answers its own.
  virtual operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() = 0;

  // Each returns 0, or kResultConfigurationRefused (configured already: with an assertion; an empty client
  // id, client secret or scope set: without).
  Result Configure(const zorvcore::Guid& instanceID, const zorvcore::UTF8String& clientID,
                   const zorvcore::UTF8String& clientSecret, const Scopes& scopes, OnConnectivityError onError);
  // The instance id is a digest of the host, the discovery URL, the client, the scopes and the rule.
  Result ConfigureForCachedQISTokenAuthProcessor(const zorvcore::ImmutableString& serviceHost,
                                                 const zorvcore::UTF8String& clientID,
                                                 const zorvcore::UTF8String& clientSecret, const Scopes& scopes,
                                                 const zorvcore::ImmutableString& discoveryURL,
                                                 OnConnectivityError onError);
  // Registers the instance with the manager (its result is returned); newAuthTokenFn answers through
  // SetAuthToken. Without a manager it raises the null-reference error after the fields were set.
  Result ConfigureForAuthorizationProcessor(const zorvcore::Guid& instanceID,
                                            const NewAuthTokenFunction& newAuthTokenFn, OnConnectivityError onError);
  Result ConfigureRequestThrottling(int readThrottle, int writeThrottle);
  Result ConfigureForRecoverableErrorProcessor(const std::vector<zorvnet::StatusCode>& codes);

  ServiceInfo GetServiceInfo() const;
  zorvcore::ImmutableString GetDiscoveryURL() const;

  // Each returns the manager's result: 0 when the request was started (onDone is then called exactly once),
  // kResultNoChain without a manager or chain, kResultChainRefused when the chain refused it.
  Result HttpGet(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                 const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                 const zorvnet::Configuration& config, bool appendBasicHeaders) const;
  Result HttpHead(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                  const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                  const zorvnet::Configuration& config, bool appendBasicHeaders) const;
  Result HttpDel(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                 const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                 const zorvnet::Configuration& config, bool appendBasicHeaders) const;
  Result HttpPost(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                  const zorvcore::ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                  const zorvnet::Configuration& config, bool appendBasicHeaders) const;
  Result HttpPut(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                 const zorvcore::ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                 const zorvnet::Configuration& config, bool appendBasicHeaders) const;
  Result HttpPatch(const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                   const zorvcore::ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                   const zorvnet::Configuration& config, bool appendBasicHeaders) const;
  Result HttpStreamingGet(const zorvcore::Guid& requestID, const DataFunction& onData, const CompletionFunction& onDone,
                          const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                          const zorvnet::Configuration& config, bool appendBasicHeaders) const;

 protected:
  // Asks the identity-token cache for a token of the service's scopes and client; the callback is then called
  // once (possibly before this returns). Otherwise the callback is dropped and the result is kResultNoScopes,
  // kResultEmptyInput (no client id) or kResultNoTokenSource (no token provider or cache).
  Result FetchQISTokenAsync(TokenCallback callback, bool forceRefresh) const;
  // Adds (X-API-KEY, client id) when the client id is set; a header of that name already present stays.
  virtual void AppendBasicHeaders(zorvnet::HTTPHeaders& headers) const;
  // Hands a new header value ("Bearer <token>") to the authorization stage of the service's chain (header name
  // usually zorvnet::kHEADER_AUTHORIZATION).
  Result SetAuthToken(const zorvcore::UTF8String& token, const zorvcore::ImmutableString& headerName);

  void* QueryMap(std::string_view typeKey) override;

 private:
  bool IsConfigured() const;
  // Refuses (with the assertion) when the service is configured already.
  bool RefuseWhenConfigured(const char* function) const;
  // Adds the basic headers when asked, takes the manager and the ServiceInfo under the lock and sends the
  // request through the manager without it; kResultNoChain without a manager.
  Result SendThroughManager(zorvnet::http::Request request, const CompletionFunction& onDone,
                            bool appendBasicHeaders) const;

  mutable zorvcore::threads::RecursiveMutex mMutex;
  ServiceInfo mInfo;
  zorvcore::ImmutableString mDiscoveryURL;
  zorvcore::InterfaceRef<IServiceManager> mManager;
  bool mRegistered = false;
};

}  // namespace zorvappsupport::cloudservice
