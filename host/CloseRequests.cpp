/*
 * One thread handles a close request from start to end: it blocks in sigwait, publishes the first
 * signal through atomics, then polls until the object is destroyed or the process has to end. The
 * destructor borrows SIGHUP to get that thread out of its wait.
 */
#include "CloseRequests.h"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include <zorvcore/MainThread.h>

namespace zorvhost {
namespace {

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

sigset_t CloseRequests::Signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

// mThread is declared last, so the callbacks and flags are initialised before Run can read them.
CloseRequests::CloseRequests(void* (*beginClosing)(), void (*endClosing)(void*),
                             std::shared_ptr<std::atomic<bool>> interrupt)
    : mBeginClosing(beginClosing), mEndClosing(endClosing), mInterrupt(std::move(interrupt)), mThread([this] { Run(); }) {}

CloseRequests::~CloseRequests() {
  // Stored before the signal goes out, because Run tells this wake-up from a real request by mDone
  // alone.
  mDone.store(true);
  ::pthread_kill(mThread.native_handle(), SIGHUP);  // wakes the thread; lost with it if it takes none
  mThread.join();
}

void CloseRequests::Run() {
  const sigset_t signals = Signals();
  int first = 0;
  if (::sigwait(&signals, &first) != 0 || mDone.load()) return;  // the destructor's wake-up
  std::fprintf(stderr, "zorvhost: %s: closing; a second close request ends the host at once\n", SignalName(first));
  // The marker is opened before mRequested turns true, so whoever sees the request finds it in
  // place.
  void* marker = mBeginClosing();
  mInterrupt->store(true);
  mRequested.store(true);
  zorvcore::threads::AsyncCallFromMainThread([] {});  // wakes the main thread's pumping
  const auto answerBy = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    timespec tick{0, 100'000'000};
    const int second = ::sigtimedwait(&signals, nullptr, &tick);
    // Tested before `second`: the destructor's SIGHUP would otherwise count as a second request
    // and end the host.
    if (mDone.load()) break;
    if (second > 0) EndNow(second, "asked again to close");
    if (!mAnswered.load() && std::chrono::steady_clock::now() >= answerBy) EndNow(first, "not closing after 5 s");
  }
  mEndClosing(marker);
}

void CloseRequests::EndNow(int signal, const char* why) {
  std::fprintf(stderr, "zorvhost: %s (%s): ending now with status %d\n", why, SignalName(signal), 128 + signal);
  std::fflush(stderr);
  ::_exit(128 + signal);
}

}  // namespace zorvhost
