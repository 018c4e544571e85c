#pragma once
// CachedQISTokenAuthProcessor: the authorization stage of services whose bearer tokens come from the
// identity-token cache. A request sent while the stage holds no token (or is refreshing) first asks the cache;
// the header is then "AUTHORIZATION: Bearer <token>" (a secret header: the token is never interned). After a
// 401 for the current token the stage tells the cache that token was rejected and asks it again, once per
// episode: the cache then fetches with force once per rejected token, so a revoked token is replaced, and a
// token that another request has replaced already is served at once. A replayed request is not replayed again.
//
// Every request whose verb returned true completes exactly once. A failed or token-less answer completes the
// request with status -1 and the payload "QIS Token Fetching failed."; so does a failed refresh for the parked
// requests. A send refused after the token arrived, or an answer that comes after the stage was destroyed,
// completes the request with status -1 and no payload.

#include <functional>
#include <memory>
#include <string_view>

#include <zorvcore/Errors.h>

#include "zorvappsupport/cloudservice/AuthorizationProcessor.h"
#include "zorvappsupport/cloudservice/ServiceInfo.h"

namespace zorvappsupport::cloudservice {

class CachedQISTokenAuthProcessor : public zorvnet::http::AuthorizationProcessor {
 public:
  using Body = zorvnet::Body;
  using CompletionFunction = zorvnet::http::CompletionFunction;
  using Configuration = zorvnet::Configuration;
  using DataFunction = zorvnet::http::DataFunction;
  using FormFields = zorvnet::FormFields;
  using Guid = zorvcore::Guid;
  using HTTPHeaders = zorvnet::HTTPHeaders;
  using ImmutableString = zorvcore::ImmutableString;
  using RequestProcessor = zorvnet::http::RequestProcessor;
  using Response = zorvnet::Response;

  // The payload of the response a failed token fetch completes requests with.
  static constexpr std::string_view kTokenFetchFailedPayload = "QIS Token Fetching failed.";

  static std::shared_ptr<CachedQISTokenAuthProcessor> Create(const ServiceInfo& info,
                                                             const std::shared_ptr<RequestProcessor>& next);
  ~CachedQISTokenAuthProcessor() override;

  bool SendRequest(const zorvnet::http::Request& request, const CompletionFunction& onDone) override;

 private:
  using SendFunction = std::function<bool()>;

  CachedQISTokenAuthProcessor(const ServiceInfo& info, const std::shared_ptr<RequestProcessor>& next);

  void ConfigureNewAuthTokenFn();
  bool DoCallWithToken(SendFunction send, const Guid& requestID, const CompletionFunction& onDone);
  void OnTokenAnswer(zorvcore::Result result, const zorvcore::UTF8String& token, const SendFunction& send,
                     const Guid& requestID, const CompletionFunction& onDone);
  void OnResetAnswer(zorvcore::Result result, const zorvcore::UTF8String& token);

  static std::shared_ptr<Response> MakeTokenFailureResponse();
  static zorvcore::UTF8String MakeBearerValue(const zorvcore::UTF8String& token);

  const ServiceInfo mInfo;
};

}  // namespace zorvappsupport::cloudservice
