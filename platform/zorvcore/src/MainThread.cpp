/*
 * Gives the process one event loop for its main thread and free functions to post to it and pump
 * it. RegisterMainThread ties the loop to the calling thread, and the test for being on the main
 * thread relies on that owner. Posted calls wait in the loop until one of the pump functions runs
 * them.
 */
#include <zorvcore/MainThread.h>

#include <zorvcore/HangMonitor.h>
#include <zorvcore/ThreadName.h>

#include <atomic>

namespace zorvcore::threads {
namespace {
// Never destroyed: threads may still post to the main thread while the process ends.
const std::shared_ptr<EventLoop>& MainLoop() {
  static const auto* loop = new std::shared_ptr<EventLoop>(std::make_shared<EventLoop>());
  return *loop;
}
// Stays 0 until RegisterMainThread has run.
std::atomic<std::uint32_t> gMainThreadOSID{0};
}  // namespace

// Must be called on the thread that is to be the main one, since both IDs are taken from the
// caller.
void RegisterMainThread() {
  MainLoop()->SetOwner(std::this_thread::get_id());
  gMainThreadOSID.store(GetCurrentThreadID());
}

std::uint32_t GetCurrentMainThreadID() { return gMainThreadOSID.load(); }

std::shared_ptr<EventLoop> GetRegisteredMainThread() { return MainLoop(); }

std::thread::id GetMainThreadID() { return MainLoop()->GetOwner(); }

bool CurrentThreadIsMainThread() { return GetMainThreadID() == std::this_thread::get_id(); }

bool AsyncCallFromMainThread(std::function<void()> call, std::chrono::milliseconds delay) {
  return MainLoop()->CallAsync(std::move(call), delay);
}

bool CallFromMainThread(std::function<void()> call, std::chrono::milliseconds delay, bool runInlineOnMainThread) {
  if (!call) return false;
  // Runs at once only when all three conditions hold; a delay, even on the main thread, sends the
  // call through the loop.
  if (runInlineOnMainThread && delay.count() == 0 && CurrentThreadIsMainThread()) {
    RunTask(call);
    return true;
  }
  return AsyncCallFromMainThread(std::move(call), delay);
}

std::size_t PumpMainThread() { return MainLoop()->Pump(); }

bool PumpMainThreadUntilIdle(std::chrono::milliseconds deadline) {
  // The duration becomes a fixed point in time here, so time spent in the pumped tasks counts
  // against it.
  return MainLoop()->PumpUntilIdle(EventLoop::Clock::now() + deadline);
}

std::size_t PumpMainThreadFor(std::chrono::milliseconds duration) {
  return MainLoop()->PumpUntil(EventLoop::Clock::now() + duration);
}

void ShutdownMainThread() { MainLoop()->Shutdown(); }

}  // namespace zorvcore::threads
