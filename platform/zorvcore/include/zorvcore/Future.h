#pragma once
// Futures and promises. A Promise is the producer's side: it settles once, with a value or a failure (an
// exception, usually a zorv_exception carrying a result code). A Future is the consumer's side: it can be
// waited for, read, cancelled, and chained. Every future is bound to an executor; continuations run there
// unless one is named (…WithExecutor). Copies of a Promise or a Future share one state.
//
// Failures the futures make themselves, each a zorv_exception with its own result code:
//   "Future Is Cancelled"     the future was cancelled before it was settled;
//   "Future: Not Ready"       the value was read before the future was settled;
//   "Future: Broken Promise"  the last copy of the promise went away unsettled, or a continuation's executor
//                             refused it.
//
// Contract:
// - Any thread may use any copy. A promise settles at most once (value, failure or the consumer's Cancel); a
//   later attempt returns false and changes nothing.
// - Each continuation (OnSuccess, OnFailure, OnCompletion and their …WithExecutor forms) runs at most once,
//   after the future is settled, as a task of its executor: never inside the call that adds it or settles the
//   future, also when the future is settled already. A continuation
//   whose executor refuses it is destroyed unrun, and the future it returned settles with "Future: Broken
//   Promise".
// - Settling wakes every waiter; waits and reads never run continuations. No lock is held while a
//   continuation, a producer function or a waiter runs, so each may use the same future again.
// - A continuation that throws settles its own future with that failure; it does not reach the executor.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <zorvcore/Errors.h>
#include <zorvcore/Executor.h>

namespace zorvcore::async {

using threads::AsyncExecutorRef;

inline constexpr Result kResultFutureCancelled = MakeResult(0x80040001u);
inline constexpr Result kResultFutureNotReady = MakeResult(0x80040002u);
inline constexpr Result kResultBrokenPromise = MakeResult(0x80040003u);

using threads::GetDefaultExecutor;

std::exception_ptr MakeCancelledError();
std::exception_ptr MakeNotReadyError();
std::exception_ptr MakeBrokenPromiseError();

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

class FutureStateBase {
 public:
  explicit FutureStateBase(AsyncExecutorRef executor);
  virtual ~FutureStateBase();
  FutureStateBase(const FutureStateBase&) = delete;
  FutureStateBase& operator=(const FutureStateBase&) = delete;

  const AsyncExecutorRef& GetExecutor() const { return mExecutor; }
  bool IsReady() const;
  bool HasException() const;
  bool IsCancelled() const;
  std::exception_ptr GetException() const;
  void Wait() const;
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

  // Runs `continuation` once the state is settled (or now, when it already is) on `executor`; an empty
  // executor runs it on the settling thread. A refusing executor destroys it unrun.
  void AddContinuation(AsyncExecutorRef executor, threads::Task continuation);

  bool SetException(std::exception_ptr exception);
  bool Cancel();
  // Throws "Future: Not Ready" while unsettled, the stored failure when failed; returns when there is a value.
  void CheckHasValue() const;

 protected:
  template <class Store>
  bool SetValueWith(Store&& store) {
    std::unique_lock lock(mMutex);
    if (mReady) return false;
    store();
    Finish(lock);
    return true;
  }

 private:
  void Finish(std::unique_lock<std::mutex>& lock);

  const AsyncExecutorRef mExecutor;
  mutable std::mutex mMutex;
  mutable std::condition_variable mSettled;
  bool mReady = false;
  bool mCancelled = false;
  std::exception_ptr mException;
  std::vector<std::pair<AsyncExecutorRef, threads::Task>> mContinuations;
};

template <class T>
class FutureState final : public FutureStateBase {
 public:
  using FutureStateBase::FutureStateBase;
  template <class U>
  bool SetValue(U&& value) {
    return SetValueWith([&] { mValue.emplace(std::forward<U>(value)); });
  }
  // The value is written once, under the lock, before the state reads as ready; CheckHasValue orders it.
  const T& Value() const {
    CheckHasValue();
    return *mValue;
  }

 private:
  std::optional<T> mValue;
};

template <>
class FutureState<void> final : public FutureStateBase {
 public:
  using FutureStateBase::FutureStateBase;
  bool SetValue() {
    return SetValueWith([] {});
  }
  void Value() const { CheckHasValue(); }
};

// Owned by every copy of a Promise: the last one to go breaks an unsettled promise.
template <class T>
struct PromiseOwner {
  explicit PromiseOwner(AsyncExecutorRef executor)
      : state(std::make_shared<FutureState<T>>(std::move(executor))) {}
  ~PromiseOwner() { state->SetException(MakeBrokenPromiseError()); }
  PromiseOwner(const PromiseOwner&) = delete;
  PromiseOwner& operator=(const PromiseOwner&) = delete;

