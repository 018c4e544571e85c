#pragma once
// How the progress script objects reach the model object they hold weakly.

#include <memory>
#include <utility>

namespace zorvappsupport::scripting {

// `use(object)` while the object of `weak` lives, else `empty`: the answer of a member whose object is gone.
template <typename T, typename R, typename Use>
R IfAlive(const std::weak_ptr<T>& weak, R empty, Use&& use) {
  const std::shared_ptr<T> object = weak.lock();
  return object ? static_cast<R>(std::forward<Use>(use)(*object)) : empty;
}

}  // namespace zorvappsupport::scripting
