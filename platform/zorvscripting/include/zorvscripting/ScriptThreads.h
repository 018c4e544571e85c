#pragma once
// Thread helpers for script members.

#include <functional>

namespace zorvscripting::threads {

// Queues `call` to run on the main thread, also when called on the main thread (never runs it inline).
// Returns whether it was queued.
bool CallFunctionOnUIThread(std::function<void()> call);

// True from app state 5 ("will-terminate-state") on: members should start no new work.
bool WillAppTerminate();

}  // namespace zorvscripting::threads

namespace zorvscripting {

// The same question under the scripting library's own namespace, where components that are not script
// members ask it.
using threads::WillAppTerminate;

}  // namespace zorvscripting
