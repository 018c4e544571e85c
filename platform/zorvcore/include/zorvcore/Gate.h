#pragma once
// Gates: threads wait at a gate until another thread opens it.
//   Gate          opens and closes any number of times; PassThrough lets a waiter through while it is open.
//   OpenOnceGate  starts closed (or open), opens once and stays open; usually shared by a waiter and the
//                 completion that opens it, so that a late completion still finds it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvcore::threads {

class Gate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Gate(bool open = false);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Opens the gate and releases every waiter.
  void Open();
  void Close();
  bool IsOpen() const;
  // Waits until the gate is open or the time-out (or deadline) passes; true when it was open in time.
  bool PassThrough(std::chrono::nanoseconds timeout) const;
  bool PassThroughUntil(Clock::time_point deadline) const;
  // Waits without limit.
  void PassThrough() const;

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mOpened;
  bool mOpen;
};

class OpenOnceGate {
 public:
  using Clock = Gate::Clock;

  explicit OpenOnceGate(bool open = false);

  // Opens the gate for good; later calls change nothing. Returns whether this call opened it.
  bool Open();
  bool IsOpen() const { return mGate.IsOpen(); }
  bool PassThrough(std::chrono::nanoseconds timeout) const { return mGate.PassThrough(timeout); }
  bool PassThroughUntil(Clock::time_point deadline) const { return mGate.PassThroughUntil(deadline); }
  void PassThrough() const { mGate.PassThrough(); }

 private:
  std::mutex mMutex;
  bool mOpened;
  Gate mGate;
};

}  // namespace zorvcore::threads
