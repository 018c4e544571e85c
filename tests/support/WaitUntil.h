#pragma once
// Waiting in tests for what other threads do: one limit for every wait, a guard against hanging and never a
// measurement.

#include <chrono>
#include <functional>

namespace zorvtest {

inline constexpr std::chrono::seconds kWaitLimit{20};
// For a wait on an answer of tens of MiB, which ThreadSanitizer slows the most.
inline constexpr std::chrono::seconds kLargeAnswerWaitLimit{120};

// What a waiting thread does between two looks at its condition.
enum class Pump {
  kNo,          // sleeps
  kMainThread,  // runs what is queued for the main thread (the caller must be the main thread)
};

// Looks at `condition` every millisecond until it holds (true) or `limit` has passed (false).
bool WaitUntil(const std::function<bool()>& condition, Pump pump = Pump::kNo,
               std::chrono::milliseconds limit = kWaitLimit);

}  // namespace zorvtest
