/*
 * Merges repeated requests into single delayed runs of one callback on an executor. A request made
 * while idle posts a task; one made while a run is pending joins it or brings it forward, and one
 * made during a run is remembered and posted after the callback returns. One mutex guards the
 * state, and it is released before the executor or the callback is called.
 */
#include <zorvcore/QueueOnlyOnce.h>

#include <algorithm>

#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {

std::shared_ptr<QueueOnlyOnce> QueueOnlyOnce::Create(std::function<void()> callback, AsyncExecutorRef executor,
                                                     std::chrono::milliseconds delay, std::chrono::milliseconds immediateDelay) {
  if (!callback || !executor) return nullptr;
  return std::make_shared<QueueOnlyOnce>(std::move(callback), std::move(executor), delay, immediateDelay);
}

QueueOnlyOnce::QueueOnlyOnce(std::function<void()> callback, AsyncExecutorRef executor, std::chrono::milliseconds delay,
                             std::chrono::milliseconds immediateDelay)
    : mCallback(std::move(callback)),
      mExecutor(std::move(executor)),
      mDelay(delay),
      mImmediateDelay(immediateDelay) {}

bool QueueOnlyOnce::Request() { return RequestWithin(mDelay); }

bool QueueOnlyOnce::RequestImmediately() { return RequestWithin(mImmediateDelay); }

bool QueueOnlyOnce::RequestWithin(std::chrono::milliseconds delay) {
  std::uint64_t generation;
  {
    std::lock_guard lock(mMutex);
    switch (mState) {
      case State::kRunning:
        // Requests during a run keep the shortest delay: 50 ms, then 10 ms, leaves 10. It counts
        // from the end of the run.
        mRunAgainDelay = mRunAgain ? std::min(mRunAgainDelay, delay) : delay;
        mRunAgain = true;
        return true;
      case State::kPending:
        // At an unscaled clock, with a run due in 100 ms, a request for 200 ms merges, while one
        // for 20 ms posts a second task under a new generation. The older task still fires, but
        // Run drops it by its generation.
        if (mPendingDue <= Clock::now() + ScaleMilliseconds(delay)) return true;  // merged
        break;  // brought forward
      case State::kIdle:
        break;
    }
    generation = MarkPending(delay);
  }
  return Post(generation, delay);
}

std::uint64_t QueueOnlyOnce::MarkPending(std::chrono::milliseconds delay) {
  mState = State::kPending;
  mPendingDue = Clock::now() + ScaleMilliseconds(delay);
  return ++mGeneration;
}

bool QueueOnlyOnce::Post(std::uint64_t generation, std::chrono::milliseconds delay) {
  std::weak_ptr<QueueOnlyOnce> weakSelf = weak_from_this();
  const bool queued = mExecutor->CallAsync(
      [weakSelf, generation] {
        if (auto self = weakSelf.lock()) self->Run(generation);
      },
      delay);
  if (!queued) {
    std::lock_guard lock(mMutex);
    // Returning to idle lets the next request post again; a newer generation's pending state is
    // left alone.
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
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mMutex);
    mState = State::kIdle;
    if (!mRunAgain) return;
    mRunAgain = false;
    delay = mRunAgainDelay;
    generation = MarkPending(delay);
  }
  Post(generation, delay);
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
