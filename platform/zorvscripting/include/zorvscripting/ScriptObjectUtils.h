#pragma once
// Making script objects from native code, in a given script context.
//
// utils::CreateScriptObject makes a new object of a registered class for the context of a handle (the handle
// of the member's own object, ScriptObjectBase::GetContextHdl) and runs `initialize` on it before anyone else
// sees it. It answers null, after an assertion, for an unknown class or an object of another native type,
// and null without one when the context is gone (no script could receive the object). Call it on the
// context's thread.
//
// utility::TransformObjectIntoScriptingObject<T> is the converter that a library exports for each native type
// its scripts receive: `TransformObjectIntoScriptingObject<T>()(value, contextHdl)` gives a new script object
// for `value`. The primary template is only declared; each specialisation belongs to the library of T.

#include <zorvcore/RefCounted.h>

#include <functional>
#include <string_view>

#include "zorvscripting/ScriptObject.h"
#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

namespace utils {

ScriptObjectPtr CreateScriptObject(std::string_view className, int contextHdl,
                                   const std::function<bool(ScriptObject&)>& initialize = {});

template <typename T>
zorvcore::utility::IntrusivePtr<T> CreateScriptObject(std::string_view className, int contextHdl,
                                                      const std::function<void(T&)>& initialize = {}) {
  ScriptObjectPtr object = CreateScriptObject(className, contextHdl, [&](ScriptObject& created) {
    auto* typed = dynamic_cast<T*>(&created);
    if (typed != nullptr && initialize) initialize(*typed);
    return typed != nullptr;
  });
  return zorvcore::utility::IntrusivePtr<T>(static_cast<T*>(object.get()));
}

}  // namespace utils

namespace utility {

template <typename T>
struct TransformObjectIntoScriptingObject;

}  // namespace utility
}  // namespace zorvscripting
