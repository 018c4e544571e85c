#include "zorvappsupport/cloudservice/AuthorizationProcessor.h"

#include <algorithm>

namespace zorvnet::http {
namespace {

constexpr std::uint32_t kLockTimeoutMs = 60000;

void Deliver(const CompletionFunction& onDone, const Guid& requestID, const std::shared_ptr<Response>& response) {
  if (onDone) onDone(requestID, response);
}

}  // namespace

using zorvcore::threads::Lock;

std::shared_ptr<AuthorizationProcessor> AuthorizationProcessor::Create(ResetFunction reset,
                                                                       const std::shared_ptr<RequestProcessor>& next) {
  return std::shared_ptr<AuthorizationProcessor>(new AuthorizationProcessor(std::move(reset), next));
}

AuthorizationProcessor::AuthorizationProcessor(ResetFunction reset, const std::shared_ptr<RequestProcessor>& next)
    : ForwardingProcessor(next), mReset(std::move(reset)) {}

AuthorizationProcessor::~AuthorizationProcessor() {
  std::list<ParkedRequest> parked;
  {
    Lock lock(mMutex, "AuthorizationProcessor::~AuthorizationProcessor", kLockTimeoutMs);
    parked.swap(mParked);
  }
  SettleParked(std::move(parked), HeaderPair());
}

AuthorizationProcessor::State AuthorizationProcessor::GetState() const {
  Lock lock(mMutex, "AuthorizationProcessor::GetState", kLockTimeoutMs);
  return mState;
}

AuthorizationProcessor::HeaderPair AuthorizationProcessor::GetAuthHeader() const {
  Lock lock(mMutex, "AuthorizationProcessor::GetAuthHeader", kLockTimeoutMs);
  return mHeader;
}

std::size_t AuthorizationProcessor::GetParkedCount() const {
  Lock lock(mMutex, "AuthorizationProcessor::GetParkedCount", kLockTimeoutMs);
  return mParked.size();
}

void AuthorizationProcessor::AddAuthHeader(const HeaderPair& header, HTTPHeaders& headers) const {
  if (!header.second.empty()) headers.emplace(header.first, header.second);
}

void AuthorizationProcessor::SetAuthToken(const ImmutableString& token, const ImmutableString& headerName) {
  std::list<ParkedRequest> parked;
  HeaderPair header;
  {
    Lock lock(mMutex, "AuthorizationProcessor::SetAuthToken", kLockTimeoutMs);
    parked.swap(mParked);
    mState = token.empty() ? kNoToken : kTokenSet;
    mHeader = HeaderPair(headerName, token);
    header = mHeader;
  }
  SettleParked(std::move(parked), header);
}

void AuthorizationProcessor::FailParkedRequests(const std::shared_ptr<Response>& response) {
  std::list<ParkedRequest> parked;
  {
    Lock lock(mMutex, "AuthorizationProcessor::FailParkedRequests", kLockTimeoutMs);
    parked.swap(mParked);
    mState = kNoToken;
    mHeader = HeaderPair();
  }
  for (const ParkedRequest& entry : parked) Deliver(entry.mOnDone, entry.mRequest.mRequestID, response);
}

void AuthorizationProcessor::SettleParked(std::list<ParkedRequest> parked, const HeaderPair& header) {
  for (const ParkedRequest& entry : parked) {
    if (!header.second.empty() && header.second != entry.mSentWith.second &&
        SendWith(entry.mRequest, entry.mOnDone, header)) {
      continue;
    }
    Deliver(entry.mOnDone, entry.mRequest.mRequestID, entry.mResponse);
  }
}

void AuthorizationProcessor::ResetAuthTokenNotificationFunction(ResetFunction reset) {
  State state = kNoToken;
  {
    Lock lock(mMutex, "AuthorizationProcessor::ResetAuthTokenNotificationFunction", kLockTimeoutMs);
    mReset = std::move(reset);
    state = mState;
  }
  if (state == kRefreshing) SetAuthToken(ImmutableString(), ImmutableString());
}

void AuthorizationProcessor::TryToCancelRequest(const Guid& requestID) {
  mNext->TryToCancelRequest(requestID);
  std::list<ParkedRequest> cancelled;
  {
    Lock lock(mMutex, "AuthorizationProcessor::TryToCancelRequest", kLockTimeoutMs);
    const auto found = std::find_if(mParked.begin(), mParked.end(),
                                    [&](const ParkedRequest& entry) { return entry.mRequest.mRequestID == requestID; });
    if (found != mParked.end()) cancelled.splice(cancelled.end(), mParked, found);
  }
  if (cancelled.empty() || !cancelled.front().mOnDone) return;
  auto response = std::make_shared<Response>(*cancelled.front().mResponse);
  response->SetStatus(kStatusCancelled);
  CompleteWithResponse(cancelled.front().mOnDone, requestID, response);
}

void AuthorizationProcessor::ReleaseHeldRequests() {
  std::list<ParkedRequest> parked;
  {
    Lock lock(mMutex, "AuthorizationProcessor::ReleaseHeldRequests", kLockTimeoutMs);
    mReset = nullptr;
    parked.swap(mParked);
    if (mState == kRefreshing) {
      mState = kNoToken;
      mHeader = HeaderPair();
    }
  }
  for (const ParkedRequest& entry : parked) {
    CompleteWithResponse(entry.mOnDone, entry.mRequest.mRequestID, entry.mResponse);
  }
  mNext->ReleaseHeldRequests();
}

void AuthorizationProcessor::CompleteWithResponse(const CompletionFunction& onDone, const Guid& requestID,
                                                  const std::shared_ptr<Response>& response) {
  if (!onDone) return;
  auto complete = [onDone, requestID, response] { onDone(requestID, response); };
  if (!mNext->DispatchCallback(complete, 0)) complete();
}

bool AuthorizationProcessor::SendRequest(const Request& request, const CompletionFunction& onDone) {
  HeaderPair header;
  {
    Lock lock(mMutex, "AuthorizationProcessor::SendRequest", kLockTimeoutMs);
    header = mHeader;
  }
  return SendWith(request, onDone, header);
}

bool AuthorizationProcessor::SendWith(const Request& request, const CompletionFunction& onDone,
                                      const HeaderPair& header) {
  // The completion keeps the request as it came, for a replay with another header.
  auto completion = [self = shared_from_this(), request, onDone, header](const Guid& /*requestID*/,
                                                                         const std::shared_ptr<Response>& response) {
    self->OnRequestCompleted(request, onDone, header, response);
  };
  Request withAuth = request;
  AddAuthHeader(header, withAuth.mHeaders);
  return mNext->SendRequest(withAuth, completion);
}

void AuthorizationProcessor::OnRequestCompleted(const Request& request, const CompletionFunction& onDone,
                                                const HeaderPair& sentWith,
                                                const std::shared_ptr<Response>& response) {
  const Guid& requestID = request.mRequestID;
  if (!response || response->GetStatus() != kStatusUnauthorized) {
    Deliver(onDone, requestID, response);
    return;
  }
  ResetFunction reset;
  ImmutableString rejected;
  HeaderPair current;
  {
    Lock lock(mMutex, "AuthorizationProcessor::CompletionFunction", kLockTimeoutMs);
    if (mHeader.second.empty() || !mReset) {
      current = HeaderPair();
    } else if (sentWith == mHeader) {
      if (mState == kTokenSet) {
        reset = mReset;
        rejected = mHeader.second;
      }
      mState = kRefreshing;
      mParked.push_back(ParkedRequest{request, sentWith, response, onDone});
      current = mHeader;
    } else {
      current = mHeader;
    }
  }
  if (current.second.empty()) {
    Deliver(onDone, requestID, response);
    return;
  }
  if (current == sentWith) {
    if (reset) reset(rejected);
    return;
  }
  if (!SendWith(request, onDone, current)) Deliver(onDone, requestID, response);
}

}  // namespace zorvnet::http
