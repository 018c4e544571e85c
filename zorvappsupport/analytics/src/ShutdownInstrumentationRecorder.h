#pragma once
// What both session recorders do with an app state under their own key: the writes of one state change in one
// flush scope, the shut-down clock (will-terminate to the end of the event loop and to the last state), and
// the lap timer of their "Lifetime" lines. Thread-safe: notifications and app states may arrive on any thread.

#include <zorvcore/Strings.h>
#include <zorvcore/Timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zorvappsupport::analytics {

class ShutdownInstrumentationRecorder {
 public:
  // `traceLine` gets each line ("<total> (<lap>) <name> - <text>", "%f" each), on the tracing thread.
  explicit ShutdownInstrumentationRecorder(std::function<void(std::string line)> traceLine);
  ~ShutdownInstrumentationRecorder();
  ShutdownInstrumentationRecorder(const ShutdownInstrumentationRecorder&) = delete;
  ShutdownInstrumentationRecorder& operator=(const ShutdownInstrumentationRecorder&) = delete;

  void StartLapTimer();
  void TraceTime(const std::string& name, const std::string& text);
  // The line of process begin ("main - begin"), then one line per status change of every initializer.
  void TraceProcessBeginAndInitializers();

  // Records `state` under `keyPath`: the power states as "LastPowerState" alone, the states 0 to 9 as "AppState"
  // with their shut-down values, nothing for the rest. `onInitialized` runs inside the scope before state 1 is
  // written; `onAppRunning` gets the trace offset and the lap timer's reading taken before state 3's line.
  void Record(std::uint32_t state, const zorvcore::UTF8String& keyPath, const std::function<void()>& onInitialized,
              const std::function<void(double traceOffsetMs, double lapMs)>& onAppRunning);

 private:
  const std::function<void(std::string)> mTraceLine;
  std::mutex mMutex;  // the timer and the offsets
  double mTraceStartOffset;
  zorvcore::utility::Timer mLapTimer;
  double mLastLap = 0;
  std::atomic<std::uint64_t> mWillTerminateStamp{0};
  std::atomic<std::uint64_t> mInitializerNotification{0};
};

}  // namespace zorvappsupport::analytics
