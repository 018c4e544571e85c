#pragma once
// The main thread: registered by the host, it owns a FIFO queue of calls that the host pumps.
// Calls may be posted from any thread; they run on the main thread in the order they became due.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace zorvcore::threads {

// Makes the calling thread the main thread. The host calls this once, before anything is posted.
void RegisterMainThread();
std::thread::id GetRegisteredMainThread();
bool CurrentThreadIsMainThread();

// Queues `call` to run on the main thread after `delayMs`. Returns whether it was queued.
bool AsyncCallFromMainThread(std::function<void()> call, std::uint32_t delayMs = 0);
// Runs `call` on the main thread: inline when already there, otherwise queued; with `wait` the caller blocks
// up to `timeoutMs` for it to finish. Returns false when it could not be queued or did not finish in time.
bool CallFromMainThread(std::function<void()> call, std::uint32_t timeoutMs, bool wait);

// Host side: runs every call that is due now. Must be called on the main thread. Returns how many ran.
std::size_t PumpMainThread();
// Pumps until the queue holds nothing due (delayed calls not yet due count as idle) or the deadline passes.
// Returns true when idle was reached.
bool PumpMainThreadUntilIdle(std::chrono::milliseconds deadline);

}  // namespace zorvcore::threads
