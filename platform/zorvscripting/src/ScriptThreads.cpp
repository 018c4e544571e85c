/*
 * Passes a call on to run asynchronously on the main thread, returning that request's result, and
 * tells whether the app has reached its terminating state.
 */
#include "zorvscripting/ScriptThreads.h"

#include <zorvcore/AppState.h>
#include <zorvcore/MainThread.h>

namespace zorvscripting::threads {

bool CallFunctionOnUIThread(std::function<void()> call) {
  return zorvcore::threads::AsyncCallFromMainThread(std::move(call));
}

bool WillAppTerminate() {
  return zorvcore::appstatemanager::HasReachedAppStateAlready(zorvcore::appstatemanager::kWillTerminate);
}

}  // namespace zorvscripting::threads
