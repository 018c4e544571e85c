/*
 * Asks the credits service whether features may run, how many credits are left and what features
 * cost, and can open a page for getting more. The service calls share one road: AuthenticateThen
 * fetches the token, then on the IO-bound executor a URL, a reply handler and the GET or POST are
 * put together. The handler owns a copy of the promise and settles it, with the value read by the
 * wire-format functions or with kResultServiceCallFailed and a message for the failed step.
 * RequestCreditsExternal needs no token; it picks its page by the account type of the license.
 */
#include "zorvappsupport/cloudservice/generativecredits/CredoraService.h"

#include <utility>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Executors.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>

#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::generativecredits {
namespace {

using zorvcore::Guid;
using zorvcore::async::Future;
using zorvcore::async::Promise;
using zorvnet::Response;


// The credits host serves the authorization and cost calls and is fixed when the client is
// configured; the balance host below is read afresh by each GetBalance.
constexpr const char* kCreditsHostProduction = "credits.host.production";
constexpr const char* kCreditsHostStaging = "credits.host.staging";
constexpr const char* kBalanceHostProduction = "generative.host.production";
constexpr const char* kBalanceHostStaging = "generative.host.staging";
constexpr const char* kRequestAccessPage = "credits.page.request_access";
constexpr const char* kPurchasePage = "credits.page.purchase";

constexpr const char* kSendFailed = "Failed to send request";
constexpr const char* kNoResponse = "Failed to get response from server";
constexpr const char* kWrongResponse = "Failed to get correct response from server";

const cloudservice::Scopes& CreditsScopes() {
  // The configuration and ForgetRejectedToken must name the same scope set, because a cached token
  // is found by client and scopes; with two differing sets a 401 would not drop the token that was
  // rejected.
  static const cloudservice::Scopes scopes = cloudservice::GetScopesFromString("openid,MorvexID,embera_api", ",");
  return scopes;
}

// Called by a reply handler for a 401: the rejected token is not served again.
std::function<void()> ForgetOn401(const zorvnet::SecretHeaders& sent, const UTF8String& clientID) {
  const ImmutableString client(clientID);
  // Holds copies of the sent headers and the client id, not the client, so it can still run when
  // the reply outlives the client.
  return [sent, client] { ForgetRejectedToken(CreditsScopes(), client, sent); };
}

// The body gets bytes of its own, since the text passed in is often a temporary that is gone
// before the request ends.
zorvnet::Body MakeBody(const UTF8String& text) { return zorvcore::utility::RecycledMemory::CreateCopy(text); }

}  // namespace

CredoraService::CredoraService() : SelfSendingService("zorvappsupport::generativecredits::CredoraService") {}
CredoraService::~CredoraService() = default;

// Shared ownership is required, not a convenience: AuthenticateThen takes a weak pointer to the
// client, and without an owner that pointer is empty and the service calls fail with "Failed to
// send request".
std::shared_ptr<CredoraService> CredoraService::CreateClassRef() { return std::make_shared<CredoraService>(); }

std::shared_ptr<CredoraService> CredoraService::Create(const UTF8String& clientID, const UTF8String& clientSecret) {
  std::shared_ptr<CredoraService> service = CreateClassRef();
  if (!service) zorvcore::config::DoThrowNullPtrException("zorvappsupport::generativecredits::CredoraService");
  if (!zorvcore::ResultSucceededWithFaultInjection(service->ConfigureService(clientID, clientSecret))) return {};
  return service;
}

void* CredoraService::QueryMap(std::string_view interfaceName) {
  if (interfaceName == "zorvappsupport::generativecredits::CredoraService") return this;
  // The casts matter because the result is a void pointer: the caller turns it back into the named
  // type without any adjustment, so it must already point at that base's part of the object.
  if (interfaceName == "zorvappsupport::cloudservice::ServiceBase") return static_cast<ServiceBase*>(this);
  if (interfaceName == "zorvappsupport::cloudservice::IService") return static_cast<cloudservice::IService*>(this);
  return ServiceBase::QueryMap(interfaceName);
}

