/*
 * Keeps posted tasks in a set and runs them on one owning thread. CallAsync may be called from any
 * thread: it stamps a task with a due time and a sequence number and wakes waiting threads. The
 * owner runs due tasks with Pump, or sleeps in WaitUntilDue first, as Run and PumpUntil do. One
 * mutex guards the entries, owner and shutdown flag, and tasks run with it released, so they may
 * post to the loop.
 */
#include <zorvcore/EventLoop.h>

#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {
namespace {
thread_local const EventLoop* tPumpingLoop = nullptr;

// Marks the loop being pumped on this thread. The previous value is restored, so a task may pump
// another loop and the outer one is recognised again afterwards.
class PumpingScope {
 public:
  explicit PumpingScope(const EventLoop* loop) : mPrevious(tPumpingLoop) { tPumpingLoop = loop; }
  ~PumpingScope() { tPumpingLoop = mPrevious; }

 private:
  const EventLoop* mPrevious;
};
}  // namespace

EventLoop::EventLoop(std::thread::id owner) : mOwner(owner) {}

EventLoop::~EventLoop() { Shutdown(); }

bool EventLoop::CallAsync(Task task, std::chrono::milliseconds delay) {
  if (!task) return false;
  {
    std::lock_guard lock(mMutex);
    if (!mShutDown) {
      // The clock is read under the lock so that immediate calls keep their posting order.
      const auto due = Clock::now() + ScaleMilliseconds(delay);
      mEntries.insert(Entry{due, mNextSequence++, std::move(task)});
      if (mWaiters != 0) mChanged.notify_all();
      return true;
    }
  }
  return false;  // `task` is destroyed here, outside the lock
}

bool EventLoop::RunsTasksOnCurrentThread() const {
  // A task stays on the loop's thread until its pump ends, even if SetOwner has named another
  // owner meanwhile.
  if (tPumpingLoop == this) return true;
  std::lock_guard lock(mMutex);
  return mOwner == std::this_thread::get_id();
}

void EventLoop::Shutdown() {
  // Declared outside the locked block, so the dropped tasks are destroyed after the unlock and
  // their destructors may call the loop.
  std::multiset<Entry> dropped;
  {
    std::lock_guard lock(mMutex);
    mShutDown = true;
    dropped.swap(mEntries);
    mChanged.notify_all();
  }
}

bool EventLoop::IsShutDown() const {
  std::lock_guard lock(mMutex);
  return mShutDown;
}

void EventLoop::SetOwner(std::thread::id owner) {
  std::lock_guard lock(mMutex);
  mOwner = owner;
}

std::thread::id EventLoop::GetOwner() const {
  std::lock_guard lock(mMutex);
  return mOwner;
}

bool EventLoop::IsOwnerThread() {
  std::lock_guard lock(mMutex);
  // A loop without an owner is claimed by the first thread that asks, which Pump does too.
  if (mOwner == std::thread::id()) mOwner = std::this_thread::get_id();
  return mOwner == std::this_thread::get_id();
}

bool EventLoop::TakeDue(Clock::time_point now, std::uint64_t sequenceLimit, Task& task) {
  std::lock_guard lock(mMutex);
  for (auto it = mEntries.begin(); it != mEntries.end() && it->due <= now; ++it) {
    if (it->sequence < sequenceLimit) {
      task = std::move(it->task);
      mEntries.erase(it);
      return true;
    }
  }
  return false;
}

std::size_t EventLoop::Pump() {
  if (!IsOwnerThread()) {
    ZORV_ASSERT_MSG(false, "An event loop may only be pumped by the thread that owns it");
    return 0;
  }
  PumpingScope scope(this);
  const auto now = Clock::now();
  std::uint64_t sequenceLimit;
  {
    std::lock_guard lock(mMutex);
    // Tasks posted during this pump wait for the next one: with a limit of 7, entries 0 to 6 may
    // run, and a task that reposts itself gets 7 or more and cannot keep Pump from returning.
    sequenceLimit = mNextSequence;
  }
  std::size_t count = 0;
  Task task;
  while (TakeDue(now, sequenceLimit, task)) {
    RunTask(task);
    task = nullptr;  // captured state is released before the next call runs
    ++count;
  }
  return count;
}

bool EventLoop::PumpUntilIdle(Clock::time_point deadline) {
  while (true) {
    Pump();
    {
      std::lock_guard lock(mMutex);
      if (mEntries.empty() || mEntries.begin()->due > Clock::now()) return true;
    }
    if (Clock::now() >= deadline) return false;
  }
}

bool EventLoop::WaitUntilDue(Clock::time_point deadline) {
  std::unique_lock lock(mMutex);
  while (true) {
    if (mShutDown) return false;
    const auto now = Clock::now();
    if (!mEntries.empty() && mEntries.begin()->due <= now) return true;
    if (now >= deadline) return false;
    ++mWaiters;
    // With nothing queued and no deadline there is no time to wait for, only a notification.
    if (mEntries.empty() && deadline == Clock::time_point::max()) {
      mChanged.wait(lock);
    } else {
      // A copy of the first due time: the entry may go while we wait.
      const auto wake = mEntries.empty() ? deadline : std::min(deadline, mEntries.begin()->due);
      mChanged.wait_until(lock, wake);
    }
    --mWaiters;
  }
}

std::size_t EventLoop::WaitAndPump(Clock::time_point deadline) { return WaitUntilDue(deadline) ? Pump() : 0; }

std::size_t EventLoop::PumpUntil(Clock::time_point deadline) {
  std::size_t count = Pump();
  while (WaitUntilDue(deadline)) count += Pump();
  return count;
}

void EventLoop::Run() {
  while (WaitUntilDue(Clock::time_point::max())) Pump();
}

std::size_t EventLoop::PendingCount() const {
  std::lock_guard lock(mMutex);
  return mEntries.size();
}

std::shared_ptr<EventLoop> CreateEventLoopExecutor() { return std::make_shared<EventLoop>(); }

}  // namespace zorvcore::threads
