/*
 * Turns app states into registry values under the caller's key path and into timed trace lines for
 * the caller's sink. Record drives it: it filters the state, writes it through the shared registry
 * helpers, then adds the values that belong to that state. Will-terminate restarts the lap timer
 * and takes a time stamp, from which the later shut-down states measure their durations. The
 * timer, last lap and start offset share one mutex; the stamp and the notification id are atomics.
 */
#include "zorvappsupport/analytics/src/ShutdownInstrumentationRecorder.h"

#include <zorvcore/AppState.h>
#include <zorvcore/HighPrecisionTime.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/RegistryKey.h>

#include <cstdio>

#include "zorvappsupport/analytics/ProcessUpTime.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationCommon.h"

namespace zorvappsupport::analytics {

namespace appstatemanager = zorvcore::appstatemanager;
namespace values = shutdownvalues;

ShutdownInstrumentationRecorder::ShutdownInstrumentationRecorder(std::function<void(std::string line)> traceLine)
    : mTraceLine(std::move(traceLine)), mTraceStartOffset(static_cast<double>(GetProcessUpTimeMs())) {}

ShutdownInstrumentationRecorder::~ShutdownInstrumentationRecorder() {
  // Zero means nothing was registered. The registered callback holds `this`, so it has to go
  // before the members do.
  if (const auto registration = mInitializerNotification.load(); registration != 0) {
    zorvcore::config::UnregisterNotification(registration);
  }
}

void ShutdownInstrumentationRecorder::TraceProcessBeginAndInitializers() {
  TraceTime("main", "begin");
  mInitializerNotification.store(zorvcore::config::RegisterNotificationForRegex(
      ".*", [this](const std::string& name, zorvcore::config::EInitializerStatusFlags flags) {
        TraceTime(name, zorvcore::config::Convert(flags));
      }));
}

void ShutdownInstrumentationRecorder::StartLapTimer() {
  std::lock_guard<std::mutex> lock(mMutex);
  mLapTimer.Start();
}

void ShutdownInstrumentationRecorder::TraceTime(const std::string& name, const std::string& text) {
  double total = 0;
  double delta = 0;
  {
    // The lock covers the arithmetic alone and the sink runs outside it. With an offset of 200,
    // laps of 50 and then 80 print totals of 250 and 280, the second with a delta of 30.
    std::lock_guard<std::mutex> lock(mMutex);
    const double lap = mLapTimer.LapMilliSeconds();
    delta = lap - mLastLap;
    mLastLap = lap;
    total = lap + mTraceStartOffset;
  }
  char numbers[96];
  std::snprintf(numbers, sizeof(numbers), "%f (%f) ", total, delta);
  mTraceLine(numbers + name + " - " + text);
}

void ShutdownInstrumentationRecorder::Record(std::uint32_t state, const zorvcore::UTF8String& keyPath,
                                             const std::function<void()>& onInitialized,
                                             const std::function<void(double, double)>& onAppRunning) {
  // Returns before the app state is written, so going to sleep never replaces the last recorded
  // state.
  if (state == appstatemanager::kWillSleep || state == appstatemanager::kDidWakeUp) {
    shutdownregistry::SetUInt32(keyPath, values::kLastPowerState, state);
    return;
  }
  if (!IsRecordedAppState(state)) return;
  const zorvcore::ScDelayFlushingChangesToOS flushTogether;
  if (state == appstatemanager::kInitialized) {
    TraceTime("app-state", "initialized");
    onInitialized();
  }
  WriteAppStateToRegistry(state, AppStateWriteMode::kState, keyPath);
  switch (state) {
    case appstatemanager::kAppRunning: {
      double offset = 0;
      double lap = 0;
      {
        // The block must end before TraceTime, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mMutex);
        offset = mTraceStartOffset;
        lap = mLapTimer.LapMilliSeconds();
      }
      TraceTime("app-state", "app running");
      onAppRunning(offset, lap);
      break;
    }
    case appstatemanager::kPrepareToQuit: TraceTime("app-state", "prepare to quit"); break;
    case appstatemanager::kWillTerminate:
      TraceTime("app-state", "will terminate");
      {
        // The line above still counts from the start-up offset; from here on totals count from
        // will-terminate.
        std::lock_guard<std::mutex> lock(mMutex);
        mTraceStartOffset = 0;
        mLastLap = 0;
        mLapTimer.Reset();
        mLapTimer.Start();
      }
      mWillTerminateStamp.store(zorvcore::utility::HighPrecisionTime::GetCurrentTimeStamp());
      // The value's presence is the marker, not the 0: it is deleted at the last states, so one
      // left behind tells of a shut-down that began but did not finish.
      shutdownregistry::SetUInt32(keyPath, values::kShutdownStarted, 0);
      break;
    case appstatemanager::kEventLoopTerminated:
      TraceTime("app-state", "eventloop terminated");
      // A zero stamp means will-terminate never came, so there is no duration to write.
      if (const auto stamp = mWillTerminateStamp.load(); stamp != 0) {
        shutdownregistry::SetUInt32(keyPath, values::kGUIShutdownEndTime, ElapsedMillisecondsSince(stamp));
      }
      break;
    case appstatemanager::kTerminating: TraceTime("app-state", "terminate"); break;
    case appstatemanager::kFastExit:
    case appstatemanager::kWillTerminateInitializers:
      if (const auto stamp = mWillTerminateStamp.load(); stamp != 0) {
        shutdownregistry::SetUInt32(keyPath, values::kTotalShutdownEndTime, ElapsedMillisecondsSince(stamp));
      }
      shutdownregistry::Delete(keyPath, values::kShutdownStarted);
      break;
    default: break;
  }
}

}  // namespace zorvappsupport::analytics
