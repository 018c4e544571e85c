#pragma once
// Waits for a condition that other threads make true: checks it every millisecond for up to 10 s.

#include <chrono>
#include <thread>

namespace cloudtest {

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace cloudtest
