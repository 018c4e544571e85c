#include <zorvcore/ThrottleCall.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "DelayedCallScheduler.h"

#include <zorvcore/Executors.h>
#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {
namespace {
// The calls waiting for the end of their token's window, by token.
struct WaitingCalls {
  std::mutex mutex;
  std::unordered_map<const void*, Task> calls;

  static WaitingCalls& Instance() {
    static auto* waiting = new WaitingCalls();  // never destroyed: timer callbacks may still arrive at exit
    return *waiting;
  }

  Task Take(const void* key) {
    Task call;
    std::lock_guard lock(mutex);
    auto it = calls.find(key);
    if (it != calls.end()) {
      call = std::move(it->second);
      calls.erase(it);
    }
    return call;
  }

  void RunWaiting(const void* key) {
    Task call = Take(key);
    if (call) RunTask(call);
  }
};

std::uint64_t SteadyNowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

void ThrottleCall(std::function<void()> call, std::uint32_t windowMs, std::atomic<std::uint64_t>& token) {
  if (!call) return;
  auto& waiting = WaitingCalls::Instance();
  const void* key = &token;
  const std::uint64_t now = SteadyNowNs();
  const auto window = static_cast<std::uint64_t>(ScaleMilliseconds(std::chrono::milliseconds(windowMs)).count());
  std::uint64_t opensAt;
  {
    std::unique_lock lock(waiting.mutex);
    auto it = waiting.calls.find(key);
    if (it != waiting.calls.end()) {
      it->second = std::move(call);  // the latest call replaces the waiting one
      return;
    }
    opensAt = token.load();
    if (now >= opensAt) {
      token.store(now + window);
      lock.unlock();
      RunTask(call);
      return;
    }
    waiting.calls.emplace(key, std::move(call));
    token.store(opensAt + window);  // the waiting call's run starts the next window
  }
  const bool scheduled = DelayedCallScheduler::Instance().Schedule(
      GetDefaultExecutor(), [key] { WaitingCalls::Instance().RunWaiting(key); },
      std::chrono::nanoseconds(opensAt - now));
  if (!scheduled) waiting.Take(key);  // the process is ending: the waiting call is dropped
}

}  // namespace zorvcore::threads
