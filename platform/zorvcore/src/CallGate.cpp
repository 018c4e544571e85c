#include <zorvcore/CallGate.h>

#include <algorithm>
#include <cstddef>

namespace zorvcore::messaging::detail {
namespace {

constexpr std::size_t kTrackedCalls = 64;
// The gates the current thread is inside, outermost first. Trivially destructible, so that calls made while
// the thread ends (static destruction included) still find it.
thread_local const CallGate* tGates[kTrackedCalls];
thread_local std::size_t tDepth = 0;

}  // namespace

bool CallGate::Enter() {
  mInside.fetch_add(1);
  if (!mOpen.load()) {
    Leave();
    return false;
  }
  if (tDepth < kTrackedCalls) tGates[tDepth] = this;
  ++tDepth;
  return true;
}

void CallGate::Exit() {
  if (tDepth > 0) --tDepth;
  Leave();
}

// A closer that checked mInside before this decrement has closed the gate before it, so it is told here.
void CallGate::Leave() {
  mInside.fetch_sub(1);
  if (!mOpen.load()) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCallEnded.notify_all();
  }
}

void CallGate::Close(bool waitForCalls) {
  mOpen.store(false);
  if (!waitForCalls) return;
  std::unique_lock<std::mutex> lock(mMutex);
  mCallEnded.wait(lock, [this] { return mInside.load() == CallsOfCurrentThread(); });
}

bool CallGate::CloseWithin(std::chrono::milliseconds limit) {
  mOpen.store(false);
  std::unique_lock<std::mutex> lock(mMutex);
  return mCallEnded.wait_for(lock, limit, [this] { return mInside.load() == CallsOfCurrentThread(); });
}

bool CallGate::IsOpen() const { return mOpen.load(); }

std::size_t CallGate::CallsOfCurrentThread() const {
  const std::size_t tracked = std::min(tDepth, kTrackedCalls);
  return static_cast<std::size_t>(std::count(tGates, tGates + tracked, this));
}

}  // namespace zorvcore::messaging::detail
