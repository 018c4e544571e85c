#pragma once
// CallGate: lets calls through until it is closed, and lets the closer wait for the calls still inside.
// Signals and message listeners use one per subscriber so that "unsubscribed" means "no call starts after
// this returns"; Close waits for calls in progress on other threads, never for one on the closing thread
// (a subscriber may unsubscribe from inside its own call). Entering and leaving take no lock, so calls of
// many threads through one gate do not wait for each other. Calls nest (enter and leave in reverse order);
// a thread's calls beyond the 64th level of nesting count as another thread's for its own Close.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvcore::messaging::detail {

class CallGate {
 public:
  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Registers a call by the current thread; false (and nothing registered) once the gate is closed.
  bool Enter();
  // Ends a call that Enter let through.
  void Exit();
  // Refuses every later Enter. With `waitForCalls`, blocks until no call of another thread is inside.
  void Close(bool waitForCalls);
  // Refuses every later Enter and waits at most `limit` for the calls of other threads inside; returns whether
  // none is left.
  bool CloseWithin(std::chrono::milliseconds limit);
  bool IsOpen() const;

 private:
  // The calls inside that the current thread made (nested ones count each).
  std::size_t CallsOfCurrentThread() const;
  void Leave();

  std::atomic<bool> mOpen{true};
  std::atomic<std::size_t> mInside{0};  // calls inside, of every thread: entering and leaving take no lock
  std::mutex mMutex;                    // with mCallEnded, only for a closer that waits
  std::condition_variable mCallEnded;
};

// Enters a gate for one scope.
class ScGateCall {
 public:
  explicit ScGateCall(CallGate& gate) : mGate(gate), mEntered(gate.Enter()) {}
  ~ScGateCall() {
    if (mEntered) mGate.Exit();
  }
  ScGateCall(const ScGateCall&) = delete;
  ScGateCall& operator=(const ScGateCall&) = delete;
  bool Entered() const { return mEntered; }

 private:
  CallGate& mGate;
  bool mEntered;
};

}  // namespace zorvcore::messaging::detail