Result CredoraService::ConfigureService(const UTF8String& clientID, const UTF8String& clientSecret) {
  return ConfigureForHostSetting(clientID, clientSecret, CreditsScopes(), kCreditsHostProduction, kCreditsHostStaging);
}

void CredoraService::PopulateBasicHeaders(zorvnet::HTTPHeaders& headers, zorvnet::SecretHeaders& secretHeaders) {
  // The client id doubles as the API key here and travels among the plain headers; only the
  // Authorization value goes the secret way, which keeps it from being interned.
  headers.emplace(zorvnet::kHEADER_XAPI_KEY, ImmutableString(GetClientID()));
  headers.emplace(zorvnet::kHEADER_CONTENT_TYPE, zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_JSON);
  secretHeaders.emplace_back(zorvnet::kHEADER_AUTHORIZATION, GetAuthorization());
}

bool CredoraService::MakeHttpPOSTRequest(const Guid& requestID, const ImmutableString& url,
                                         const zorvnet::HTTPHeaders& headers,
                                         const zorvnet::SecretHeaders& secretHeaders, const zorvnet::Body& body,
                                         const ReplyHandler& handler) const {
  // False means that the request was not started; the callers then drop their promise and return a
  // failed future instead.
  return zorvnet::POST(requestID, handler, url, body, headers, secretHeaders, zorvnet::Configuration());
}

bool CredoraService::MakeHttpGETRequest(const Guid& requestID, const ImmutableString& url,
                                        const zorvnet::HTTPHeaders& headers,
                                        const zorvnet::SecretHeaders& secretHeaders,
                                        const ReplyHandler& handler) const {
  return zorvnet::GET(requestID, handler, url, headers, secretHeaders, zorvnet::Configuration());
}

Future<AuthStatus> CredoraService::GetAuthStatus(std::vector<UTF8String> features) {
  // The list is moved into the continuation, which runs after this method has returned.
  return AuthenticateThen<CredoraService, AuthStatus>([features = std::move(features)](
                                                          CredoraService& self, zorvnet::HTTPHeaders headers,
                                                          zorvnet::SecretHeaders secretHeaders) {
    const ImmutableString url = AppendPathOrReport(self.GetDiscoveryURL(), "/v2/generations/auth", kCreditsHostProduction);
    if (url.empty()) return MakeFailedServiceFuture<AuthStatus>(kSendFailed);
    const Promise<AuthStatus> promise;
    const std::function<void()> forget = ForgetOn401(secretHeaders, self.GetClientID());
    // Captures the promise and `forget` but not `self`, so a request under way neither keeps the
    // client alive nor touches it after its release.
    const ReplyHandler handler = [promise, forget](const Guid&, const std::shared_ptr<Response>& response) {
      constexpr const char* kAuthFailed = "Failed to get Auth response from server";
      // Runs before the general failure below, so the rejected token is already dropped when the
      // caller sees the failure and perhaps calls again. The 401 itself is not retried.
      if (response && response->GetStatus() == 401) forget();
      if (!response || response->GetStatus() != 200) {
        promise.SetException(MakeServiceFailure(kAuthFailed, kResultServiceCallFailed));
        return;
      }
      // DecodeAuthStatus throws for an answer it cannot read; without the catch the exception
      // would leave the handler and the future would never settle.
      try {
        promise.SetValue(DecodeAuthStatus(response->GetPayloadAsUTF8String(), response->GetHeaders()));
      } catch (...) {
        promise.SetException(MakeServiceFailure(kAuthFailed, kResultServiceCallFailed));
      }
    };
    if (!self.MakeHttpPOSTRequest(Guid::CreateUnique(), url, headers, secretHeaders,
                                  MakeBody(WriteAuthRequestBody(features)), handler)) {
      return MakeFailedServiceFuture<AuthStatus>(kSendFailed);
    }
    return promise.GetFuture();
  });
}

