/*
 * Resends requests that ended in a recoverable error, waiting longer before each new try.
 * SendRequest registers an Attempt and Send passes it to the next stage; OnCompleted then either
 * delivers the response or parks the attempt until Retry sends it again. The mutex guards the
 * settings, the table of attempts and their waiting and cancelled flags, and is released before
 * callbacks or the next stage are called. Cancel and shutdown complete parked attempts here,
 * because the stage behind does not hold them while they wait.
 */
#include "zorvnet/RecoverableErrorProcessor.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "CallbackExecutor.h"

namespace zorvnet::http {

// State of one request across its tries. It stays in mAttempts until Forget removes it, and the
// callbacks of a running try or a pending retry share ownership, so it outlives its table entry
// where needed.
struct RecoverableErrorProcessor::Attempt {
  Request mRequest;
  CompletionFunction mOnDone;
  // Set by a streaming GET once data went to the caller: such a request is not sent again.
  std::shared_ptr<std::atomic<bool>> mDataDelivered;
  // Touched only on the request's completion path, which runs once at a time.
  std::uint32_t mRetries = 0;
  // Kept while parked, so that the caller still gets a real response if the next try cannot be
  // sent.
  std::shared_ptr<Response> mLastResponse;
  // Under the stage's mutex: waiting for the next try, and whether a cancel came.
  bool mWaiting = false;
  bool mCancelled = false;
};

std::shared_ptr<RecoverableErrorProcessor> RecoverableErrorProcessor::Create(
    const NotificationFunction& notify, const std::shared_ptr<RequestProcessor>& next,
    const std::vector<StatusCode>& recoverableCodes) {
  return std::shared_ptr<RecoverableErrorProcessor>(new RecoverableErrorProcessor(notify, next, recoverableCodes));
}

RecoverableErrorProcessor::RecoverableErrorProcessor(const NotificationFunction& notify,
                                                     const std::shared_ptr<RequestProcessor>& next,
                                                     const std::vector<StatusCode>& recoverableCodes)
    : ForwardingProcessor(next), mNotify(notify), mRecoverableCodes(recoverableCodes) {}

void RecoverableErrorProcessor::SetShouldRecoverErrors(bool shouldRecover) {
  std::lock_guard lock(mMutex);
  mShouldRecover = shouldRecover;
}

void RecoverableErrorProcessor::SetRetryPolicy(std::uint32_t maxRetries, std::chrono::milliseconds firstDelay) {
  std::lock_guard lock(mMutex);
  mMaxRetries = maxRetries;
  mFirstRetryDelay = firstDelay;
}

std::uint32_t RecoverableErrorProcessor::GetMaxRetries() const {
  std::lock_guard lock(mMutex);
  return mMaxRetries;
}

std::chrono::milliseconds RecoverableErrorProcessor::GetFirstRetryDelay() const {
  std::lock_guard lock(mMutex);
  return mFirstRetryDelay;
}

// Null is not recoverable. A connectivity error is, whether or not its status is in the list;
// other responses count only by their status. The URL plays no part.
bool RecoverableErrorProcessor::IsRecoverableError(const ImmutableString& /*url*/,
                                                   const std::shared_ptr<Response>& response) {
  if (!response) return false;
  if (Response::IsNetworkConnectivityError(response)) return true;
  return std::find(mRecoverableCodes.begin(), mRecoverableCodes.end(), response->GetStatus()) !=
         mRecoverableCodes.end();
}

bool RecoverableErrorProcessor::SendRequest(const Request& request, const CompletionFunction& onDone) {
  // PATCH gets no Attempt and is therefore not resent. A cancel still reaches it, because
  // TryToCancelRequest forwards the ID even when it finds no attempt.
  if (request.mVerb == Verb::kPATCH) return mNext->SendRequest(request, onDone);
  auto attempt = std::make_shared<Attempt>();
  attempt->mRequest = request;
  attempt->mOnDone = onDone;
  if (request.mVerb == Verb::kStreamingGET) {
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    attempt->mRequest.mOnData = [onData = request.mOnData, delivered](
                                    const Guid& id, const std::uint8_t* bytes, std::uint64_t count,
                                    std::uint64_t soFar, const Progress& progress,
                                    const ResponseHeaders& responseHeaders) {
      delivered->store(true);
      if (onData) onData(id, bytes, count, soFar, progress, responseHeaders);
    };
    attempt->mDataDelivered = std::move(delivered);
  }
  {
    std::lock_guard lock(mMutex);
    // Registered before sending, since a completion or a cancel may come from another thread
    // before Send returns and has to find the entry.
    mAttempts.emplace(request.mRequestID, attempt);
  }
  if (Send(attempt)) return true;
  // A refused first send is reported by the return value alone; onDone is not called.
  Forget(attempt);
  return false;
}

bool RecoverableErrorProcessor::Send(const std::shared_ptr<Attempt>& attempt) {
  const bool sent = mNext->SendRequest(attempt->mRequest, [self = shared_from_this(), attempt](
                                                              const Guid&, const std::shared_ptr<Response>& response) {
    self->OnCompleted(attempt, response);
  });
  bool cancelled = false;
  {
    std::lock_guard lock(mMutex);
    cancelled = attempt->mCancelled;
  }
  // A cancel that came while the request was on its way to the stage behind may have missed it there.
  if (sent && cancelled) mNext->TryToCancelRequest(attempt->mRequest.mRequestID);
  return sent;
}

void RecoverableErrorProcessor::OnCompleted(const std::shared_ptr<Attempt>& attempt,
                                            const std::shared_ptr<Response>& response) {
  std::chrono::milliseconds delay{};
  bool mayRetry = false;
  {
    std::lock_guard lock(mMutex);
    mayRetry = mShouldRecover && !mShutDown && attempt->mRetries < mMaxRetries;
    // The delay doubles with each retry: a first delay of 500 ms gives 500, 1000 and 2000 ms for
    // mRetries 0, 1 and 2. Capping the exponent at 30 keeps the shift within the 64-bit integer
    // however many retries are allowed.
    delay = mFirstRetryDelay * (std::int64_t{1} << std::min<std::uint32_t>(attempt->mRetries, 30));
  }
  const bool dataDelivered = attempt->mDataDelivered && attempt->mDataDelivered->load();
  // A cancelled response is passed on even if the caller listed that status as recoverable. Once
  // streamed data was delivered, another try would hand the caller the same bytes again from the
  // start.
  if (!mayRetry || dataDelivered || !response || response->GetStatus() == kStatusCancelled ||
      !IsRecoverableError(attempt->mRequest.mURL, response)) {
    Deliver(attempt, response);
    return;
  }
  // The choice is made under the lock and carried out after it, because Deliver locks the mutex
  // again in Forget and then runs the caller's callback.
  enum class Next { kWait, kDeliver, kCancelled } next = Next::kWait;
  {
    // A cancel that came since the check above finds the request here, under the same lock as the parking.
    std::lock_guard lock(mMutex);
    if (attempt->mCancelled) {
      next = Next::kCancelled;
    } else if (mShutDown) {
      next = Next::kDeliver;
    } else {
      ++attempt->mRetries;
      attempt->mLastResponse = response;
      // Must be set before the retry is scheduled: Retry gives up when it finds the flag off, and
      // the request would then stay uncompleted.
      attempt->mWaiting = true;
    }
  }
  if (next == Next::kCancelled) {
    Deliver(attempt, std::make_shared<Response>(kStatusCancelled));
    return;
  }
  if (next == Next::kDeliver) {
    Deliver(attempt, response);
    return;
  }
  // Sent for each scheduled retry, while Deliver sends false once at the end: a request that
  // needed two retries notifies true, true, false.
  if (mNotify) mNotify(true);
  auto retry = [self = shared_from_this(), attempt] { self->Retry(attempt); };
  // If the executor does not take the call, the retry runs at once on this thread without the
  // delay, so the parked request is not left hanging.
  if (!GetCallbackExecutor()->CallAsync(retry, delay)) retry();
}

void RecoverableErrorProcessor::Retry(const std::shared_ptr<Attempt>& attempt) {
  {
    std::lock_guard lock(mMutex);
    // No longer waiting when it was cancelled or shut down meanwhile: it has been completed then.
    if (!attempt->mWaiting) return;
    // Whoever clears this flag under the lock, be it Retry, TryToCancelRequest or Shutdown, takes
    // over the attempt, so a parked request is not both resent and completed.
    attempt->mWaiting = false;
  }
  // SendRequest returned true long ago, so a refusal now has to go through onDone, with the
  // response that caused this retry.
  if (!Send(attempt)) Deliver(attempt, attempt->mLastResponse);
}

void RecoverableErrorProcessor::Forget(const std::shared_ptr<Attempt>& attempt) {
  std::lock_guard lock(mMutex);
  auto [first, last] = mAttempts.equal_range(attempt->mRequest.mRequestID);
  // Several attempts may share a request ID, so the entry is matched by pointer.
  const auto found = std::find_if(first, last, [&](const auto& entry) { return entry.second == attempt; });
  if (found != last) mAttempts.erase(found);
}

void RecoverableErrorProcessor::Deliver(const std::shared_ptr<Attempt>& attempt,
                                        const std::shared_ptr<Response>& response) {
  Forget(attempt);
  if (attempt->mRetries > 0 && mNotify) mNotify(false);
  if (attempt->mOnDone) attempt->mOnDone(attempt->mRequest.mRequestID, response);
}

void RecoverableErrorProcessor::TryToCancelRequest(const Guid& requestID) {
  std::vector<std::shared_ptr<Attempt>> waiting;
  {
    std::lock_guard lock(mMutex);
    auto [first, last] = mAttempts.equal_range(requestID);
    for (auto it = first; it != last; ++it) {
      Attempt& attempt = *it->second;
      // Set on attempts in flight too: OnCompleted then does not park them, and Send repeats the
      // cancel to the next stage.
      attempt.mCancelled = true;
      if (attempt.mWaiting) {
        attempt.mWaiting = false;
        waiting.push_back(it->second);
      }
    }
  }
  for (const auto& attempt : waiting) {
    auto complete = [self = shared_from_this(), attempt] {
      self->Deliver(attempt, std::make_shared<Response>(kStatusCancelled));
    };
    // Completed through the next stage's dispatcher where possible, and on the cancelling thread
    // if that refuses.
    if (!mNext->DispatchCallback(complete, 0)) complete();
  }
  mNext->TryToCancelRequest(requestID);
}

void RecoverableErrorProcessor::Shutdown() {
  std::vector<std::shared_ptr<Attempt>> waiting;
  {
    std::lock_guard lock(mMutex);
    // Set under the same lock as the collection below, so no attempt can be parked after it.
    // Attempts in flight are left to the next stage's shutdown.
    mShutDown = true;
    for (const auto& [requestID, attempt] : mAttempts) {
      if (!attempt->mWaiting) continue;
      attempt->mWaiting = false;
      // Collected first and delivered later, since Deliver erases from the map being iterated and
      // takes the same mutex.
      waiting.push_back(attempt);
    }
  }
  // Completed here: the chain behind is about to stop dispatching.
  for (const auto& attempt : waiting) Deliver(attempt, std::make_shared<Response>(kStatusCancelled));
  mNext->Shutdown();
}

}  // namespace zorvnet::http
