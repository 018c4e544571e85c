#pragma once
// What the progress script objects share: their thread options and the way to the model object they hold
// weakly.

#include <zorvscripting/ScriptObjectDefinition.h>

#include <memory>
#include <utility>

namespace zorvappsupport::scripting {

// Members that read, and members that cancel, pause, resume or set.
constexpr zorvscripting::ItemThreadOption kQuery = 0x80000;
constexpr zorvscripting::ItemThreadOption kAction = 0x400000;

// `use(object)` while the object of `weak` lives, else `empty`: the answer of a member whose object is gone.
template <typename T, typename R, typename Use>
R IfAlive(const std::weak_ptr<T>& weak, R empty, Use&& use) {
  const std::shared_ptr<T> object = weak.lock();
  return object ? static_cast<R>(std::forward<Use>(use)(*object)) : empty;
}

}  // namespace zorvappsupport::scripting
