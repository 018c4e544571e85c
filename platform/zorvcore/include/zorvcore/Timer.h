#pragma once
// A stopwatch on the process clock's steady time.

#include <chrono>
#include <cstdint>

namespace zorvcore::utility {

// Not thread-safe: one owner at a time. A timer made by default, or reset, is stopped at zero.
class Timer {
 public:
  Timer() = default;
  // A timer that is already running.
  static Timer StartNew();

  // Starts (or resumes after Stop) the timer; does nothing when it runs.
  void Start();
  // Freezes the elapsed time; Start resumes from it.
  void Stop();
  // Back to stopped at zero.
  void Reset();
  bool IsStopped() const { return !mRunning; }

  // Time measured so far: while running, up to now.
  std::chrono::nanoseconds Elapsed() const;
  double LapSeconds() const;
  double LapMilliSeconds() const;

 private:
  bool mRunning = false;
  std::chrono::nanoseconds mStartedAt{0};  // steady time of the last Start
  std::chrono::nanoseconds mAccumulated{0};
};

}  // namespace zorvcore::utility
