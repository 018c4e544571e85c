#pragma once
// NativePromise: a result that a member hands to the script at once and settles later.
//
// Contract:
// - Resolve may be called from any thread, once (later calls are ignored and return false). The promise is
//   settled for the script on the main thread: Resolve queues the settling there (CallFunctionOnUIThread),
//   so a script sees the value only when the main thread runs its queue.
// - Then registers a continuation that runs once, on the main thread, with the value: when the promise
//   settles, or (queued) when it is already settled. A promise is never rejected.
// - To a script the promise is a thenable: `promise.then(function (value) { ... })`.

#include <functional>
#include <mutex>
#include <vector>

#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

class NativePromise : public ScriptObject {
 public:
  using Continuation = std::function<void(const ScriptValue& value)>;

  // `contextHdl`: the context of the script that gets the promise (ScriptObjectBase::GetContextHdl).
  explicit NativePromise(int contextHdl);

  int GetOwnerContextHdl() const { return mOwnerContext; }
  bool Resolve(ScriptValue value);
  void Then(Continuation continuation);
  // Main thread: whether the promise has settled, and its value (undefined before).
  bool IsSettled() const;
  ScriptValue GetValue() const;

 private:
  void Settle();

  const int mOwnerContext;
  mutable std::mutex mMutex;
  bool mResolved = false;
  bool mSettled = false;
  ScriptValue mValue;
  std::vector<Continuation> mContinuations;
};

using NativePromisePtr = zorvcore::utility::IntrusivePtr<NativePromise>;

template <>
struct ValueTraits<NativePromisePtr> {
  static constexpr ValueKind kKind = ValueKind::kNativeObject;
  static bool FromScript(const ScriptValue& value, NativePromisePtr& out) {
    const auto* object = std::get_if<ScriptObjectPtr>(&value);
    auto* promise = object != nullptr ? dynamic_cast<NativePromise*>(object->get()) : nullptr;
    if (promise == nullptr) return false;
    out = NativePromisePtr(promise);
    return true;
  }
  static ScriptValue ToScript(const NativePromisePtr& value) {
    if (!value) return nullptr;
    return ScriptObjectPtr(value);
  }
};

}  // namespace zorvscripting
