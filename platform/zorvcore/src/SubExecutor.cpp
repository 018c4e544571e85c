/*
 * Runs tasks on a parent executor while limiting how many are in progress. CallAsync queues a task
 * and posts a job to the parent if a slot is free; RunJob runs one task, then posts a follow-up
 * job in the same slot while work remains. The handle and its jobs share one State, whose mutex
 * guards the queue, both counters and the shutdown flag, and is released before a task runs or the
 * parent is called.
 */
#include "SubExecutor.h"

#include "DelayedCallScheduler.h"


namespace zorvcore::threads {
namespace {
thread_local const void* tCurrentSubExecutorState = nullptr;

class CurrentStateScope {
 public:
  explicit CurrentStateScope(const void* state) : mPrevious(tCurrentSubExecutorState) {
    tCurrentSubExecutorState = state;
  }
  ~CurrentStateScope() { tCurrentSubExecutorState = mPrevious; }

 private:
  const void* mPrevious;
};
}  // namespace

SubExecutor::SubExecutor(AsyncExecutorRef parent, std::size_t maxConcurrent) : mState(std::make_shared<State>()) {
  mState->parent = std::move(parent);
  mState->maxConcurrent = maxConcurrent;
  // A null parent gives an executor that is shut down from the start, so PostJob never
  // dereferences it.
  mState->shutDown = !mState->parent;
}

bool SubExecutor::CallAsync(Task task, std::chrono::milliseconds delay) {
  if (delay.count() != 0) return DelayedCallScheduler::CallAsyncAfter(*this, std::move(task), delay);
  if (!task) return false;
  bool startJob = false;
  {
    std::lock_guard lock(mState->mutex);
    if (mState->shutDown) return false;
    mState->queue.push_back(std::move(task));
    // With maxConcurrent 2 and three posts before any task ends, the first two raise activeJobs to
    // 1 and 2 and post jobs; the third only queues and is reached by a follow-up job.
    if (mState->maxConcurrent == 0 || mState->activeJobs < mState->maxConcurrent) {
      ++mState->activeJobs;
      startJob = true;
    }
  }
  return !startJob || PostJob(mState);
}

bool SubExecutor::PostJob(const std::shared_ptr<State>& state) {
  if (state->parent->CallAsync([state] { RunJob(state); })) return true;
  OnParentRefused(state);
  return false;
}

void SubExecutor::RunJob(const std::shared_ptr<State>& state) {
  Task task;
  {
    std::lock_guard lock(state->mutex);
    if (state->shutDown || state->queue.empty()) {
      --state->activeJobs;
      state->idle.notify_all();
      return;
    }
    task = std::move(state->queue.front());
    state->queue.pop_front();
    ++state->runningTasks;
  }
  {
    CurrentStateScope scope(state.get());
    RunTask(task);
    // Frees the task's captures while the thread still counts as this executor's and before
    // Shutdown can see the task as finished.
    task = nullptr;
  }
  bool more = false;
  {
    std::lock_guard lock(state->mutex);
    --state->runningTasks;
    more = !state->shutDown && !state->queue.empty();
    if (!more) {
      --state->activeJobs;
      state->idle.notify_all();
    }
  }
  // One task per job, so that other users of the parent get their turn between our tasks.
  if (more) PostJob(state);
}

void SubExecutor::OnParentRefused(const std::shared_ptr<State>& state) {
  // Declared outside the lock, so the dropped tasks' destructors run unlocked and may call back
  // into the executor.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(state->mutex);
    state->shutDown = true;
    dropped.swap(state->queue);
    --state->activeJobs;
    state->idle.notify_all();
  }
}

bool SubExecutor::RunsTasksOnCurrentThread() const { return tCurrentSubExecutorState == mState.get(); }

void SubExecutor::Shutdown() {
  std::deque<Task> dropped;
  std::unique_lock lock(mState->mutex);
  mState->shutDown = true;
  dropped.swap(mState->queue);
  lock.unlock();
  dropped.clear();
  DelayedCallScheduler::Instance().DropCallsFor(this);
  lock.lock();
  // Running tasks are waited for; a job still queued on the parent ends without running anything.
  const std::size_t self = RunsTasksOnCurrentThread() ? 1 : 0;
  // A task shutting down its own executor discounts itself; otherwise it would wait for its own
  // end.
  mState->idle.wait(lock, [&] { return mState->runningTasks <= self; });
}

bool SubExecutor::IsShutDown() const {
  std::lock_guard lock(mState->mutex);
  return mState->shutDown;
}

}  // namespace zorvcore::threads