  const std::shared_ptr<FutureState<T>> state;
};

template <class T>
struct FutureTraits {
  static constexpr bool kIsFuture = false;
  using ValueType = T;
};
template <class T>
struct FutureTraits<Future<T>> {
  static constexpr bool kIsFuture = true;
  using ValueType = T;
};

// What a success continuation F of a Future<T> returns.
template <class F, class T>
struct SuccessResult {
  using type = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
};
template <class F>
struct SuccessResult<F, void> {
  using type = std::remove_cvref_t<std::invoke_result_t<F>>;
};

// The future a continuation returning R gives: Future<U> for R = Future<U> (flattened), else Future<R>.
template <class R>
using ContinuationFuture = Future<typename FutureTraits<R>::ValueType>;

// Settles `promise` with what `function(args...)` gives: its value, its failure, or the outcome of the
// future it returns.
template <class R, class F, class... Args>
void SettleWith(const Promise<typename FutureTraits<R>::ValueType>& promise, F& function, const Args&... args) {
  try {
    if constexpr (FutureTraits<R>::kIsFuture) {
      Future<typename FutureTraits<R>::ValueType> inner = function(args...);
      inner.ForwardTo(promise);
    } else if constexpr (std::is_void_v<R>) {
      function(args...);
      promise.SetValue();
    } else {
      promise.SetValue(function(args...));
    }
  } catch (...) {
    promise.SetException(std::current_exception());
  }
}

bool WaitUntil(const FutureStateBase& state, std::chrono::steady_clock::time_point deadline,
               bool pumpMainThread);

}  // namespace detail

template <class T>
class Future {
 public:
  using ValueType = T;

  // A future with no promise: it is settled with "Future: Broken Promise".
  Future();
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : mState(std::move(state)) {}

  const AsyncExecutorRef& GetExecutor() const { return mState->GetExecutor(); }
  bool IsReady() const { return mState->IsReady(); }
  bool HasException() const { return mState->HasException(); }
  bool HasValue() const { return IsReady() && !HasException(); }
  bool IsCancelled() const { return mState->IsCancelled(); }
  std::exception_ptr GetException() const { return mState->GetException(); }

  void Wait() const { mState->Wait(); }
  // True when the future was settled before the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const { return mState->WaitUntil(deadline); }
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    return WaitUntil(std::chrono::steady_clock::now() + timeout);
  }

  // The value now, without waiting: throws "Future: Not Ready" while unsettled and rethrows a failure.
  decltype(auto) GetValue() const { return mState->Value(); }
  // Waits, then GetValue.
  decltype(auto) Get() const {
    Wait();
    return GetValue();
  }

  // Settles the future with "Future Is Cancelled" unless it is settled already; the producer sees
  // IsCancelled and its later results are ignored. True when this call cancelled it.
  bool Cancel() const { return mState->Cancel(); }

  // Runs `function(value)` (or `function()` for Future<void>) on `executor` once this future has a value. A
  // failure skips the function and reaches the returned future as it is. The returned future is bound to
  // `executor`; when the function returns a Future<U>, the result is that future's outcome.
  template <class F>
  auto OnSuccessWithExecutor(AsyncExecutorRef executor, F function) const {
    using Result = typename detail::SuccessResult<F, T>::type;
    Promise<typename detail::FutureTraits<Result>::ValueType> promise(executor);
    auto next = promise.GetFuture();
    mState->AddContinuation(executor, [source = *this, promise, function = std::move(function)]() mutable {
      if (source.HasException()) {
        promise.SetException(source.GetException());
      } else if constexpr (std::is_void_v<T>) {
        detail::SettleWith<Result>(promise, function);
      } else {
        detail::SettleWith<Result>(promise, function, source.GetValue());
      }
    });
    return next;
  }
  template <class F>
  auto OnSuccess(F function) const {
    return OnSuccessWithExecutor(GetExecutor(), std::move(function));
  }

  // Runs `function(future)` on `executor` once this future is settled, whatever the outcome; the returned
  // future carries what the function gives (flattened like OnSuccessWithExecutor).
  template <class F>
  auto OnCompletionWithExecutor(AsyncExecutorRef executor, F function) const {
    using Result = std::remove_cvref_t<std::invoke_result_t<F, const Future<T>&>>;
    Promise<typename detail::FutureTraits<Result>::ValueType> promise(executor);
    auto next = promise.GetFuture();
    mState->AddContinuation(executor, [source = *this, promise, function = std::move(function)]() mutable {
      detail::SettleWith<Result>(promise, function, source);
    });
    return next;
  }

  // Runs `handler(exception)` on `executor` when this future fails (a cancellation included); nothing
  // happens on success. Returns this future, for chaining.
  template <class F>
  Future OnFailureWithExecutor(AsyncExecutorRef executor, F handler) const {
    mState->AddContinuation(executor, [source = *this, handler = std::move(handler)]() mutable {
      if (source.HasException()) handler(source.GetException());
    });
    return *this;
  }
  template <class F>
  Future OnFailure(F handler) const {
    return OnFailureWithExecutor(GetExecutor(), std::move(handler));
  }

  // Settles `promise` with this future's outcome once it is known (on the settling thread).
  void ForwardTo(const Promise<T>& promise) const {
    mState->AddContinuation(nullptr, [source = *this, promise] {
      if (source.HasException()) {
        promise.SetException(source.GetException());
      } else if constexpr (std::is_void_v<T>) {
        promise.SetValue();
      } else {
        promise.SetValue(source.GetValue());
      }
    });
  }

  const detail::FutureStateBase& GetState() const { return *mState; }

 private:
  std::shared_ptr<detail::FutureState<T>> mState;
};

