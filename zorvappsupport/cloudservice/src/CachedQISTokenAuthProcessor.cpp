/*
 * Supplies bearer tokens from the shared QISAuthTokenCache to an authorization stage, so a request
 * goes out only once a token is there. SendRequest wraps the base stage's send in a function and
 * passes it to DoCallWithToken, which runs it at once or after the cache has answered through
 * OnTokenAnswer. A second path starts when a token is rejected: the function installed by
 * ConfigureNewAuthTokenFn asks the cache again, and OnResetAnswer either sets the new token or
 * fails the parked requests. Callbacks hold the stage weakly, so a pending token fetch does not
 * keep it alive.
 */
#include "zorvappsupport/cloudservice/CachedQISTokenAuthProcessor.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Log.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>

#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"

namespace zorvappsupport::cloudservice {
namespace {

constexpr std::string_view kChannel = "CachedQISTokenAuthProcessor";

// The caller passes its own function name, because the file and line recorded here are those of
// this helper.
void ReportEmptyToken(const char* function) {
  zorvcore::debug::DoSimpleAssert(__FILE__, __LINE__, function, "inToken != QISToken()",
                                  std::string_view("QISAuthTokenCache returned success but no auth token."));
}

}  // namespace

std::shared_ptr<CachedQISTokenAuthProcessor> CachedQISTokenAuthProcessor::Create(
    const ServiceInfo& info, const std::shared_ptr<RequestProcessor>& next) {
  std::shared_ptr<CachedQISTokenAuthProcessor> stage(new CachedQISTokenAuthProcessor(info, next));
  // Has to follow construction: weak_from_this yields an empty pointer until a shared_ptr owns the
  // object, so inside the constructor the installed function would capture nothing and never act.
  stage->ConfigureNewAuthTokenFn();
  return stage;
}

CachedQISTokenAuthProcessor::CachedQISTokenAuthProcessor(const ServiceInfo& info,
                                                         const std::shared_ptr<RequestProcessor>& next)
    : AuthorizationProcessor({}, next), mInfo(info) {}

CachedQISTokenAuthProcessor::~CachedQISTokenAuthProcessor() = default;

std::shared_ptr<zorvnet::Response> CachedQISTokenAuthProcessor::MakeTokenFailureResponse() {
  return std::make_shared<Response>(zorvnet::kStatusCancelled, zorvnet::ResponseHeaders(),
                                    zorvcore::utility::RecycledMemory::CreateCopy(kTokenFetchFailedPayload));
}

zorvcore::UTF8String CachedQISTokenAuthProcessor::MakeBearerValue(const zorvcore::UTF8String& token) {
  return zorvnet::kBearerTokenPrefix + token;
}

void CachedQISTokenAuthProcessor::ConfigureNewAuthTokenFn() {
  const std::weak_ptr<AuthorizationProcessor> weakSelf = weak_from_this();
  // Takes the full header value that was rejected, prefix included, and ends in OnResetAnswer on
  // each path where the stage still exists, so that parked requests are either given a token or
  // failed.
  ResetAuthTokenNotificationFunction([weakSelf](const zorvcore::UTF8String& rejectedValue) {
    const auto base = weakSelf.lock();
    if (!base) return;
    auto& self = static_cast<CachedQISTokenAuthProcessor&>(*base);
    const auto cache = QISAuthTokenCache::GetInstance();
    if (!cache) {
      self.OnResetAnswer(kResultNoTokenSource, {});
      return;
    }
    // While the rejected token is the cached one, the cache now fetches with force instead of serving it.
    const zorvcore::UTF8String& prefix = zorvnet::kBearerTokenPrefix;
    // The cache stores bare tokens, so the prefix is cut off before the comparison: the prefix
    // followed by "abc" is looked up as "abc". A value without the prefix cannot match and is
    // skipped.
    if (rejectedValue.starts_with(prefix)) {
      cache->ForgetRejectedToken(self.mInfo.mScopes, self.mInfo.mClientID, rejectedValue.substr(prefix.size()));
    }
    // No force is asked for here. If another caller has already replaced the rejected token, the
    // newer one is served from the cache without another fetch.
    const zorvcore::Result result = cache->GetQISAccessToken(
        self.mInfo.mScopes, self.mInfo.mClientID, self.mInfo.mClientSecret,
        [weakSelf](zorvcore::Result answerResult, const zorvcore::UTF8String& token) {
          if (const auto stage = weakSelf.lock()) {
            static_cast<CachedQISTokenAuthProcessor&>(*stage).OnResetAnswer(answerResult, token);
          }
        },
        false);
    // A failed return means the cache reports through the result and not through the answer
    // function, so the failure is passed on here.
    if (zorvcore::ResultFailed(result)) self.OnResetAnswer(result, {});
  });
}

void CachedQISTokenAuthProcessor::OnResetAnswer(zorvcore::Result result, const zorvcore::UTF8String& token) {
  if (zorvcore::ResultSucceeded(result)) {
    if (!token.empty()) {
      SetAuthToken(MakeBearerValue(token), zorvnet::kHEADER_AUTHORIZATION);
      return;
    }
    ReportEmptyToken("zorvappsupport::cloudservice::CachedQISTokenAuthProcessor::OnResetAnswer");
  }
  // The client id is the service's API key, so it stays out of logs and traces.
  if (zorvcore::logging::LoggingIsEnabled()) {
    zorvcore::logging::Log(std::make_shared<zorvcore::logging::LogMessage>(
        zorvcore::logging::kLogLevelError, __FILE__, __LINE__,
        "zorvappsupport::cloudservice::CachedQISTokenAuthProcessor::OnResetAnswer", kChannel,
        "QIS Token fetching failed"));
  }
  if (zorvcore::debug::TraceEnabled(kChannel, 4)) {
    zorvcore::debug::Trace(4, kChannel, std::string_view("QIS Token fetching failed\r\n"));
  }
  // Reached for a failed result and also for a success that carried an empty token.
  FailParkedRequests(MakeTokenFailureResponse());
}

// Returns false when the request could not be started, in which case onDone has not been called
// here. Once the cache accepts the call the result is true, and later failures, even a failed
// send, arrive through onDone. On a cache hit the answer runs before this method returns.
bool CachedQISTokenAuthProcessor::DoCallWithToken(SendFunction send, const Guid& requestID,
                                                  const CompletionFunction& onDone) {
  if (GetState() == kTokenSet) return send();
  const auto cache = QISAuthTokenCache::GetInstance();
  // The instance is null once QISAuthTokenCache::ReleaseInstance has run.
  if (!cache) return false;
  const std::weak_ptr<AuthorizationProcessor> weakSelf = weak_from_this();
  auto answer = [weakSelf, send, requestID, onDone](zorvcore::Result result, const zorvcore::UTF8String& token) {
    if (const auto stage = weakSelf.lock()) {
      static_cast<CachedQISTokenAuthProcessor&>(*stage).OnTokenAnswer(result, token, send, requestID, onDone);
    } else if (onDone) {
      // The stage went away while the token was being fetched; the caller still gets a completion
      // instead of waiting for one that never comes.
      onDone(requestID, std::make_shared<Response>(zorvnet::kStatusCancelled));
    }
  };
  return zorvcore::ResultSucceeded(
      cache->GetQISAccessToken(mInfo.mScopes, mInfo.mClientID, mInfo.mClientSecret, std::move(answer), false));
}

void CachedQISTokenAuthProcessor::OnTokenAnswer(zorvcore::Result result, const zorvcore::UTF8String& token,
                                                const SendFunction& send, const Guid& requestID,
                                                const CompletionFunction& onDone) {
  if (zorvcore::ResultSucceeded(result) && !token.empty()) {
    SetAuthToken(MakeBearerValue(token), zorvnet::kHEADER_AUTHORIZATION);
    // DoCallWithToken may have returned true long ago, so a refused send can be reported only by
    // completing the request.
    if (!send()) CompleteWithResponse(onDone, requestID, std::make_shared<Response>(zorvnet::kStatusCancelled));
    return;
  }
  if (zorvcore::ResultSucceeded(result)) {
    ReportEmptyToken("zorvappsupport::cloudservice::CachedQISTokenAuthProcessor::DoCallWithToken");
  }
  SetAuthToken({}, zorvnet::kHEADER_AUTHORIZATION);
  // Completes just this request, whose completion function came along with the answer; the reset
  // path goes through FailParkedRequests instead.
  CompleteWithResponse(onDone, requestID, MakeTokenFailureResponse());
}

bool CachedQISTokenAuthProcessor::SendRequest(const zorvnet::http::Request& request,
                                              const CompletionFunction& onDone) {
  // The plain authorization stage sends it once the token is there, while this stage exists.
  const std::weak_ptr<AuthorizationProcessor> weakSelf = weak_from_this();
  // Request and completion function are captured by value, since the send may run after this call
  // has returned. The qualified call selects the base implementation directly, so the request does
  // not come back through this override and ask for a token again.
  SendFunction send = [weakSelf, request, onDone] {
    const auto stage = weakSelf.lock();
    return stage && stage->AuthorizationProcessor::SendRequest(request, onDone);
  };
  return DoCallWithToken(std::move(send), request.mRequestID, onDone);
}

}  // namespace zorvappsupport::cloudservice
