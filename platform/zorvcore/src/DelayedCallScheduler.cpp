/*
 * Holds delayed tasks in a map ordered by due time, and one timer thread sleeps until the earliest
 * is due, then posts it to its executor. Schedule, TakeCallsFor and Shutdown change the map under
 * mMutex; Schedule and Shutdown also wake the thread so that it looks again.
 */
#include "DelayedCallScheduler.h"

#include <vector>

#include <zorvcore/TimeScale.h>

namespace zorvcore::threads {

DelayedCallScheduler& DelayedCallScheduler::Instance() {
  // Never destroyed; ShutdownExecutors stops it before the process ends.
  static auto* scheduler = new DelayedCallScheduler();
  return *scheduler;
}

bool DelayedCallScheduler::CallAsyncAfter(AsyncExecutor& target, Task task, std::chrono::milliseconds delay) {
  if (!task || target.IsShutDown()) return false;
  // The target must be owned by a shared_ptr, or shared_from_this throws.
  return Instance().Schedule(target.shared_from_this(), std::move(task), ScaleMilliseconds(delay));
}

bool DelayedCallScheduler::Schedule(AsyncExecutorRef target, Task task, std::chrono::nanoseconds delay) {
  if (!target || !task) return false;
  {
    std::lock_guard lock(mMutex);
    if (!mShutDown) {
      if (!mThread) mThread = CreateNamedThread("zorv-timer", [this] { Run(); });
      // The sequence number breaks ties: of two calls due at the same instant, number 4 is posted
      // before number 5.
      mCalls.emplace(std::make_pair(Clock::now() + delay, mNextSequence++), Call{std::move(target), std::move(task)});
      mChanged.notify_all();
      return true;
    }
  }
  return false;
}

void DelayedCallScheduler::DropCallsFor(const AsyncExecutor* target) { TakeCallsFor(target); }

std::vector<Task> DelayedCallScheduler::TakeCallsFor(const AsyncExecutor* target) {
  std::vector<Task> taken;
  std::vector<AsyncExecutorRef> targets;
  {
    std::lock_guard lock(mMutex);
    for (auto it = mCalls.begin(); it != mCalls.end();) {
      if (it->second.target.get() == target) {
        taken.push_back(std::move(it->second.task));
        targets.push_back(std::move(it->second.target));
        it = mCalls.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The references to the target go outside the lock: the last one may destroy it.
  return taken;
}

void DelayedCallScheduler::Shutdown() {
  // Declared before the lock, so the dropped tasks and their executors are destroyed after it is
  // released.
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, Call> dropped;
  std::unique_ptr<NamedThreadInstance> thread;
  {
    std::lock_guard lock(mMutex);
    mShutDown = true;
    dropped.swap(mCalls);
    thread = std::move(mThread);
    mChanged.notify_all();
  }
  // Joined outside the lock, because Run needs mMutex to see mShutDown. The timer thread itself
  // must not call this.
  if (thread) thread->Join();
}

void DelayedCallScheduler::Run() {
  std::unique_lock lock(mMutex);
  while (!mShutDown) {
    if (mCalls.empty()) {
      mChanged.wait(lock);
      continue;
    }
    const auto first = mCalls.begin();
    const Clock::time_point due = first->first.first;  // a copy: the entry may go while we wait
    if (due > Clock::now()) {
      // A wake-up proves nothing by itself: an earlier call may have arrived or this one been
      // taken out, so the loop starts over.
      mChanged.wait_until(lock, due);
      continue;
    }
    Call call = std::move(first->second);
    mCalls.erase(first);
    // Posting and releasing the executor happen unlocked, since either may call back into the
    // scheduler and would deadlock on mMutex. The entry is already erased, so TakeCallsFor no
    // longer finds it.
    lock.unlock();
    call.target->CallAsync(std::move(call.task));
    call.target.reset();
    lock.lock();
  }
}

}  // namespace zorvcore::threads
