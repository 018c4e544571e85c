/*
 * Limits how many requests of one kind, reads or writes, run at once in the stages behind, and
 * queues the rest in order of arrival. SendCounted wraps the completion callback so that each
 * finished request frees its slot and StartWaiting fills it from the queue. The mutex guards the
 * running count, the queue and the shutdown flag, and is not held while the next stage is called.
 */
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

bool ThrottlingProcessor::SendRequest(const Request& request, const CompletionFunction& onDone) {
  const Kind kind = request.IsRead() ? Kind::kRead : Kind::kWrite;
  // A limit of zero or less switches throttling off; past this line the cast of mLimit to an
  // unsigned type is therefore sound.
  if (kind != mKind || mLimit <= 0) return mNext->SendRequest(request, onDone);
  {
    std::lock_guard lock(mMutex);
    if (mShutDown) return false;
    if (mRunning >= static_cast<std::size_t>(mLimit)) {
      mWaiting.push_back(Waiting{request, onDone});
      // True means accepted, not sent: a later refusal can only reach the caller through onDone,
      // as kStatusNotStarted.
      return true;
    }
    // The slot is taken before sending, so that concurrent callers cannot exceed the limit
    // together. SendCounted gives it back on refusal.
    ++mRunning;
  }
  if (SendCounted(request, onDone)) return true;
  // Requests may have queued while this one held the slot; with nothing else running, no
  // completion would come to start them.
  StartWaiting();
  return false;
}

bool ThrottlingProcessor::SendCounted(const Request& request, const CompletionFunction& onDone) {
  CompletionFunction counted = [self = shared_from_this(), onDone](const Guid& id,
                                                                   const std::shared_ptr<Response>& response) {
    // Frees the slot before the caller's callback, so slow work in onDone does not hold up the
    // queue.
    self->OnCompleted();
    if (onDone) onDone(id, response);
  };
  if (mNext->SendRequest(request, counted)) return true;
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
    if (!SendCounted(next.mRequest, next.mOnDone)) {
      CompleteLater(next.mOnDone, next.mRequest.mRequestID, kStatusNotStarted);
    }
  }
}

void ThrottlingProcessor::TryToCancelRequest(const Guid& requestID) {
  std::optional<Waiting> cancelled;
  {
    std::lock_guard lock(mMutex);
    const auto it = std::find_if(mWaiting.begin(), mWaiting.end(),
                                 [&](const Waiting& waiting) { return waiting.mRequest.mRequestID == requestID; });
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
  for (const auto& entry : waiting) CompleteLater(entry.mOnDone, entry.mRequest.mRequestID, kStatusCancelled);
  mNext->Shutdown();
}

}  // namespace zorvnet::http
