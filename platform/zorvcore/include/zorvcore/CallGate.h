#pragma once
// CallGate: lets calls through until it is closed, and lets the closer wait for the calls still inside.
// Signals and message listeners use one per subscriber so that "unsubscribed" means "no call starts after
// this returns"; Close waits for calls in progress on other threads, never for one on the closing thread
// (a subscriber may unsubscribe from inside its own call).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
  bool OnlyCurrentThreadInside() const;

  mutable std::mutex mMutex;
  std::condition_variable mCallEnded;
  bool mOpen = true;
  std::vector<std::thread::id> mCallers;  // one entry per call inside, so nested calls count twice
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
