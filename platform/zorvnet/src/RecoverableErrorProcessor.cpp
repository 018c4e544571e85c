#include "zorvnet/RecoverableErrorProcessor.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "CallbackDispatcher.h"

namespace zorvnet::http {

struct RecoverableErrorProcessor::Attempt {
  Guid mRequestID;
  ImmutableString mURL;
  CompletionFunction mOnDone;
  Sender mSend;
  // Set by a streaming GET once data went to the caller: such a request is not sent again.
  std::shared_ptr<std::atomic<bool>> mDataDelivered;
  // Touched only on the request's completion path, which runs once at a time.
  std::uint32_t mRetries = 0;
  std::shared_ptr<Response> mLastResponse;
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

bool RecoverableErrorProcessor::IsRecoverableError(const ImmutableString& /*url*/,
                                                   const std::shared_ptr<Response>& response) {
  if (!response) return false;
  if (Response::IsNetworkConnectivityError(response)) return true;
  return std::find(mRecoverableCodes.begin(), mRecoverableCodes.end(), response->GetStatus()) !=
         mRecoverableCodes.end();
}

bool RecoverableErrorProcessor::Begin(const Guid& requestID, const ImmutableString& url,
                                      const CompletionFunction& onDone,
                                      Sender send, std::shared_ptr<std::atomic<bool>> dataDelivered) {
  auto attempt = std::make_shared<Attempt>();
  attempt->mRequestID = requestID;
  attempt->mURL = url;
  attempt->mOnDone = onDone;
  attempt->mSend = std::move(send);
  attempt->mDataDelivered = std::move(dataDelivered);
  return Send(attempt);
}

bool RecoverableErrorProcessor::Send(const std::shared_ptr<Attempt>& attempt) {
  return attempt->mSend([self = shared_from_this(), attempt](const Guid&, const std::shared_ptr<Response>& response) {
    self->OnCompleted(attempt, response);
  });
}

void RecoverableErrorProcessor::OnCompleted(const std::shared_ptr<Attempt>& attempt,
                                            const std::shared_ptr<Response>& response) {
  std::chrono::milliseconds delay{};
  bool mayRetry = false;
  {
    std::lock_guard lock(mMutex);
    mayRetry = mShouldRecover && !mShutDown && attempt->mRetries < mMaxRetries;
    delay = mFirstRetryDelay * (std::int64_t{1} << std::min<std::uint32_t>(attempt->mRetries, 30));
  }
  const bool dataDelivered = attempt->mDataDelivered && attempt->mDataDelivered->load();
  if (!mayRetry || dataDelivered || !response || response->GetStatus() == kStatusCancelled ||
      !IsRecoverableError(attempt->mURL, response)) {
    Deliver(attempt, response);
    return;
  }
  {
    std::lock_guard lock(mMutex);
    if (!mShutDown) {
      ++attempt->mRetries;
      attempt->mLastResponse = response;
      mWaiting.emplace(attempt->mRequestID, attempt);
      mayRetry = true;
    } else {
      mayRetry = false;
    }
  }
  if (!mayRetry) {
    Deliver(attempt, response);
    return;
  }
  if (mNotify) mNotify(true);
  auto retry = [self = shared_from_this(), attempt] { self->Retry(attempt); };
  if (!CallbackDispatcher::Shared()->PostAfter(delay, retry)) retry();
}

void RecoverableErrorProcessor::Retry(const std::shared_ptr<Attempt>& attempt) {
  {
    std::lock_guard lock(mMutex);
    auto [first, last] = mWaiting.equal_range(attempt->mRequestID);
    const auto it = std::find_if(first, last, [&](const auto& entry) { return entry.second == attempt; });
    // Gone when it was cancelled or shut down meanwhile: it has been completed then.
    if (it == last) return;
    mWaiting.erase(it);
  }
  if (!Send(attempt)) Deliver(attempt, attempt->mLastResponse);
}

void RecoverableErrorProcessor::Deliver(const std::shared_ptr<Attempt>& attempt,
                                        const std::shared_ptr<Response>& response) {
  if (attempt->mRetries > 0 && mNotify) mNotify(false);
  if (attempt->mOnDone) attempt->mOnDone(attempt->mRequestID, response);
}

void RecoverableErrorProcessor::TryToCancelRequest(const Guid& requestID) {
  std::vector<std::shared_ptr<Attempt>> cancelled;
  {
    std::lock_guard lock(mMutex);
    auto [first, last] = mWaiting.equal_range(requestID);
    for (auto it = first; it != last; ++it) cancelled.push_back(it->second);
    mWaiting.erase(first, last);
  }
  for (const auto& attempt : cancelled) {
    auto complete = [self = shared_from_this(), attempt] {
      self->Deliver(attempt, std::make_shared<Response>(kStatusCancelled));
    };
    if (!mNext->DispatchCallback(complete, 0)) complete();
  }
  mNext->TryToCancelRequest(requestID);
}

void RecoverableErrorProcessor::Shutdown() {
  std::multimap<Guid, std::shared_ptr<Attempt>> waiting;
  {
    std::lock_guard lock(mMutex);
    mShutDown = true;
    waiting.swap(mWaiting);
  }
  // Completed here: the chain behind is about to stop dispatching.
  for (const auto& [requestID, attempt] : waiting) Deliver(attempt, std::make_shared<Response>(kStatusCancelled));
  mNext->Shutdown();
}

bool RecoverableErrorProcessor::GET(const Guid& requestID, const CompletionFunction& onDone,
                                    const ImmutableString& url, const HTTPHeaders& headers,
                                    const Configuration& config) {
  return Begin(requestID, url, onDone, BindGET(requestID, url, headers, config));
}

bool RecoverableErrorProcessor::StreamingGET(const Guid& requestID, const DataFunction& onData,
                                             const CompletionFunction& onDone, const ImmutableString& url,
                                             const HTTPHeaders& headers, const Configuration& config) {
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  DataFunction noted = [onData, delivered](const Guid& id, const std::uint8_t* bytes, std::uint64_t count,
                                           std::uint64_t soFar, const Progress& progress,
                                           const ResponseHeaders& responseHeaders) {
    delivered->store(true);
    if (onData) onData(id, bytes, count, soFar, progress, responseHeaders);
  };
  return Begin(requestID, url, onDone, BindStreamingGET(requestID, noted, url, headers, config), delivered);
}

bool RecoverableErrorProcessor::HEAD(const Guid& requestID, const CompletionFunction& onDone,
                                     const ImmutableString& url, const HTTPHeaders& headers,
                                     const Configuration& config) {
  return Begin(requestID, url, onDone, BindHEAD(requestID, url, headers, config));
}

bool RecoverableErrorProcessor::PUT(const Guid& requestID, const CompletionFunction& onDone,
                                    const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                                    const Configuration& config) {
  return Begin(requestID, url, onDone, BindPUT(requestID, url, body, headers, config));
}

bool RecoverableErrorProcessor::PUTForm(const Guid& requestID, const CompletionFunction& onDone,
                                        const ImmutableString& url, const FormFields& fields,
                                        const HTTPHeaders& headers, const Configuration& config) {
  return Begin(requestID, url, onDone, BindPUTForm(requestID, url, fields, headers, config));
}

bool RecoverableErrorProcessor::POST(const Guid& requestID, const CompletionFunction& onDone,
                                     const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                                     const Configuration& config) {
  return Begin(requestID, url, onDone, BindPOST(requestID, url, body, headers, config));
}

bool RecoverableErrorProcessor::POSTForm(const Guid& requestID, const CompletionFunction& onDone,
                                         const ImmutableString& url, const FormFields& fields,
                                         const HTTPHeaders& headers, const Configuration& config) {
  return Begin(requestID, url, onDone, BindPOSTForm(requestID, url, fields, headers, config));
}

bool RecoverableErrorProcessor::DEL(const Guid& requestID, const CompletionFunction& onDone,
                                    const ImmutableString& url, const HTTPHeaders& headers,
                                    const Configuration& config) {
  return Begin(requestID, url, onDone, BindDEL(requestID, url, headers, config));
}

}  // namespace zorvnet::http
