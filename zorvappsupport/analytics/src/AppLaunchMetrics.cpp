/*
 * Builds one "PERFORMANCE|Lifecycle|complete|init" event for an application launch and logs it.
 * LogAppLaunchMetrics reads the process up-time and makes the event on the calling thread, then
 * FinishAppLaunchEvent adds memory, module and thread figures and logs it on the CPU-bound
 * executor. A figure that reads as zero is sent as an explicit "none", so the keys are present
 * either way. The extern "C" function offers the same to callers that find it by name.
 */
#include "zorvappsupport/analytics/AppLaunchMetrics.h"

#include <zorvcore/Executors.h>
#include <zorvcore/ProcessInfo.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "zorvappsupport/analytics/ProcessUpTime.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {

namespace detail {

namespace {

void AddCountOrNone(SDMEvent& event, const char* key, std::uint64_t count) {
  if (count != 0) {
    event.AddSDMDataUInt64("zorv", key, count);
  } else {
    event.AddSDMDataNone("zorv", key);
  }
}

}  // namespace

// The duration goes in twice when it is known, as "event_duration_ms" and as the event's value; at
// 0 the key becomes "none" and no value is added.
SDMEvent MakeAppLaunchEvent(std::uint64_t durationMs, const std::optional<bool>& firstLaunch) {
  SDMEvent event("PERFORMANCE", "Lifecycle", "complete", "init");
  if (durationMs != 0) {
    event.AddSDMDataUInt64("zorv", "event_duration_ms", durationMs);
    char text[32];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(durationMs));
    event.AddValue(zorvcore::Std8ToUTF8String(text));
  } else {
    event.AddSDMDataNone("zorv", "event_duration_ms");
  }
  if (firstLaunch) {
    event.AddSDMData("zorv", "first_launch", zorvcore::Std8ToUTF8String(*firstLaunch ? "true" : "false"));
  } else {
    event.AddSDMDataNone("zorv", "first_launch");
  }
  return event;
}

void AddAppLaunchResourceFields(SDMEvent& event) {
  const std::uint64_t memory = zorvcore::process::GetCurrentProcessMemoryUsage();
  if (memory != 0) {
    // The shift divides by 1024 and drops the remainder: 2097152 bytes are sent as 2048. The zero
    // test is on the bytes, so 1023 bytes are sent as 0, not as "none".
    event.AddSDMDataUInt64("zorv", "ram_usage_kb", memory >> 10);
  } else {
    event.AddSDMDataNone("zorv", "ram_usage_kb");
  }
  AddCountOrNone(event, "loaded_modules_count", zorvcore::process::GetLoadedModuleCount());
  AddCountOrNone(event, "thread_count", zorvcore::process::GetThreadCount());
}

void FinishAppLaunchEvent(const zorvcore::threads::AsyncExecutorRef& executor, SDMEvent event) {
  // Shared ownership lets the queued copy of the lambda and the local one use the same event,
  // whichever of them runs.
  auto shared = std::make_shared<SDMEvent>(std::move(event));
  const auto finish = [shared] {
    AddAppLaunchResourceFields(*shared);
    SDMUsageLogger::LogEvent(*shared);
  };
  // If the executor does not take the work, it runs here on the caller's thread, so the event is
  // still logged.
  if (!zorvcore::threads::CallAsync(executor, finish)) finish();
}

}  // namespace detail

std::uint64_t LogAppLaunchMetrics(const std::optional<bool>& firstLaunch) {
  // Read before the hand-over, so time spent waiting in the executor's queue does not count as
  // launch time.
  const std::uint64_t durationMs = GetProcessUpTimeMs();
  detail::FinishAppLaunchEvent(zorvcore::threads::GetCPUBoundExecutor(),
                               detail::MakeAppLaunchEvent(durationMs, firstLaunch));
  return durationMs;
}

}  // namespace zorvappsupport::analytics

extern "C" std::uint64_t zorvappsupport_LogAppLaunchMetrics(int firstLaunch) {
  std::optional<bool> known;
  // Values other than 0 and 1 leave the answer unknown, so 2 or -1 is sent as "none" for
  // "first_launch".
  if (firstLaunch == 0 || firstLaunch == 1) known = firstLaunch == 1;
  try {
    return zorvappsupport::analytics::LogAppLaunchMetrics(known);
  } catch (...) {  // nothing crosses into a host that reached us by name
    SDM_ASSERT_FROM("zorvappsupport_LogAppLaunchMetrics", "false", "Exception Caught in LogAppLaunchMetrics");
    return 0;
  }
}
