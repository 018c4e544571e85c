#include <zorvcore/QueueOnlyOnce.h>

#include <algorithm>

#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {

std::shared_ptr<QueueOnlyOnce> QueueOnlyOnce::Create(std::function<void()> callback, AsyncExecutorRef executor,
                                                     std::uint32_t delayMs, std::uint32_t immediateDelayMs) {
  if (!callback || !executor) return nullptr;
  return std::make_shared<QueueOnlyOnce>(std::move(callback), std::move(executor), delayMs, immediateDelayMs);
}

QueueOnlyOnce::QueueOnlyOnce(std::function<void()> callback, AsyncExecutorRef executor, std::uint32_t delayMs,
                             std::uint32_t immediateDelayMs)
    : mCallback(std::move(callback)),
      mExecutor(std::move(executor)),
      mDelayMs(delayMs),
      mImmediateDelayMs(immediateDelayMs) {}

bool QueueOnlyOnce::Request() { return RequestWithin(mDelayMs); }

bool QueueOnlyOnce::RequestImmediately() { return RequestWithin(mImmediateDelayMs); }

bool QueueOnlyOnce::RequestWithin(std::uint32_t delayMs) {
  std::uint64_t generation;
  {
    std::lock_guard lock(mMutex);
    switch (mState) {
      case State::kRunning:
        mRunAgainDelayMs = mRunAgain ? std::min(mRunAgainDelayMs, delayMs) : delayMs;
        mRunAgain = true;
        return true;
      case State::kPending:
        if (mPendingDue <= Clock::now() + ScaleMilliseconds(delayMs)) return true;  // merged
        break;  // brought forward
      case State::kIdle:
        break;
    }
    generation = MarkPending(delayMs);
  }
  return Post(generation, delayMs);
}

std::uint64_t QueueOnlyOnce::MarkPending(std::uint32_t delayMs) {
  mState = State::kPending;
  mPendingDue = Clock::now() + ScaleMilliseconds(delayMs);
  return ++mGeneration;
}

bool QueueOnlyOnce::Post(std::uint64_t generation, std::uint32_t delayMs) {
  std::weak_ptr<QueueOnlyOnce> weakSelf = weak_from_this();
  const bool queued = mExecutor->CallAsync(
      [weakSelf, generation] {
        if (auto self = weakSelf.lock()) self->Run(generation);
      },
      delayMs);
  if (!queued) {
    std::lock_guard lock(mMutex);
    if (mGeneration == generation && mState == State::kPending) mState = State::kIdle;
  }
  return queued;
}

void QueueOnlyOnce::Run(std::uint64_t generation) {
  {
    std::lock_guard lock(mMutex);
    if (mState != State::kPending || mGeneration != generation) return;
    mState = State::kRunning;
  }
  RunTask(mCallback);
  std::uint32_t delayMs;
  {
    std::lock_guard lock(mMutex);
    mState = State::kIdle;
    if (!mRunAgain) return;
    mRunAgain = false;
    delayMs = mRunAgainDelayMs;
    generation = MarkPending(delayMs);
  }
  Post(generation, delayMs);
}

bool QueueOnlyOnce::IsPending() const {
  std::lock_guard lock(mMutex);
  return mState == State::kPending;
}

bool QueueOnlyOnce::IsIdle() const {
  std::lock_guard lock(mMutex);
  return mState == State::kIdle;
}

bool QueueOnlyOnce::IsRunning() const {
  std::lock_guard lock(mMutex);
  return mState == State::kRunning;
}

}  // namespace zorvcore::threads
