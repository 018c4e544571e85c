/*
 * Tracks the application's current state and the set of states reached so far, and announces each
 * change. SetState records and queues the state; the first caller to find no delivery in progress
 * drains the queue, sending a station message and then running the calls waiting for that state. A
 * call registered for a state already reached runs at once on the registering thread. One mutex
 * guards the changing data and is released before messages are sent or calls run, so listeners may
 * call back into these functions.
 */
#include <zorvcore/AppState.h>

#include <bitset>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <zorvcore/Assert.h>

namespace zorvcore::appstatemanager {
namespace {

struct StateCall {
  AppState state;
  std::function<void()> call;
};

class AppStateManager {
 public:
  static AppStateManager& Instance() {
    static auto* sManager = new AppStateManager();  // never destroyed: listeners may outlive static objects
    return *sManager;
  }

  const messaging::StationID& Station() const { return mStation; }

  // Records the state and, unless another call is delivering, delivers it and every state queued meanwhile.
  void Set(AppState state) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mCurrent = state;
      mReached.set(state);
      mPending.push_back(state);
      // A listener that sets state B while A is being delivered returns here: Current already
      // answers B, but B's message goes out only after A's calls have finished. Set may therefore
      // return before its state is delivered.
      if (mDelivering) return;
      mDelivering = true;
    }
    while (const auto next = TakeNextPending()) Deliver(*next);
  }

  AppState Current() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCurrent;
  }

  bool Reached(AppState state) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReached.test(state);
  }

  bool ReachedAny(AppState first, AppState last) const {
    std::lock_guard<std::mutex> lock(mMutex);
    // Both ends are included, and the range relies on the numeric order of the AppState values.
    for (int state = first; state <= last; ++state) {
      if (mReached.test(state)) return true;
    }
    return false;
  }

  void AddCall(AppState state, std::function<void()> call) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Testing and queuing share one lock with the marking in Set, so a call is either queued in
      // time for TakeCalls or sees the state as reached and runs below; none falls between.
      if (!mReached.test(state)) {
        mCalls.push_back({state, std::move(call)});
        return;
      }
    }
    RunCall(call);
  }

  // Waiting calls and undelivered states are kept; just the current state and the reached set
  // start over.
  void Reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCurrent = kUninitialized;
    mReached.reset();
  }

 private:
  AppStateManager() : mStation("zorvcore.appstatemanager") { messaging::RegisterStation(mStation); }

  std::optional<AppState> TakeNextPending() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPending.empty()) {
      // Cleared under the same lock that found the queue empty. Otherwise a state queued in
      // between would see a delivery in progress and be left with nobody to deliver it.
      mDelivering = false;
      return std::nullopt;
    }
    const AppState next = mPending.front();
    mPending.pop_front();
    return next;
  }

  void Deliver(AppState state) {
    messaging::SendMessageToStation(mStation, AppStateMessage(state));
    // The calls leave mCalls before they run, so each runs once and may register further calls
    // without disturbing this loop.
    for (auto& call : TakeCalls(state)) RunCall(call);
  }

  // Exceptions end here so that the remaining calls still run; one escaping through Deliver would
  // leave mDelivering set, and later states would only pile up.
  static void RunCall(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& error) {
      ZORV_ASSERT_MSG(false, "An app-state call raised: " << error.what());
    } catch (...) {
      ZORV_ASSERT_MSG(false, "An app-state call raised");
    }
  }

  // The calls waiting for `state`, last registered first.
  std::vector<std::function<void()>> TakeCalls(AppState state) {
    std::vector<std::function<void()>> due;
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto entry = mCalls.end(); entry != mCalls.begin();) {
      --entry;
      if (entry->state == state) {
        due.push_back(std::move(entry->call));
        // erase returns the position after the removed entry, and the decrement at the top of the
        // loop then steps to the one before it. Calls A, B, C for one state come out as C, B, A.
        entry = mCalls.erase(entry);
      }
    }
    return due;
  }

  const messaging::StationID mStation;
  mutable std::mutex mMutex;
  AppState mCurrent = kUninitialized;
  std::bitset<kLastAppState + 1> mReached;
  std::deque<AppState> mPending;
  bool mDelivering = false;
  std::vector<StateCall> mCalls;
};

// Guards the bitset behind mReached, whose set and test throw for an index out of range.
bool IsValidState(AppState state) { return state >= kFirstAppState && state <= kLastAppState; }

}  // namespace

const char* GetAppStateName(AppState state) {
  // Indexed by the state's value, so the order must follow the enum; a new state needs its name at
  // the same position.
  static const char* const kNames[] = {
      "uninitialized",        "initialized-state",           "event-loop-running-state",
      "app-running-state",    "prepare-to-quit-state",       "will-terminate-state",
      "event-loop-terminated-state", "terminating-state",    "fast-exit-state",
      "will-terminate-initializers", "activated-state",      "deactivated-state",
      "will-sleep-state",     "did-wake-up-state"};
  return state >= kUninitialized && state <= kLastAppState ? kNames[state] : "unknown";
}

const messaging::StationID& GetStationID() { return AppStateManager::Instance().Station(); }

void SetState(AppState state) {
  ZORV_ASSERT_MSG(IsValidState(state), "SetState: no app state " << static_cast<int>(state));
  // Checked again because the assertion only reports; an invalid state is dropped and changes
  // nothing.
  if (IsValidState(state)) AppStateManager::Instance().Set(state);
}

AppState GetState() { return AppStateManager::Instance().Current(); }

bool HasReachedAppStateAlready(AppState state) {
  return IsValidState(state) && AppStateManager::Instance().Reached(state);
}

bool IsAppRunning() {
  auto& manager = AppStateManager::Instance();
  // Reached states stay reached until a reset, so this turns false for good at kPrepareToQuit,
  // whatever state is set later.
  return manager.Reached(kAppRunning) && !manager.ReachedAny(kPrepareToQuit, kWillTerminateInitializers);
}

// Begins at kWillTerminate, so after kPrepareToQuit alone both this and IsAppRunning are false.
bool IsTerminating() { return AppStateManager::Instance().ReachedAny(kWillTerminate, kWillTerminateInitializers); }

bool IsEventLoopRunning() {
  auto& manager = AppStateManager::Instance();
  return manager.Reached(kEventLoopRunning) &&
         !manager.ReachedAny(kEventLoopTerminated, kWillTerminateInitializers);
}

void CallAfterAppState(AppState state, std::function<void()> call) {
  ZORV_ASSERT_MSG(IsValidState(state) && call, "CallAfterAppState: no app state or no call");
  if (IsValidState(state) && call) AppStateManager::Instance().AddCall(state, std::move(call));
}

void ResetAppStatesForTesting() { AppStateManager::Instance().Reset(); }

}  // namespace zorvcore::appstatemanager

namespace zorvcore::utility::detail {

void DestroyOnAppState(appstatemanager::AppState state, std::function<void()> destroy) {
  appstatemanager::CallAfterAppState(state, std::move(destroy));
}

}  // namespace zorvcore::utility::detail
