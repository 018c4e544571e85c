#include "CallbackDispatcher.h"

#include <pthread.h>

#include <exception>
#include <string>
#include <utility>

#include "NetTrace.h"

namespace zorvnet {

namespace {
// The dispatcher whose thread this is, if any.
thread_local const CallbackDispatcher* tOwner = nullptr;
// Keeps the dispatcher alive for a thread of its own that stopped it and so was left to end by itself.
thread_local std::shared_ptr<CallbackDispatcher> tStoppedOwner;
}  // namespace

CallbackDispatcher::CallbackDispatcher(std::size_t threadCount) {
  for (std::size_t i = 0; i < threadCount; ++i) {
    mThreads.emplace_back([this, i] {
      const std::string name = "zorvnet-cb-" + std::to_string(i);
      ::pthread_setname_np(::pthread_self(), name.c_str());
      tOwner = this;
      Run();
      tOwner = nullptr;
      // May destroy the dispatcher, here on its own thread, which nobody waits for.
      tStoppedOwner.reset();
    });
  }
}

CallbackDispatcher::~CallbackDispatcher() { Stop(); }

namespace {
constexpr std::size_t kSharedThreadCount = 4;

struct SharedSlot {
  std::mutex mMutex;
  std::shared_ptr<CallbackDispatcher> mDispatcher;
};

// Never destroyed, so that it outlives every static that stops it at exit (the global processor's slot does).
SharedSlot& GetSharedSlot() {
  static SharedSlot* const sSlot = new SharedSlot;
  return *sSlot;
}
}  // namespace

std::shared_ptr<CallbackDispatcher> CallbackDispatcher::Shared() {
  SharedSlot& slot = GetSharedSlot();
  std::lock_guard lock(slot.mMutex);
  if (!slot.mDispatcher) slot.mDispatcher = std::make_shared<CallbackDispatcher>(kSharedThreadCount);
  return slot.mDispatcher;
}

void CallbackDispatcher::StopShared() {
  std::shared_ptr<CallbackDispatcher> dispatcher;
  {
    SharedSlot& slot = GetSharedSlot();
    std::lock_guard lock(slot.mMutex);
    dispatcher.swap(slot.mDispatcher);
  }
  if (dispatcher) dispatcher->Stop();
}

bool CallbackDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mMutex);
    if (mStopping) return false;
    mReady.push_back(std::move(fn));
  }
  mWake.notify_one();
  return true;
}

bool CallbackDispatcher::PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mMutex);
    if (mStopping) return false;
    mDelayed.emplace(Clock::now() + delay, std::move(fn));
  }
  // Every thread may be waiting for a later deadline.
  mWake.notify_all();
  return true;
}

void CallbackDispatcher::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
    // Delayed calls are due now: each of them completes something that must not be lost.
    for (auto& [due, fn] : mDelayed) mReady.push_back(std::move(fn));
    mDelayed.clear();
    threads.swap(mThreads);
  }
  mWake.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Still running the call that stopped it: it returns to Run, which must find the dispatcher there.
      tStoppedOwner = weak_from_this().lock();
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

bool CallbackDispatcher::IsCurrentThreadOwn() const { return tOwner == this; }

void CallbackDispatcher::Run() {
  std::unique_lock lock(mMutex);
  while (true) {
    if (!mDelayed.empty() && mDelayed.begin()->first <= Clock::now()) {
      mReady.push_back(std::move(mDelayed.begin()->second));
      mDelayed.erase(mDelayed.begin());
    }
    if (!mReady.empty()) {
      auto fn = std::move(mReady.front());
      mReady.pop_front();
      lock.unlock();
      try {
        fn();
      } catch (const std::exception& error) {
        ZORV_TRACE(1, kTraceChannel, "a callback threw: " << error.what() << "\r\n");
      } catch (...) {
        ZORV_TRACE(1, kTraceChannel, "a callback threw an unknown exception\r\n");
      }
      fn = nullptr;
      lock.lock();
      continue;
    }
    if (mStopping) return;
    if (mDelayed.empty()) {
      mWake.wait(lock);
    } else {
      // A copy: another thread may take the entry while this one waits.
      const Clock::time_point due = mDelayed.begin()->first;
      mWake.wait_until(lock, due);
    }
  }
}

}  // namespace zorvnet
