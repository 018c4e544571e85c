#pragma once
// An event loop: a FIFO queue of calls, immediate or delayed, run by the one thread that pumps it. Calls run in
// the order in which they became due (calls due at the same moment in the order they were posted). The main
// thread's queue is one; CreateEventLoopExecutor makes others, and a threaded executor runs one on its thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include <zorvcore/Executor.h>

namespace zorvcore::threads {

class EventLoop final : public AsyncExecutor {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread may post; the loop belongs to `owner` (the thread allowed to pump it), or to the first thread
  // that pumps it when no owner is given.
  explicit EventLoop(std::thread::id owner = {});
  ~EventLoop() override;

  bool CallAsync(Task task, std::chrono::milliseconds delay = {}) override;
  bool RunsTasksOnCurrentThread() const override;
  // Drops every queued call and refuses new ones; wakes a thread waiting in Run or PumpUntil. Unlike other
  // executors it does not wait for a call that is running (the pumping thread finishes it on its own).
  void Shutdown() override;
  bool IsShutDown() const override;

  // Hands the loop to another thread (the host registering its main thread).
  void SetOwner(std::thread::id owner);
  std::thread::id GetOwner() const;

  // Owner thread only. Runs the calls that were due when the pump began (not those they post). Returns how
  // many ran; 0 when called from another thread, which is reported as an assertion.
  std::size_t Pump();
  // Pumps until nothing is due (calls not yet due count as idle) or `deadline` passes; true when idle.
  bool PumpUntilIdle(Clock::time_point deadline);
  // Sleeps until a call is due (or `deadline` passes, or the loop shuts down), then pumps. Returns how many ran.
  std::size_t WaitAndPump(Clock::time_point deadline);
  // Pumps every call that becomes due before `deadline`, sleeping in between. Returns how many ran.
  std::size_t PumpUntil(Clock::time_point deadline);
  // Pumps until Shutdown (a threaded executor's thread).
  void Run();

  // Number of queued calls, due or not.
  std::size_t PendingCount() const;

 private:
  struct Entry {
    Clock::time_point due;
    std::uint64_t sequence;
    mutable Task task;
    bool operator<(const Entry& other) const {
      return due != other.due ? due < other.due : sequence < other.sequence;
    }
  };

  bool IsOwnerThread();
  // True when a call is due; false when `deadline` passed or the loop was shut down first.
  bool WaitUntilDue(Clock::time_point deadline);
  // Takes the first entry due at `now` and posted before `sequenceLimit`; false when there is none.
  bool TakeDue(Clock::time_point now, std::uint64_t sequenceLimit, Task& task);

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::multiset<Entry> mEntries;
  std::uint64_t mNextSequence = 0;
  std::size_t mWaiters = 0;  // threads sleeping in WaitUntilDue
  std::thread::id mOwner;
  bool mShutDown = false;
};

// The name under which callers of the main thread's executor know its event loop.
using AsyncEventLoopAdaptor = EventLoop;

// A new event loop, pumped by whichever thread first pumps it.
std::shared_ptr<EventLoop> CreateEventLoopExecutor();

}  // namespace zorvcore::threads
