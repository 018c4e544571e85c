#pragma once
// The clock of the process: system time in 100-ns ticks since 1970-01-01 00:00:00 UTC, and steady time.
// Everything in the platform that reads the time reads it here, so a test can replace the clock (TestClock).

#include <chrono>
#include <cstdint>
#include <memory>

namespace zorvcore::utility {

// 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
using SystemTicks = std::int64_t;
constexpr SystemTicks kSystemTicksPerSecond = 10'000'000;
using SystemTicksDuration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using SystemTimePoint = std::chrono::time_point<std::chrono::system_clock, SystemTicksDuration>;

class IClock {
 public:
  virtual ~IClock() = default;
  virtual SystemTicks SystemTime() const = 0;
  // Monotonic time since an arbitrary origin.
  virtual std::chrono::nanoseconds SteadyTime() const = 0;
};

// The current clock's readings. Thread-safe.
SystemTicks GetSystemTimeTicks();
SystemTimePoint GetSystemTimePoint();
std::chrono::nanoseconds GetSteadyTime();

inline SystemTimePoint TicksToTimePoint(SystemTicks ticks) { return SystemTimePoint(SystemTicksDuration(ticks)); }
inline SystemTicks TimePointToTicks(SystemTimePoint time) { return time.time_since_epoch().count(); }

// Installs `clock` as the process clock (empty restores the real one); returns the previous clock (empty
// when it was the real one).
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);
// The real clock: std::chrono::system_clock and steady_clock.
const std::shared_ptr<IClock>& RealClock();

}  // namespace zorvcore::utility
