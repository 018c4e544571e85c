#pragma once
// A clock that moves only when a test moves it. ScTestClock installs one for a scope.

#include <chrono>
#include <memory>
#include <mutex>

#include <zorvcore/Clock.h>

namespace zorvcore::utility {

// Starts at the real clock's readings when made; thread-safe.
class TestClock : public IClock {
 public:
  TestClock();
  SystemTicks SystemTime() const override;
  std::chrono::nanoseconds SteadyTime() const override;

  // Moves both readings forward by `step` (a negative step is refused: steady time never goes back).
  bool Advance(std::chrono::nanoseconds step);
  // Sets the system time alone (the wall clock may jump, steady time does not).
  void SetSystemTime(SystemTicks ticks);

 private:
  mutable std::mutex mMutex;
  std::chrono::nanoseconds mSystemTime;  // since 1970, kept in nanoseconds so small steps add up
  std::chrono::nanoseconds mSteadyTime;
};

class ScTestClock {
 public:
  ScTestClock() : mClock(std::make_shared<TestClock>()), mPrevious(SetClock(mClock)) {}
  ~ScTestClock() { SetClock(mPrevious); }
  ScTestClock(const ScTestClock&) = delete;
  ScTestClock& operator=(const ScTestClock&) = delete;

  TestClock& Clock() { return *mClock; }
  TestClock* operator->() { return mClock.get(); }

 private:
  std::shared_ptr<TestClock> mClock;
  std::shared_ptr<IClock> mPrevious;
};

}  // namespace zorvcore::utility
