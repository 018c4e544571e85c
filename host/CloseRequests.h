#pragma once
// The sample host's close requests: SIGTERM, SIGINT and SIGHUP, taken by a thread of its own with sigwait.
// Every other thread blocks them (the host sets the mask before its first thread starts).
//
// The first signal holds the session records' closing marker (from `beginClosing` until the object goes, then
// `endClosing`), sets `interrupt` (the script engine's interrupt flag, so a running script stops) and wakes
// the main thread's queue; the main thread reads Requested and calls Answer when it starts to close. A second
// signal, or kAnswerLimit after the first without an answer, ends the process at once with 128 + the signal's
// number (_exit: no static object is destroyed and the closing marker stays open). Destroying the object ends
// the thread.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zorvhost {

class CloseRequests {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{5};

  // The signals that ask the host to close.
  static sigset_t Signals();

  CloseRequests(void* (*beginClosing)(), void (*endClosing)(void*), std::shared_ptr<std::atomic<bool>> interrupt);
  ~CloseRequests();
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;

  bool Requested() const { return mRequested.load(); }
  // The main thread closes now: a close request no longer needs an answer within kAnswerLimit.
  void Answer() { mAnswered.store(true); }

 private:
  void Run();
  [[noreturn]] static void EndNow(int signal, const char* why);

  void* (*const mBeginClosing)();
  void (*const mEndClosing)(void*);
  const std::shared_ptr<std::atomic<bool>> mInterrupt;
  std::atomic<bool> mRequested{false};
  std::atomic<bool> mAnswered{false};
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

}  // namespace zorvhost