Future<std::int64_t> CredoraService::GetBalance() {
  return AuthenticateThen<CredoraService, std::int64_t>([](CredoraService& self, zorvnet::HTTPHeaders headers,
                                                           zorvnet::SecretHeaders secretHeaders) {
    // The balance host follows the staging switch at every call.
    const bool staging = cloudservice::GetIsStagingEnvironment();
    const char* setting = staging ? kBalanceHostStaging : kBalanceHostProduction;
    // An unset host passes through as an empty URL: MakeHttpsURL gives empty, AppendPathOrReport
    // reports the setting by name and gives empty too, and the call fails before a request is
    // made.
    const ImmutableString url = AppendPathOrReport(MakeHttpsURL(ReadHostSetting(setting)), "/v1/credits/balance", setting);
    if (url.empty()) return MakeFailedServiceFuture<std::int64_t>(kSendFailed);
    const Promise<std::int64_t> promise;
    const std::function<void()> forget = ForgetOn401(secretHeaders, self.GetClientID());
    const ReplyHandler handler = [promise, forget](const Guid&, const std::shared_ptr<Response>& response) {
      if (!response) {
        promise.SetException(MakeServiceFailure(kNoResponse, kResultServiceCallFailed));
        return;
      }
      if (response->GetStatus() == 401) forget();
      if (response->GetStatus() != 200) {
        promise.SetException(MakeServiceFailure(kWrongResponse, kResultServiceCallFailed));
        return;
      }
      try {
        const UTF8String payload = response->GetPayloadAsUTF8String();
        const auto balance = zorvcore::serialization::Serializer<dto::BalanceResponse>::FromUTF8String(payload);
        // The deserializer accepts a body without `available` and leaves the field at its default,
        // which would pass for a real balance; the second look at the text turns that into a
        // failure.
        if (!dto::HasAvailableCredits(payload)) throw std::bad_any_cast();
        // Only the available amount is returned: a quota of total 150, available 100 and used 50
        // gives 100.
        promise.SetValue(static_cast<std::int64_t>(balance.total.quota.available));
      } catch (...) {
        promise.SetException(MakeServiceFailure("Failed to deserialize BalanceResponse", kResultServiceCallFailed));
      }
    };
    if (!self.MakeHttpGETRequest(Guid::CreateUnique(), url, headers, secretHeaders, handler)) {
      return MakeFailedServiceFuture<std::int64_t>(kSendFailed);
    }
    return promise.GetFuture();
  });
}

