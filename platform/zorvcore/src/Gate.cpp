#include <zorvcore/Gate.h>

namespace zorvcore::threads {

Gate::Gate(bool open) : mOpen(open) {}

void Gate::Open() {
  std::lock_guard lock(mMutex);
  mOpen = true;
  // Under the lock: a released waiter may destroy the gate as soon as it runs.
  mOpened.notify_all();
}

void Gate::Close() {
  std::lock_guard lock(mMutex);
  mOpen = false;
}

bool Gate::IsOpen() const {
  std::lock_guard lock(mMutex);
  return mOpen;
}

bool Gate::PassThrough(std::chrono::nanoseconds timeout) const { return PassThroughUntil(Clock::now() + timeout); }

bool Gate::PassThroughUntil(Clock::time_point deadline) const {
  std::unique_lock lock(mMutex);
  return mOpened.wait_until(lock, deadline, [&] { return mOpen; });
}

void Gate::PassThrough() const {
  std::unique_lock lock(mMutex);
  mOpened.wait(lock, [&] { return mOpen; });
}

}  // namespace zorvcore::threads
