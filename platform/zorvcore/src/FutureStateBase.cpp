/*
 * Holds the part of a future's shared state that does not depend on the value type: readiness,
 * error, cancellation and continuations, guarded by one mutex. SetException and Cancel settle the
 * state through Finish, which wakes blocked waiters and then dispatches the stored continuations
 * outside the lock. Once settled, the state refuses further attempts, and a continuation added
 * later is dispatched at once.
 */
#include <zorvcore/Future.h>

#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>

namespace zorvcore::async {

std::exception_ptr MakeCancelledError() {
  return std::make_exception_ptr(zorv_exception("Future Is Cancelled", kResultFutureCancelled));
}
std::exception_ptr MakeNotReadyError() {
  return std::make_exception_ptr(zorv_exception("Future: Not Ready", kResultFutureNotReady));
}
std::exception_ptr MakeBrokenPromiseError() {
  return std::make_exception_ptr(zorv_exception("Future: Broken Promise", kResultBrokenPromise));
}

namespace detail {
namespace {
// Without an executor the continuation runs right here, on the thread that settled the future or
// added the continuation. Callers must not hold the state's mutex, since the continuation may
// query the same state.
void Dispatch(const AsyncExecutorRef& executor, threads::Task continuation) {
  if (executor) {
    executor->CallAsync(std::move(continuation));  // a refused continuation is destroyed unrun
  } else {
    threads::RunTask(continuation);
  }
}
}  // namespace

FutureStateBase::FutureStateBase(AsyncExecutorRef executor) : mExecutor(std::move(executor)) {}

FutureStateBase::~FutureStateBase() = default;

bool FutureStateBase::IsReady() const {
  std::lock_guard lock(mMutex);
  return mReady;
}

// Also true after Cancel, which stores an error of its own.
bool FutureStateBase::HasException() const {
  std::lock_guard lock(mMutex);
  return mReady && mException;
}

bool FutureStateBase::IsCancelled() const {
  std::lock_guard lock(mMutex);
  return mCancelled;
}

std::exception_ptr FutureStateBase::GetException() const {
  std::lock_guard lock(mMutex);
  return mException;
}

void FutureStateBase::Wait() const {
  std::unique_lock lock(mMutex);
  mSettled.wait(lock, [&] { return mReady; });
}

bool FutureStateBase::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mMutex);
  return mSettled.wait_until(lock, deadline, [&] { return mReady; });
}

void FutureStateBase::AddContinuation(AsyncExecutorRef executor, threads::Task continuation) {
  {
    std::lock_guard lock(mMutex);
    // Checked under the mutex that Finish needs to take the list, so a continuation is either
    // stored before the settling or sees mReady; it cannot fall between the two.
    if (!mReady) {
      mContinuations.emplace_back(std::move(executor), std::move(continuation));
      return;
    }
  }
  Dispatch(executor, std::move(continuation));
}

bool FutureStateBase::SetException(std::exception_ptr exception) {
  std::unique_lock lock(mMutex);
  if (mReady) return false;
  mException = std::move(exception);
  Finish(lock);
  return true;
}

bool FutureStateBase::Cancel() {
  std::unique_lock lock(mMutex);
  if (mReady) return false;
  mCancelled = true;
  mException = MakeCancelledError();
  Finish(lock);
  return true;
}

void FutureStateBase::CheckHasValue() const {
  std::exception_ptr failure;
  {
    std::lock_guard lock(mMutex);
    failure = mReady ? mException : MakeNotReadyError();
  }
  if (failure) std::rethrow_exception(failure);
}

// Expects the lock held and returns with it released. After the unlock it touches just the local
// list, so continuations can use the state freely.
void FutureStateBase::Finish(std::unique_lock<std::mutex>& lock) {
  mReady = true;
  auto continuations = std::move(mContinuations);
  mContinuations.clear();
  mSettled.notify_all();
  lock.unlock();
  for (auto& [executor, continuation] : continuations) Dispatch(executor, std::move(continuation));
}

bool WaitUntil(const FutureStateBase& state, std::chrono::steady_clock::time_point deadline,
               bool pumpMainThread) {
  // Off the main thread, or without pumping, a plain blocking wait will do. On the main thread the
  // result may depend on tasks queued there, and blocking would keep them from running.
  if (!pumpMainThread || !threads::CurrentThreadIsMainThread()) return state.WaitUntil(deadline);
  constexpr auto kPumpInterval = std::chrono::milliseconds(5);
  while (true) {
    threads::PumpMainThread();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return state.IsReady();
    // Waits in slices of at most 5 ms between pumps; with 12 ms left and quick pumps the slices
    // are about 5, 5 and 2 ms.
    if (state.WaitUntil(std::min(deadline, now + kPumpInterval))) return true;
  }
}

}  // namespace detail
}  // namespace zorvcore::async
