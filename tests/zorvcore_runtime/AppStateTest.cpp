/*
 * Drives the process-wide application state through SetState and checks what hangs on it: the
 * state names, the yes/no queries, the listeners on the station, the callbacks that destroy things
 * at a given state, and a singleton with an end state. The current state and the record of states
 * already reached outlive a single test, so the fixture clears both around each one. Listeners run
 * inside SetState, and the destroy callbacks follow them, which is why the tests can compare their
 * recorded events straight after the call.
 */
#include <zorvcore/AppState.h>
#include <zorvcore/SafeMessageListener.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/LazySingleton.h>

namespace {

using namespace zorvcore::appstatemanager;
using zorvcore::messaging::SafeMessageListener;

class AppStateTest : public ::testing::Test {
 protected:
  // Clears what an earlier test in the same process may have reached; the queries and the destroy
  // callbacks depend on that record as well as on the current state.
  void SetUp() override { ResetAppStatesForTesting(); }
  void TearDown() override { ResetAppStatesForTesting(); }
};

TEST_F(AppStateTest, NamesOfTheStates) {
  // Listed in numeric order of the states, so an entry's place carries meaning: a state inserted
  // in the middle needs its name at the same place here.
  const std::vector<std::string> expected = {
      "initialized-state",          "event-loop-running-state",    "app-running-state",
      "prepare-to-quit-state",      "will-terminate-state",        "event-loop-terminated-state",
      "terminating-state",          "fast-exit-state",             "will-terminate-initializers",
      "activated-state",            "deactivated-state",           "will-sleep-state",
      "did-wake-up-state"};
  for (int state = kFirstAppState; state <= kLastAppState; ++state) {
    // States count from 1 and the vector from 0: state 8, kFastExit, is compared with expected[7],
    // "fast-exit-state". A state added at the end without a name here would index past the vector.
    EXPECT_EQ(GetAppStateName(static_cast<AppState>(state)), expected[state - 1]);
  }
  EXPECT_STREQ(GetAppStateName(static_cast<AppState>(99)), "unknown");
}

// One row: the states set in this order from a fresh reset, then the answers expected after the
// last of them.
struct QueryCase {
  std::vector<AppState> states;
  bool eventLoopRunning;
  bool appRunning;
  bool terminating;
};

TEST_F(AppStateTest, QueriesFollowTheStatesReached) {
  // The app stops running at kPrepareToQuit, while the event loop runs on until
  // kEventLoopTerminated, and terminating begins at kWillTerminate. kFastExit does all three at
  // once. Activation and sleep states change none of the answers.
  const QueryCase cases[] = {
      {{}, false, false, false},
      {{kInitialized}, false, false, false},
      {{kInitialized, kEventLoopRunning}, true, false, false},
      {{kInitialized, kEventLoopRunning, kAppRunning}, true, true, false},
      {{kInitialized, kEventLoopRunning, kAppRunning, kDeactivated, kWillSleep, kDidWakeUp}, true, true, false},
      {{kInitialized, kEventLoopRunning, kAppRunning, kPrepareToQuit}, true, false, false},
      {{kInitialized, kEventLoopRunning, kAppRunning, kPrepareToQuit, kWillTerminate}, true, false, true},
      {{kInitialized, kEventLoopRunning, kAppRunning, kPrepareToQuit, kWillTerminate, kEventLoopTerminated},
       false, false, true},
      {{kInitialized, kEventLoopRunning, kAppRunning, kFastExit}, false, false, true},
  };
  for (const auto& testCase : cases) {
    // Reached states add up, so without this a row would inherit those of the row before it.
    ResetAppStatesForTesting();
    for (const AppState state : testCase.states) SetState(state);
    SCOPED_TRACE(testCase.states.size());
    EXPECT_EQ(IsEventLoopRunning(), testCase.eventLoopRunning);
    EXPECT_EQ(IsAppRunning(), testCase.appRunning);
    EXPECT_EQ(IsTerminating(), testCase.terminating);
    EXPECT_EQ(GetState(), testCase.states.empty() ? kUninitialized : testCase.states.back());
    // A state stays reached after later ones have replaced it as the current state.
    for (const AppState state : testCase.states) EXPECT_TRUE(HasReachedAppStateAlready(state));
  }
  // The last row ended in kFastExit, which makes IsTerminating true without marking kTerminating
  // as reached.
  EXPECT_FALSE(HasReachedAppStateAlready(kTerminating));
}

TEST_F(AppStateTest, InvalidStateIsReportedAndIgnored) {
  zorvcore::debug::ScAssertCapture asserts;
  SetState(static_cast<AppState>(0));
  // The valid states are 1 to 13, so 0 and 14 are the nearest values outside on either side. Each
  // gives one assert, which the capture counts.
  SetState(static_cast<AppState>(14));
  EXPECT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(GetState(), kUninitialized);
}

TEST_F(AppStateTest, ListenersHearEveryStateOnTheSettingThread) {
  std::vector<AppState> heard;
  // The vector is declared before the listener that refers to it, so it is destroyed after it. It
  // needs no lock, as the callback runs on this thread before SetState returns.
  SafeMessageListener listener(GetStationID(), [&heard](AppState state) { heard.push_back(state); });
  SetState(kInitialized);
  SetState(kEventLoopRunning);
  SetState(kWillSleep);
  EXPECT_EQ(heard, (std::vector<AppState>{kInitialized, kEventLoopRunning, kWillSleep}));
}

TEST_F(AppStateTest, StateSetByAListenerIsDeliveredAfterTheCurrentOne) {
  std::vector<std::string> heard;
  SafeMessageListener first(GetStationID(), [&heard](AppState state) {
    heard.push_back("first " + std::to_string(state));
    // The nested call only queues state 9. Delivered on the spot, it would reach the second
    // listener before 8 did. The condition keeps the listener from setting states again when it
    // hears 9.
    if (state == kFastExit) SetState(kWillTerminateInitializers);
  });
  SafeMessageListener second(GetStationID(), [&heard](AppState state) {
    heard.push_back("second " + std::to_string(state));
  });
  SetState(kFastExit);
  EXPECT_EQ(heard, (std::vector<std::string>{"first 8", "second 8", "first 9", "second 9"}));
}

TEST_F(AppStateTest, DestroyOnAppStateRunsAfterTheListenersAndAtOnceWhenReached) {
  std::vector<std::string> events;
  SafeMessageListener listener(GetStationID(), [&events](AppState state) {
    events.push_back("listener " + std::to_string(state));
  });
  zorvcore::utility::detail::DestroyOnAppState(kWillTerminateInitializers, [&] { events.push_back("first"); });
  zorvcore::utility::detail::DestroyOnAppState(kWillTerminateInitializers, [&] { events.push_back("second"); });
  SetState(kTerminating);
  EXPECT_EQ(events, std::vector<std::string>{"listener 7"});
  SetState(kWillTerminateInitializers);
  // The listener hears 9 first, then the callbacks run in reverse order of registration, so what
  // was set up last goes first.
  EXPECT_EQ(events, (std::vector<std::string>{"listener 7", "listener 9", "second", "first"}));
  // State 9 has been reached by now, so the callback runs inside this call instead of waiting for
  // a state that has already passed.
  zorvcore::utility::detail::DestroyOnAppState(kWillTerminateInitializers, [&] { events.push_back("late"); });
  EXPECT_EQ(events.back(), "late");
  // Reaching the state a second time must not run the callbacks again: "first" still occurs once.
  SetState(kWillTerminateInitializers);
  EXPECT_EQ(std::count(events.begin(), events.end(), "first"), 1);
}

// Counts its living instances, so the test can tell when the singleton's object is really
// destroyed.
struct Repeater {
  Repeater() { ++sLiving; }
  ~Repeater() { --sLiving; }
  static inline int sLiving = 0;
};

TEST_F(AppStateTest, LazySingletonLivesUntilItsEndState) {
  using Singleton = zorvcore::utility::LazySingleton<Repeater, kWillTerminateInitializers>;
  auto first = Singleton::Get();
  // The end of the singleton outlasts the state reset, so a repeated run in the same process finds
  // it gone from the start.
  if (!first) GTEST_SKIP() << "the singleton ended in an earlier repetition of this test";
  EXPECT_EQ(Singleton::Get(), first);
  EXPECT_EQ(Repeater::sLiving, 1);
  SetState(kWillTerminateInitializers);
  EXPECT_EQ(Singleton::Get(), nullptr);
  EXPECT_EQ(Repeater::sLiving, 1);  // still held here
  // The singleton gave up its own share at the end state; this pointer is the last owner, and
  // dropping it destroys the object.
  first.reset();
  EXPECT_EQ(Repeater::sLiving, 0);
  ResetAppStatesForTesting();
  EXPECT_EQ(Singleton::Get(), nullptr);  // ended for good
}

// States set from several threads at once each reach a listener exactly once, never two at a time.
TEST_F(AppStateTest, ConcurrentSettersAreDeliveredOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> heard{0};
  SafeMessageListener listener(GetStationID(), [&](AppState) {
    // fetch_add returns the count before the addition, so anything but 0 means another delivery
    // was still inside the listener.
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    heard.fetch_add(1);
    inside.fetch_sub(1);
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t) {
    setters.emplace_back([] {
      for (int i = 0; i < 100; ++i) SetState(i % 2 ? kActivated : kDeactivated);
    });
  }
  for (auto& setter : setters) setter.join();
  // 4 threads times 100 states. Setting the state that is already current counts too, and after
  // the joins no delivery may be outstanding.
  EXPECT_EQ(heard.load(), 400);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
