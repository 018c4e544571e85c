#pragma once
// The application's states, announced by the host with SetState and delivered as AppStateMessage on the
// app-state station, synchronously, on the thread that sets the state (the host sets them on its main thread).
// States set while an announcement is being delivered (from a listener or another thread) are delivered after
// it, in the order they were set, by the thread that is delivering; every query below answers at once.

#include <cstdint>
#include <functional>
#include <tuple>

#include <zorvcore/Message.h>
#include <zorvcore/MessageStation.h>

namespace zorvcore::appstatemanager {

enum AppState : std::int32_t {
  kUninitialized = 0,
  kInitialized = 1,
  kEventLoopRunning = 2,
  kAppRunning = 3,
  kPrepareToQuit = 4,
  kWillTerminate = 5,
  kEventLoopTerminated = 6,
  kTerminating = 7,
  kFastExit = 8,
  kWillTerminateInitializers = 9,
  kActivated = 10,
  kDeactivated = 11,
  kWillSleep = 12,
  kDidWakeUp = 13,
};
constexpr AppState kFirstAppState = kInitialized;
constexpr AppState kLastAppState = kDidWakeUp;

// "initialized-state" ... "did-wake-up-state"; "uninitialized" for 0 and "unknown" for values out of range.
const char* GetAppStateName(AppState state);

class AppStateMessage : public messaging::MessageImpl<AppStateMessage> {
 public:
  explicit AppStateMessage(AppState state) : mState(state) {}
  AppState GetState() const { return mState; }
  std::tuple<AppState> GetArguments() const { return {mState}; }

 private:
  AppState mState;
};

// The app-state station ("zorvcore.appstatemanager"), registered for the life of the process.
const messaging::StationID& GetStationID();

// Records `state` and announces it. States outside 1..13 are reported as an assertion and ignored.
void SetState(AppState state);
// The state set last (kUninitialized before the first).
AppState GetState();
bool HasReachedAppStateAlready(AppState state);
// Running: app-running reached, prepare-to-quit and the terminating states (4..9) not yet.
bool IsAppRunning();
// Terminating: will-terminate or a later state of the end (5..9) reached.
bool IsTerminating();
// The event loop runs from event-loop-running until event-loop-terminated or a later state of the end (6..9).
bool IsEventLoopRunning();

// Runs `call` once, when `state` is announced (after the listeners of that announcement, on the announcing
// thread), or at once when the state was reached already. Calls of one state run last registered first.
void CallAfterAppState(AppState state, std::function<void()> call);

// Test control: forgets the states reached so far (registered calls stay and wait for their state).
void ResetAppStatesForTesting();

}  // namespace zorvcore::appstatemanager

namespace zorvcore::utility::detail {

// Destroys an object (runs `destroy`) when `state` is announced, as CallAfterAppState does.
void DestroyOnAppState(appstatemanager::AppState state, std::function<void()> destroy);

}  // namespace zorvcore::utility::detail
