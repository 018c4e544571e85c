#pragma once
// The main thread: registered by the host, it owns a FIFO event loop that the host pumps. Calls may be posted
// from any thread; they run on the main thread in the order in which they became due.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <zorvcore/EventLoop.h>

namespace zorvcore::threads {

// Makes the calling thread the main thread. The host calls this once, early; calls posted before it wait.
void RegisterMainThread();
// The main thread's executor (its event loop); tasks posted to it run when the host pumps.
std::shared_ptr<EventLoop> GetRegisteredMainThread();
std::thread::id GetMainThreadID();
bool CurrentThreadIsMainThread();

// Queues `call` to run on the main thread after `delay`. Returns whether it was queued (false only for an
// empty call or after ShutdownMainThread).
bool AsyncCallFromMainThread(std::function<void()> call, std::chrono::milliseconds delay = {});
// Like AsyncCallFromMainThread, except that with `runInlineOnMainThread` a call made on the main thread
// without delay runs at once, before this returns. Never blocks waiting for the main thread. Returns whether
// the call ran or was queued.
bool CallFromMainThread(std::function<void()> call, std::chrono::milliseconds delay, bool runInlineOnMainThread);

// Host side, main thread only: runs every call that is due now. Returns how many ran.
std::size_t PumpMainThread();
// Pumps until the queue holds nothing due (delayed calls not yet due count as idle) or `deadline` (from now)
// passes. Returns true when idle was reached.
bool PumpMainThreadUntilIdle(std::chrono::milliseconds deadline);
// Pumps, sleeping between calls, every call that becomes due within `duration`. Returns how many ran.
std::size_t PumpMainThreadFor(std::chrono::milliseconds duration);

// Process end: drops the queued calls and refuses new ones.
void ShutdownMainThread();

}  // namespace zorvcore::threads
