#include <zorvcore/CallGate.h>

#include <algorithm>

namespace zorvcore::messaging::detail {

bool CallGate::Enter() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mOpen) return false;
  mCallers.push_back(std::this_thread::get_id());
  return true;
}

void CallGate::Exit() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto caller = std::find(mCallers.begin(), mCallers.end(), std::this_thread::get_id());
    if (caller != mCallers.end()) mCallers.erase(caller);
  }
  mCallEnded.notify_all();
}

void CallGate::Close(bool waitForCalls) {
  std::unique_lock<std::mutex> lock(mMutex);
  mOpen = false;
  if (waitForCalls) mCallEnded.wait(lock, [this] { return OnlyCurrentThreadInside(); });
}

bool CallGate::CloseWithin(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mMutex);
  mOpen = false;
  return mCallEnded.wait_for(lock, limit, [this] { return OnlyCurrentThreadInside(); });
}

bool CallGate::IsOpen() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOpen;
}

bool CallGate::OnlyCurrentThreadInside() const {
  const auto self = std::this_thread::get_id();
  return std::all_of(mCallers.begin(), mCallers.end(), [self](std::thread::id id) { return id == self; });
}

}  // namespace zorvcore::messaging::detail