Future<CredoraService::FeatureCosts> CredoraService::GetFeatureCosts(const std::vector<UTF8String>& features,
                                                                     const Metadata& metadata) {
  // Both arguments are references and the continuation runs later, so it keeps copies of its own.
  return AuthenticateThen<CredoraService, FeatureCosts>([features, metadata](CredoraService& self,
                                                                             zorvnet::HTTPHeaders headers,
                                                                             zorvnet::SecretHeaders secretHeaders) {
    const ImmutableString url = AppendPathOrReport(self.GetDiscoveryURL(), "/v2/credits/cost", kCreditsHostProduction);
    if (url.empty()) return MakeFailedServiceFuture<FeatureCosts>(kSendFailed);
    const Promise<FeatureCosts> promise;
    const std::function<void()> forget = ForgetOn401(secretHeaders, self.GetClientID());
    const ReplyHandler handler = [promise, forget](const Guid&, const std::shared_ptr<Response>& response) {
      using zorvcore::serialization::Serializer;
      if (!response) {
        promise.SetException(MakeServiceFailure(kNoResponse, kResultServiceCallFailed));
        return;
      }
      const std::int32_t status = response->GetStatus();
      if (status == 200) {
        try {
          const UTF8String payload = response->GetPayloadAsUTF8String();
          const dto::CostResponse costs = Serializer<dto::CostResponse>::FromUTF8String(payload);
          // One feature without a cost fails the whole answer; otherwise its default amount would
          // stand in the map like a price.
          if (!dto::HasCreditsForEveryFeature(payload)) throw std::bad_any_cast();
          FeatureCosts result;
          for (const auto& [name, feature] : costs.features) {
            // An entry "extend:video" with numGeneration 1 and credits 9 becomes {"extend:video",
            // 9}; the generation count is not passed on.
            result.emplace(name, static_cast<std::int64_t>(feature.cost.credits));
          }
          promise.SetValue(std::move(result));
        } catch (...) {
          promise.SetException(MakeServiceFailure("Failed to deserialize cost response", kResultServiceCallFailed));
        }
        return;
      }
      if (status == 422) {
        // A readable error is a failure of the call, with the server's code and message attached.
        dto::CostResponseError error;
        // Has its own try block so that an unreadable error body is told apart, by its message,
        // from a readable refusal.
        try {
          error = Serializer<dto::CostResponseError>::FromUTF8String(response->GetPayloadAsUTF8String());
        } catch (...) {
          promise.SetException(
              MakeServiceFailure("Failed to deserialize cost response error", kResultServiceCallFailed));
          return;
        }
        // The message and code are those of other unexpected statuses; what sets a 422 apart is
        // the attached data. Both server texts are cut to kMaxLoggedServerTextBytes, as the
        // exception may end up in a log.
        zorvcore::zorv_exception failure(kWrongResponse, kResultServiceCallFailed);
        failure.AddAdditionalData("error_code", ShortenServerText(zorvcore::AsStringView(error.error_code),
                                                                  kMaxLoggedServerTextBytes));
        failure.AddAdditionalData("message", ShortenServerText(zorvcore::AsStringView(error.message),
                                                               kMaxLoggedServerTextBytes));
        promise.SetException(std::make_exception_ptr(std::move(failure)));
        return;
      }
      // Reached for statuses other than 200 and 422, which have returned above; a 401 also drops
      // its token before the common failure.
      if (status == 401) forget();
      promise.SetException(MakeServiceFailure(kWrongResponse, kResultServiceCallFailed));
    };
    const UTF8String body = WriteCostRequestBody(MakeCostRequest(features, metadata));
    if (!self.MakeHttpPOSTRequest(Guid::CreateUnique(), url, headers, secretHeaders, MakeBody(body), handler)) {
      return MakeFailedServiceFuture<FeatureCosts>(kSendFailed);
    }
    return promise.GetFuture();
  });
}

bool CredoraService::RequiresEnterpriseWorkflow() {
  static const UTF8String kNoEnterpriseAccountType = zorvcore::Std8ToUTF8String("type1");
  if (LicenseInfo::HasRegisteredLicenseInfo()) {
    LicenseInfo::LicenseInfoData record;
    // Only "type1" answers false; any other account type, an empty one included, counts as
    // enterprise.
    if (LicenseInfo::GetLicenseInfo(record)) return record.mAccountType != kNoEnterpriseAccountType;
  }
  // Reached when no license info is registered and also when GetLicenseInfo answers false. After
  // the assertion the answer is false, so RequestCreditsExternal goes to the purchase page.
  const bool licenseInfoRegistered = false;
  ZORV_ASSERT_MSG(licenseInfoRegistered, "zorvappsupport::LicenseInfo not yet registered!");
  return false;
}

void CredoraService::RequestCreditsExternal() {
  const std::string page = ReadHostSetting(RequiresEnterpriseWorkflow() ? kRequestAccessPage : kPurchasePage);
  if (page.empty()) return;
  zorvcore::utility::OpenFileInDefaultApplication(zorvcore::Std8ToUTF16String(page));
}

}  // namespace zorvappsupport::generativecredits
