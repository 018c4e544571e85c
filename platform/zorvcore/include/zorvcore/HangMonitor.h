#pragma once
// The main-thread hang monitor: a watchdog thread ("zorvcore.hangmonitor") that posts a ping to the main
// queue and waits for it to run. A ping that has not run within the threshold is a hang; it lasts until the
// ping runs. The host starts the monitor once its main thread pumps its queue.
//
// Contract:
// - A hang leaves two trail entries, one when it begins and one when it ends, each with the category
//   kHangThreadCategory, the main thread's OS id under kDebugThreadID and kHangBegin or kHangEnd under
//   kHangTimeline (the end also carries the hang's length in milliseconds under kHangDuration).
// - LongestCurrentHang answers on any thread, at once: how long the current hang has lasted, 0 when none is
//   under way or the monitor is not running.
// - StartHangMonitor while it runs only changes the threshold; StopHangMonitor waits for the watchdog to end
//   (at most one check interval). Thread-safe.

#include <chrono>
#include <cstdint>

#include <zorvcore/DebugReport.h>
#include <zorvcore/Trail.h>

namespace zorvcore::debug {

inline constexpr const char* kHangThreadCategory = trovel::kCheckpointCategory_Hang;
inline constexpr const char* kHangTimeline = "hang.timeline";
inline constexpr const char* kHangBegin = "begin";
inline constexpr const char* kHangEnd = "end";
inline constexpr const char* kHangDuration = "hang.duration_ms";

inline constexpr std::chrono::milliseconds kDefaultHangThreshold{2000};

void StartHangMonitor(std::chrono::milliseconds threshold = kDefaultHangThreshold);
void StopHangMonitor();
bool IsHangMonitorRunning();

// Milliseconds the current main-thread hang has lasted; 0 when there is none.
std::uint64_t LongestCurrentHang();

}  // namespace zorvcore::debug

namespace zorvcore::threads {

// The OS thread id (as GetCurrentThreadID gives it) of the registered main thread; 0 before RegisterMainThread.
std::uint32_t GetCurrentMainThreadID();

}  // namespace zorvcore::threads
