#pragma once
// Small helpers of the threads tests: waiting for a condition without timing anything.

#include <chrono>
#include <functional>
#include <thread>

#include <zorvcore/MainThread.h>

namespace zorvtest {

// Polls `condition` until it holds or `limit` passes (a guard against hanging, never a measurement). With
// `pumpMainThread` the main queue is pumped meanwhile.
inline bool WaitFor(const std::function<bool()>& condition, bool pumpMainThread = false,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pumpMainThread) {
      zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

constexpr auto kGuard = std::chrono::seconds(20);

}  // namespace zorvtest
