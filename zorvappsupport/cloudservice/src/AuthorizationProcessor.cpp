/*
 * Adds the authorization header to outgoing requests and recovers when the server answers 401. The
 * first 401 for the current token asks the owner for a new one through the reset function, and
 * requests refused meanwhile are parked. SetAuthToken then sends them again, or delivers their 401
 * when no new token came. State, header, reset function and parked list are guarded by mMutex;
 * callbacks and sends happen after it is released, because they can lead back into this class.
 */
#include "zorvappsupport/cloudservice/AuthorizationProcessor.h"

#include <algorithm>

#include "HeldResponseBody.h"

namespace zorvnet::http {
namespace {

constexpr std::uint32_t kLockTimeoutMs = 60000;

}  // namespace

using zorvcore::threads::Lock;

// SendWith calls shared_from_this, so the object has to be owned by a shared_ptr from the start.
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
  // The empty header makes SettleParked deliver the stored 401s and send nothing. A send would
  // need shared_from_this, which no longer works during destruction.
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

void AuthorizationProcessor::AddAuthHeader(const HeaderPair& header, SecretHeaders& headers) const {
  if (!header.second.empty()) headers.emplace_back(header.first, header.second);
}

// The parked list is taken and the header replaced under one lock, so a 401 that arrives later is
// compared with the new header. An empty token means the refresh failed.
void AuthorizationProcessor::SetAuthToken(const UTF8String& token, const ImmutableString& headerName) {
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

// Completes the parked requests with the given response in place of their own 401s. The header is
// cleared too, so later requests go out without one and their 401s are delivered directly.
void AuthorizationProcessor::FailParkedRequests(const std::shared_ptr<Response>& response) {
  std::list<ParkedRequest> parked;
  {
    Lock lock(mMutex, "AuthorizationProcessor::FailParkedRequests", kLockTimeoutMs);
    parked.swap(mParked);
    mState = kNoToken;
    mHeader = HeaderPair();
  }
  // The 401s are not the outcome, so their held bytes stay back.
  for (const ParkedRequest& entry : parked) {
    if (entry.mSending.mOnDone) entry.mSending.mOnDone(entry.mSending.mRequest.mRequestID, response);
  }
}

void AuthorizationProcessor::SettleParked(std::list<ParkedRequest> parked, const HeaderPair& header) {
  for (const ParkedRequest& entry : parked) {
    const Sending& sending = entry.mSending;
    // Sending the same token again would only repeat the 401. A request sent with "t1" is replayed
    // when "t2" arrives, but gets its 401 when "t1" is set once more. If the replay cannot be
    // sent, the stored 401 is delivered as well.
    if (!header.second.empty() && header.second != sending.mSentWith.second &&
        SendWith(sending.mRequest, sending.mOnDone, header, true)) {
      continue;
    }
    Deliver(sending, entry.mResponse);
  }
}

// An answer from the replaced function is no longer waited for: during a refresh the token is
// cleared and the parked requests get their 401. SetAuthToken takes mMutex itself, so it is called
// after the block.
void AuthorizationProcessor::ResetAuthTokenNotificationFunction(ResetFunction reset) {
  State state = kNoToken;
  {
    Lock lock(mMutex, "AuthorizationProcessor::ResetAuthTokenNotificationFunction", kLockTimeoutMs);
    mReset = std::move(reset);
    state = mState;
  }
  if (state == kRefreshing) SetAuthToken(UTF8String(), ImmutableString());
}

void AuthorizationProcessor::TryToCancelRequest(const Guid& requestID) {
  // A parked request has already completed in the next processor, so passing the call on does not
  // reach it; it is looked up in the list below.
  mNext->TryToCancelRequest(requestID);
  std::list<ParkedRequest> cancelled;
  {
    Lock lock(mMutex, "AuthorizationProcessor::TryToCancelRequest", kLockTimeoutMs);
    const auto found = std::find_if(mParked.begin(), mParked.end(), [&](const ParkedRequest& entry) {
      return entry.mSending.mRequest.mRequestID == requestID;
    });
    if (found != mParked.end()) cancelled.splice(cancelled.end(), mParked, found);
  }
  if (cancelled.empty() || !cancelled.front().mSending.mOnDone) return;
  // The status is changed on a copy, since the stored response is shared. It is not null, because
  // OnRequestCompleted parks no request without a response.
  auto response = std::make_shared<Response>(*cancelled.front().mResponse);
  response->SetStatus(kStatusCancelled);
  const Sending sending = cancelled.front().mSending;
  auto complete = [sending, response] { Deliver(sending, response); };
  // If the callback cannot be dispatched it runs right here, so the completion is not lost.
  if (!mNext->DispatchCallback(complete, 0)) complete();
}

// Without a reset function later 401s are delivered at once and no longer parked. The callbacks
// capture copies and not this object, so they can run after it is gone.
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
    const Sending sending = entry.mSending;
    auto complete = [sending, response = entry.mResponse] { Deliver(sending, response); };
    if (!mNext->DispatchCallback(complete, 0)) complete();
  }
  mNext->ReleaseHeldRequests();
}

