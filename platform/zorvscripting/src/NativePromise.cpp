/*
 * Holds one value and hands it to the registered continuations on the UI thread. Resolve stores
 * the value under the lock and posts Settle, which marks the promise settled and runs what Then
 * has collected. Until Settle has run, GetValue answers Undefined even if the value is stored.
 */
#include "zorvscripting/NativePromise.h"

#include "zorvscripting/ScriptThreads.h"

namespace zorvscripting {

NativePromise::NativePromise(int contextHdl) : ScriptObject("Promise"), mOwnerContext(contextHdl) {}

bool NativePromise::Resolve(ScriptValue value) {
  {
    std::lock_guard lock(mMutex);
    if (mResolved) return false;
    mResolved = true;
    mValue = std::move(value);
  }
  // The captured pointer holds a reference, so the promise lives until Settle has run.
  return threads::CallFunctionOnUIThread([self = NativePromisePtr(this)] { self->Settle(); });
}

void NativePromise::Settle() {
  std::vector<Continuation> continuations;
  ScriptValue value;
  {
    std::lock_guard lock(mMutex);
    mSettled = true;
    continuations.swap(mContinuations);
    value = mValue;
  }
  for (auto& continuation : continuations) continuation(value);
}

void NativePromise::Then(Continuation continuation) {
  if (!continuation) return;
  std::lock_guard lock(mMutex);
  if (!mSettled) {
    mContinuations.push_back(std::move(continuation));
    return;
  }
  threads::CallFunctionOnUIThread([continuation = std::move(continuation), value = mValue] { continuation(value); });
}

bool NativePromise::IsSettled() const {
  std::lock_guard lock(mMutex);
  return mSettled;
}

ScriptValue NativePromise::GetValue() const {
  std::lock_guard lock(mMutex);
  return mSettled ? mValue : ScriptValue(Undefined{});
}

}  // namespace zorvscripting
