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
  for (const ParkedRequest& entry : parked) Deliver(entry.mOnDone, entry.mRequestID, response);
}

void AuthorizationProcessor::SettleParked(std::list<ParkedRequest> parked, const HeaderPair& header) {
  for (const ParkedRequest& entry : parked) {
    if (!header.second.empty() && header.second != entry.mSentWith.second &&
        SendWith(entry.mRequest, entry.mOnDone, header)) {
      continue;
    }
    Deliver(entry.mOnDone, entry.mRequestID, entry.mResponse);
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
                                    [&](const ParkedRequest& entry) { return entry.mRequestID == requestID; });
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
  for (const ParkedRequest& entry : parked) CompleteWithResponse(entry.mOnDone, entry.mRequestID, entry.mResponse);
  mNext->ReleaseHeldRequests();
}

void AuthorizationProcessor::CompleteWithResponse(const CompletionFunction& onDone, const Guid& requestID,
                                                  const std::shared_ptr<Response>& response) {
  if (!onDone) return;
  auto complete = [onDone, requestID, response] { onDone(requestID, response); };
  if (!mNext->DispatchCallback(complete, 0)) complete();
}

bool AuthorizationProcessor::MakeRequest(const HTTPHeaders& headers, VerbCall send, const CompletionFunction& onDone) {
  // A weak reference: a parked request must not keep the stage alive, or dropping the chain would never
  // deliver it.
  const std::weak_ptr<AuthorizationProcessor> weakSelf = weak_from_this();
  RequestFunction request = [weakSelf, headers, send = std::move(send)](const CompletionFunction& done,
                                                                        const HeaderPair& header) {
    const auto self = weakSelf.lock();
    if (!self) return false;
    HTTPHeaders withAuth = headers;
    self->AddAuthHeader(header, withAuth);
    return send(*self->mNext, done, withAuth);
  };
  HeaderPair header;
  {
    Lock lock(mMutex, "AuthorizationProcessor::MakeRequest", kLockTimeoutMs);
    header = mHeader;
  }
  return SendWith(request, onDone, header);
}

bool AuthorizationProcessor::SendWith(const RequestFunction& request, const CompletionFunction& onDone,
                                      const HeaderPair& header) {
  auto completion = [self = shared_from_this(), request, onDone, header](const Guid& requestID,
                                                                         const std::shared_ptr<Response>& response) {
    self->OnRequestCompleted(request, onDone, header, requestID, response);
  };
  return request(completion, header);
}

void AuthorizationProcessor::OnRequestCompleted(const RequestFunction& request, const CompletionFunction& onDone,
                                                const HeaderPair& sentWith, const Guid& requestID,
                                                const std::shared_ptr<Response>& response) {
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
      mParked.push_back(ParkedRequest{request, sentWith, requestID, response, onDone});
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

bool AuthorizationProcessor::GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                 const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.GET(requestID, done, url, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::StreamingGET(const Guid& requestID, const DataFunction& onData,
                                          const CompletionFunction& onDone, const ImmutableString& url,
                                          const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.StreamingGET(requestID, onData, done, url, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                  const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.HEAD(requestID, done, url, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                 const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.PUT(requestID, done, url, body, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::PUTForm(const Guid& requestID, const CompletionFunction& onDone,
                                     const ImmutableString& url, const FormFields& fields, const HTTPHeaders& headers,
                                     const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.PUTForm(requestID, done, url, fields, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                  const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.POST(requestID, done, url, body, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::POSTForm(const Guid& requestID, const CompletionFunction& onDone,
                                      const ImmutableString& url, const FormFields& fields,
                                      const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.POSTForm(requestID, done, url, fields, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::PATCH(const Guid& requestID, const CompletionFunction& onDone,
                                   const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                                   const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.PATCH(requestID, done, url, body, withAuth, config);
                     },
                     onDone);
}

bool AuthorizationProcessor::DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                 const HTTPHeaders& headers, const Configuration& config) {
  return MakeRequest(headers,
                     [=](RequestProcessor& next, const CompletionFunction& done, const HTTPHeaders& withAuth) {
                       return next.DEL(requestID, done, url, withAuth, config);
                     },
                     onDone);
}

}  // namespace zorvnet::http