void AuthorizationProcessor::CompleteWithResponse(const CompletionFunction& onDone, const Guid& requestID,
                                                  const std::shared_ptr<Response>& response) {
  if (!onDone) return;
  auto complete = [onDone, requestID, response] { onDone(requestID, response); };
  if (!mNext->DispatchCallback(complete, 0)) complete();
}

// The header is copied under the lock and sent outside it. The copy stays with the request, so
// that a 401 can be matched to the header it was sent with.
bool AuthorizationProcessor::SendRequest(const Request& request, const CompletionFunction& onDone) {
  HeaderPair header;
  {
    Lock lock(mMutex, "AuthorizationProcessor::SendRequest", kLockTimeoutMs);
    header = mHeader;
  }
  return SendWith(request, onDone, header, false);
}

bool AuthorizationProcessor::SendWith(const Request& request, const CompletionFunction& onDone,
                                      const HeaderPair& header, bool isReplay) {
  // The completion keeps the request as it came, for a replay with another header.
  Sending sending{request, onDone, header, isReplay, nullptr};
  Request withAuth = request;
  // Streamed data goes through a holder, so the body of a 401 does not reach the caller before a
  // replay. The stored request keeps the original mOnData, and a replay gets a holder of its own.
  if (request.mVerb == Verb::kStreamingGET && request.mOnData) {
    sending.mHeld = HeldResponseBody::Create(request.mOnData, kMaxHeldBodyBytes);
    withAuth.mOnData = sending.mHeld->Function();
  }
  AddAuthHeader(header, withAuth.mSecretHeaders);
  // Capturing self keeps the processor alive until the request completes.
  auto completion = [self = shared_from_this(), sending](const Guid& /*requestID*/,
                                                         const std::shared_ptr<Response>& response) {
    self->OnRequestCompleted(sending, response);
  };
  return mNext->SendRequest(withAuth, completion);
}

void AuthorizationProcessor::Deliver(const Sending& sending, const std::shared_ptr<Response>& response) {
  if (sending.mHeld) sending.mHeld->Release();
  if (sending.mOnDone) sending.mOnDone(sending.mRequest.mRequestID, response);
}

void AuthorizationProcessor::OnRequestCompleted(const Sending& sending, const std::shared_ptr<Response>& response) {
  // A 401 for a replay is final, which limits a request to one repeat. A body that can no longer
  // be withheld also rules out a replay.
  if (!response || response->GetStatus() != kStatusUnauthorized || sending.mIsReplay ||
      (sending.mHeld && !sending.mHeld->IsReplayable())) {
    Deliver(sending, response);
    return;
  }
  ResetFunction reset;
  UTF8String rejected;
  HeaderPair current;
  {
    Lock lock(mMutex, "AuthorizationProcessor::CompletionFunction", kLockTimeoutMs);
    // With no token set or nobody to ask for a new one, waiting would never end, so the 401 is
    // delivered.
    if (mHeader.second.empty() || !mReset) {
      current = HeaderPair();
    } else if (sending.mSentWith == mHeader) {
      // One refresh serves all requests that used the token: if A and B both fail with "t1", A
      // takes the reset function and B finds kRefreshing and is just parked.
      if (mState == kTokenSet) {
        reset = mReset;
        rejected = mHeader.second;
      }
      mState = kRefreshing;
      // Parked before reset is called, because reset may call SetAuthToken at once and that call
      // has to find this request.
      mParked.push_back(ParkedRequest{sending, response});
      current = mHeader;
    } else {
      // The token changed while the request was under way, so it is replayed with the newer one
      // without another refresh.
      current = mHeader;
    }
  }
  if (current.second.empty()) {
    Deliver(sending, response);
    return;
  }
  // An unchanged header means the request was parked above; whoever empties the list completes it.
  if (current == sending.mSentWith) {
    if (reset) reset(rejected);
    return;
  }
  if (!SendWith(sending.mRequest, sending.mOnDone, current, true)) Deliver(sending, response);
}

}  // namespace zorvnet::http
