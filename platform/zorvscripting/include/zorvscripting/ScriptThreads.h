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
