#pragma once
// CredoraService: the client of the generative-credits service. It asks whether features may be used now
// (GetAuthStatus), how many credits are left (GetBalance) and what features would cost (GetFeatureCosts), and
// opens the page where the user gets more credits (RequestCreditsExternal).
//
// Contract:
// - Made and configured by Create (shared; an empty pointer when configuration fails). Hosts are the settings
//   "credits.host.production"/".staging" (authorisation, cost) and "generative.host.production"/".staging"
//   (balance); an empty host fails the call with "Failed to send request" before anything is sent.
// - Every call returns at once; its future settles exactly once, with the value or a zorv_exception
//   (code 0xA00F000F and the failed step's message; a refused or failed token fetch passes its code on with an
//   empty message; 0xA00F0001 when the client went away before its token arrived). No call retries; a 401
//   fails its call and makes the next token request ask the host afresh.
// - Continuations run on the IO-bound executor and hold the client weakly; reply handlers hold only their
//   promise. Any thread may call; calls may overlap.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <zorvcore/Future.h>
#include <zorvcore/Guid.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvnet/RequestProcessor.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/generativecredits/SelfSendingService.h"
#include "zorvappsupport/cloudservice/generativecredits/CreditsWireFormats.h"

namespace zorvappsupport::generativecredits {

class ZORVAPPSUPPORT_API CredoraService : public SelfSendingService {
 public:
  using FeatureCosts = std::map<zorvcore::UTF8String, std::int64_t>;
  using Metadata = std::map<zorvcore::UTF8String, zorvcore::UTF8String>;
  using ReplyHandler = zorvnet::http::CompletionFunction;

  // A configured client, or empty when configuration fails (an empty client id or secret).
  static std::shared_ptr<CredoraService> Create(const zorvcore::UTF8String& clientID,
                                                const zorvcore::UTF8String& clientSecret);
  // An unconfigured client: its token fetch is refused, so every call fails with the refusal's code.
  static std::shared_ptr<CredoraService> CreateClassRef();

  CredoraService();
  ~CredoraService() override;

  // The name "zorvappsupport::generativecredits::CredoraService", "...cloudservice::ServiceBase" and
  // "...cloudservice::IService" answer this object; any other name goes to ServiceBase::QueryMap.
  void* QueryMap(std::string_view interfaceName) override;

  zorvcore::async::Future<AuthStatus> GetAuthStatus(std::vector<zorvcore::UTF8String> features);
  zorvcore::async::Future<std::int64_t> GetBalance();
  virtual zorvcore::async::Future<FeatureCosts> GetFeatureCosts(const std::vector<zorvcore::UTF8String>& features,
                                                                const Metadata& metadata);

  // Whether the signed-in user's account type differs from "type1"; without a user record it asserts and
  // answers false.
  bool RequiresEnterpriseWorkflow();
  // Opens "credits.page.request_access" when RequiresEnterpriseWorkflow, else "credits.page.purchase"; an
  // empty page opens nothing.
  void RequestCreditsExternal();

 protected:
  // The seams: each answers whether the request was started (the handler is then called once). The secret
  // headers (Authorization) go out after `headers`.
  virtual bool MakeHttpPOSTRequest(const zorvcore::Guid& requestID, const zorvcore::ImmutableString& url,
                                   const zorvnet::HTTPHeaders& headers, const zorvnet::SecretHeaders& secretHeaders,
                                   const zorvnet::Body& body, const ReplyHandler& handler) const;
  virtual bool MakeHttpGETRequest(const zorvcore::Guid& requestID, const zorvcore::ImmutableString& url,
                                  const zorvnet::HTTPHeaders& headers, const zorvnet::SecretHeaders& secretHeaders,
                                  const ReplyHandler& handler) const;
  // Create's configuration (for doubles made without Create): the credits host of the current environment.
  zorvcore::Result ConfigureService(const zorvcore::UTF8String& clientID, const zorvcore::UTF8String& clientSecret);

 private:
  // X-API-KEY (the client id), Content-Type JSON; Authorization among the secret headers.
  void PopulateBasicHeaders(zorvnet::HTTPHeaders& headers, zorvnet::SecretHeaders& secretHeaders) override;
};

}  // namespace zorvappsupport::generativecredits
