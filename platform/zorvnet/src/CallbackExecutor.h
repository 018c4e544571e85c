#pragma once
// The library's callback threads: one zorvcore thread pool ("zorvnet-cb-1" ..), shared by every engine and stage.
// Completions, dispatched callbacks and delayed retries run there, never on the transfer thread and never inside
// the call that queued them, in the order queued (delayed ones when due). Its shut-down drains: what is queued
// runs, delayed calls at once, before its threads end.

#include <zorvcore/Executor.h>

namespace zorvnet {

// The shared executor, made when there is none.
zorvcore::threads::AsyncExecutorRef GetCallbackExecutor();
// Shuts the shared executor down (draining it); the next GetCallbackExecutor makes a new one. From one of its
// own threads it does not wait for that thread.
void ShutdownCallbackExecutor();

}  // namespace zorvnet
