#pragma once
// CachedQISTokenAuthProcessor: the authorization stage of services whose bearer tokens come from the
// identity-token cache. A request sent while the stage holds no token (or is refreshing) first asks the cache;
// the header is then "AUTHORIZATION: Bearer <token>". After a 401 for the current token the stage asks the
// cache once per episode for a fresh token, forcing the fetch, so a revoked token is not served again.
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
  void OnTokenAnswer(zorvcore::Result result, const ImmutableString& token, const SendFunction& send,
                     const Guid& requestID, const CompletionFunction& onDone);
  void OnResetAnswer(zorvcore::Result result, const ImmutableString& token);

  static std::shared_ptr<Response> MakeTokenFailureResponse();
  static ImmutableString MakeBearerValue(const ImmutableString& token);

  const ServiceInfo mInfo;
};

}  // namespace zorvappsupport::cloudservice