template <class T>
class Promise {
 public:
  // A new unsettled promise whose future is bound to `executor`.
  explicit Promise(AsyncExecutorRef executor = GetDefaultExecutor())
      : mOwner(std::make_shared<detail::PromiseOwner<T>>(std::move(executor))) {}

  Future<T> GetFuture() const { return Future<T>(mOwner->state); }

  // Each returns true when it settled the promise; false when it was settled (or cancelled) before.
  template <class U>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
  bool SetValue(U&& value) const {
    return mOwner->state->SetValue(std::forward<U>(value));
  }
  bool SetValue() const
    requires std::is_void_v<T>
  {
    return mOwner->state->SetValue();
  }
  bool SetException(std::exception_ptr exception) const { return mOwner->state->SetException(exception); }
  template <class E>
  bool SetFailure(E exception) const {
    return SetException(std::make_exception_ptr(std::move(exception)));
  }

  bool IsSettled() const { return mOwner->state->IsReady(); }
  bool IsCancelled() const { return mOwner->state->IsCancelled(); }

 private:
  std::shared_ptr<detail::PromiseOwner<T>> mOwner;
};

template <class T>
Future<T>::Future() : mState(std::make_shared<detail::FutureState<T>>(nullptr)) {
  mState->SetException(MakeBrokenPromiseError());
}

template <class T>
Future<std::decay_t<T>> MakeReadyFuture(T&& value, AsyncExecutorRef executor = GetDefaultExecutor()) {
  Promise<std::decay_t<T>> promise(std::move(executor));
  promise.SetValue(std::forward<T>(value));
  return promise.GetFuture();
}
inline Future<void> MakeReadyFuture(AsyncExecutorRef executor = GetDefaultExecutor()) {
  Promise<void> promise(std::move(executor));
  promise.SetValue();
  return promise.GetFuture();
}
template <class T>
Future<T> MakeFailedFuture(std::exception_ptr exception, AsyncExecutorRef executor = GetDefaultExecutor()) {
  Promise<T> promise(std::move(executor));
  promise.SetException(std::move(exception));
  return promise.GetFuture();
}

// Runs `function()` on `executor` after `delay`; the returned future, bound to `continuationExecutor`,
// carries its value or failure ("Future: Broken Promise" when the executor refuses the call).
template <class F>
auto AsyncWithExecutorAndContinuationExecutorAndDelay(const AsyncExecutorRef& executor, std::chrono::milliseconds delay,
                                                      AsyncExecutorRef continuationExecutor, F function) {
  using Result = std::remove_cvref_t<std::invoke_result_t<F>>;
  Promise<typename detail::FutureTraits<Result>::ValueType> promise(std::move(continuationExecutor));
  auto future = promise.GetFuture();
  threads::CallAsync(
      executor, [promise, function = std::move(function)]() mutable { detail::SettleWith<Result>(promise, function); },
      delay);
  return future;
}

// Waits until `future` is settled or `deadline` passes; true when it was settled in time. With
// `pumpMainThread`, a wait on the main thread keeps pumping the main queue, so that work the future needs
// from the main thread still runs.
template <class T>
bool WaitForUntypedUntil(const Future<T>& future, std::chrono::steady_clock::time_point deadline,
                         bool pumpMainThread) {
  return detail::WaitUntil(future.GetState(), deadline, pumpMainThread);
}

}  // namespace zorvcore::async
