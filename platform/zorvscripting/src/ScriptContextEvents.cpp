/*
 * Keeps native event listeners in one list and calls those that match a target and an event name.
 * Targets are compared by address, and the weak pointer beside it keeps a dead target's entry from
 * matching a new object at the same address. Dispatch works on a copy, so listeners may add or
 * remove others while it runs.
 */
#include <algorithm>

#include "zorvscripting/ScriptContext.h"

namespace zorvscripting {

std::uint64_t ScriptContext::AddEventListener(const ScriptObjectPtr& target, std::string eventName,
                                              EventListener listener) {
  if (!target || !listener) return 0;
  std::erase_if(mListeners, [](const NativeListener& entry) { return entry.weakTarget.Expired(); });
  mListeners.push_back({++mLastListenerID, target.get(), zorvcore::utility::WeakPtr<ScriptObject>(target),
                        std::move(eventName), std::move(listener)});
  return mLastListenerID;
}

void ScriptContext::RemoveEventListener(std::uint64_t id) {
  std::erase_if(mListeners, [id](const NativeListener& entry) { return entry.id == id; });
}

void ScriptContext::DispatchEvent(ScriptObject& target, const std::string& eventName, const ScriptObjectPtr& event) {
  std::vector<NativeListener> matching;
  for (const auto& entry : mListeners) {
    if (entry.target == &target && entry.eventName == eventName && !entry.weakTarget.Expired()) {
      matching.push_back(entry);
    }
  }
  for (const auto& entry : matching) {
    const bool stillAdded = std::any_of(mListeners.begin(), mListeners.end(),
                                        [&](const NativeListener& added) { return added.id == entry.id; });
    // A listener removed by an earlier one in the same dispatch is skipped.
    if (stillAdded) entry.listener(event);
  }
}

}  // namespace zorvscripting
