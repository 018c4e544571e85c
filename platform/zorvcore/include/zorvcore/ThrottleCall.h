#pragma once
// Throttled calls: calls that share a token run at most once per window.
//
// A call made while the window is open runs at once, on the calling thread, and starts a new window. A call
// made inside a window waits for its end and then runs on the default executor; a later call made while one
// waits replaces it, so only the latest of them runs. The token belongs to the caller (start it at 0) and must
// outlive the calls it throttles (keep it in the object the calls hold).

#include <atomic>
#include <cstdint>
#include <functional>

namespace zorvcore::threads {

void ThrottleCall(std::function<void()> call, std::uint32_t windowMs, std::atomic<std::uint64_t>& token);

}  // namespace zorvcore::threads
