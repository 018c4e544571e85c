#include "zorvnet/ThrottlingProcessor.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zorvnet::http {

ThrottlingProcessor::ThrottlingProcessor(Kind kind, int limit, const std::shared_ptr<RequestProcessor>& next)
    : ForwardingProcessor(next), mKind(kind), mLimit(limit) {}

std::size_t ThrottlingProcessor::GetRunningCount() const {
  std::lock_guard lock(mMutex);
  return mRunning;
}

std::size_t ThrottlingProcessor::GetWaitingCount() const {
  std::lock_guard lock(mMutex);
  return mWaiting.size();
}

bool ThrottlingProcessor::Admit(Kind kind, const Guid& requestID, const CompletionFunction& onDone, Sender send) {
  if (kind != mKind || mLimit <= 0) return send(onDone);
  {
    std::lock_guard lock(mMutex);
    if (mShutDown) return false;
    if (mRunning >= static_cast<std::size_t>(mLimit)) {
      mWaiting.push_back(Waiting{requestID, onDone, std::move(send)});
      return true;
    }
    ++mRunning;
  }
  if (SendCounted(onDone, send)) return true;
  StartWaiting();
  return false;
}

bool ThrottlingProcessor::SendCounted(const CompletionFunction& onDone, const Sender& send) {
  CompletionFunction counted = [self = shared_from_this(), onDone](const Guid& id,
                                                                   const std::shared_ptr<Response>& response) {
    self->OnCompleted();
    if (onDone) onDone(id, response);
  };
  if (send(counted)) return true;
  std::lock_guard lock(mMutex);
  --mRunning;
  return false;
}

void ThrottlingProcessor::OnCompleted() {
  {
    std::lock_guard lock(mMutex);
    --mRunning;
  }
  StartWaiting();
}

void ThrottlingProcessor::StartWaiting() {
  while (true) {
    Waiting next;
    {
      std::lock_guard lock(mMutex);
      if (mWaiting.empty() || mRunning >= static_cast<std::size_t>(mLimit)) return;
      next = std::move(mWaiting.front());
      mWaiting.pop_front();
      ++mRunning;
    }
    if (!SendCounted(next.mOnDone, next.mSend)) {
      CompleteLater(next.mOnDone, next.mRequestID, kStatusNotStarted);
    }
  }
}

void ThrottlingProcessor::TryToCancelRequest(const Guid& requestID) {
  std::optional<Waiting> cancelled;
  {
    std::lock_guard lock(mMutex);
    const auto it = std::find_if(mWaiting.begin(), mWaiting.end(),
                                 [&](const Waiting& waiting) { return waiting.mRequestID == requestID; });
    if (it != mWaiting.end()) {
      cancelled = std::move(*it);
      mWaiting.erase(it);
    }
  }
  if (cancelled) CompleteLater(cancelled->mOnDone, requestID, kStatusCancelled);
  mNext->TryToCancelRequest(requestID);
}

void ThrottlingProcessor::Shutdown() {
  std::deque<Waiting> waiting;
  {
    std::lock_guard lock(mMutex);
    mShutDown = true;
    waiting.swap(mWaiting);
  }
  for (const auto& request : waiting) CompleteLater(request.mOnDone, request.mRequestID, kStatusCancelled);
  mNext->Shutdown();
}

bool ThrottlingProcessor::GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                              const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kRead, requestID, onDone, BindGET(requestID, url, headers, config));
}

bool ThrottlingProcessor::StreamingGET(const Guid& requestID, const DataFunction& onData,
                                       const CompletionFunction& onDone, const ImmutableString& url,
                                       const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kRead, requestID, onDone, BindStreamingGET(requestID, onData, url, headers, config));
}

bool ThrottlingProcessor::HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                               const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kRead, requestID, onDone, BindHEAD(requestID, url, headers, config));
}

bool ThrottlingProcessor::PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                              const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kWrite, requestID, onDone, BindPUT(requestID, url, body, headers, config));
}

bool ThrottlingProcessor::PUTForm(const Guid& requestID, const CompletionFunction& onDone,
                                  const ImmutableString& url, const FormFields& fields, const HTTPHeaders& headers,
                                  const Configuration& config) {
  return Admit(Kind::kWrite, requestID, onDone, BindPUTForm(requestID, url, fields, headers, config));
}

bool ThrottlingProcessor::POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                               const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kWrite, requestID, onDone, BindPOST(requestID, url, body, headers, config));
}

bool ThrottlingProcessor::POSTForm(const Guid& requestID, const CompletionFunction& onDone,
                                   const ImmutableString& url, const FormFields& fields, const HTTPHeaders& headers,
                                   const Configuration& config) {
  return Admit(Kind::kWrite, requestID, onDone, BindPOSTForm(requestID, url, fields, headers, config));
}

bool ThrottlingProcessor::PATCH(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kWrite, requestID, onDone, BindPATCH(requestID, url, body, headers, config));
}

bool ThrottlingProcessor::DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                              const HTTPHeaders& headers, const Configuration& config) {
  return Admit(Kind::kWrite, requestID, onDone, BindDEL(requestID, url, headers, config));
}

}  // namespace zorvnet::http
