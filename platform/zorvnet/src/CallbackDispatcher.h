#pragma once
// CallbackDispatcher: the library's callback threads. Completions, dispatched callbacks and delayed retries run
// here, never on the transfer thread and never inside the call that queued them. Calls run in the order queued
// (delayed ones when due), spread over a few threads; a call that throws is reported and does not end the thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvnet {

class CallbackDispatcher : public std::enable_shared_from_this<CallbackDispatcher> {
 public:
  explicit CallbackDispatcher(std::size_t threadCount);
  ~CallbackDispatcher();
  CallbackDispatcher(const CallbackDispatcher&) = delete;
  CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

  // The process-wide dispatcher, made when there is none.
  static std::shared_ptr<CallbackDispatcher> Shared();
  // Stops the process-wide dispatcher; the next Shared() makes a new one.
  static void StopShared();

  // False (and fn is dropped) once Stop has begun.
  bool Post(std::function<void()> fn);
  bool PostAfter(std::chrono::milliseconds delay, std::function<void()> fn);

  // Runs what is queued (delayed calls at once), then ends the threads. When called on one of its own threads
  // it does not wait for that thread, which keeps the dispatcher alive until it ends.
  void Stop();
  // True on the dispatcher's own threads, also once it has been stopped.
  bool IsCurrentThreadOwn() const;

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  mutable std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mReady;
  std::multimap<Clock::time_point, std::function<void()>> mDelayed;
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

}  // namespace zorvnet
