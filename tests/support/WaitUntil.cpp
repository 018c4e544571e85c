/*
 * Polls a condition against a steady-clock deadline, sleeping or pumping the main thread between
 * looks.
 */
#include "WaitUntil.h"

#include <thread>

#include <zorvcore/MainThread.h>

namespace zorvtest {

bool WaitUntil(const std::function<bool()>& condition, Pump pump, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pump == Pump::kMainThread) {
      zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace zorvtest
