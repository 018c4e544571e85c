// App-launch metrics: the duration and first-launch fields, and the resource fields through the process
// readers' override and without it.
#include <gtest/gtest.h>

#include <zorvcore/ProcessInfo.h>

#include <optional>
#include <string>

#include "zorvappsupport/analytics/AppLaunchMetrics.h"
#include "zorvappsupport/analytics/ProcessUpTime.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::PathOf;
using testsupport::ValueOf;
using Answers = zorvcore::process::ScProcessInfoOverride::Answers;

TEST(AppLaunchMetrics, CallerThreadFields) {
  struct Case {
    std::uint64_t duration;
    std::optional<bool> firstLaunch;
    std::optional<std::string> durationText, value, firstLaunchText;
  };
  const Case cases[] = {
      {1234, true, "1234", "1234", "true"},
      {1, false, "1", "1", "false"},
      {18446744073709551615ull, std::nullopt, "18446744073709551615", "18446744073709551615", "no-value"},
      {0, true, "no-value", std::nullopt, "true"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.duration);
    const SDMEvent event = detail::MakeAppLaunchEvent(testCase.duration, testCase.firstLaunch);
    EXPECT_EQ(PathOf(event), "PERFORMANCE|Lifecycle|complete|init");
    EXPECT_EQ(ValueOf(event, "zorv.event_duration_ms"), testCase.durationText);
    EXPECT_EQ(ValueOf(event, "event.value"), testCase.value);
    EXPECT_EQ(ValueOf(event, "zorv.first_launch"), testCase.firstLaunchText);
  }
}

TEST(AppLaunchMetrics, ResourceFieldsThroughTheOverride) {
  struct Case {
    Answers answers;
    std::string ram, modules, threads;
  };
  const Case cases[] = {
      {{2048, 7, 3}, "2", "7", "3"},
      {{1023, 1, 1}, "0", "1", "1"},
      {{0, 0, 0}, "no-value", "no-value", "no-value"},
      {{1ull << 40, 0, 12}, "1073741824", "no-value", "12"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.ram);
    const zorvcore::process::ScProcessInfoOverride override(testCase.answers);
    SDMEvent event("PERFORMANCE", "Lifecycle", "complete", "init");
    detail::AddAppLaunchResourceFields(event);
    EXPECT_EQ(ValueOf(event, "zorv.ram_usage_kb"), testCase.ram);
    EXPECT_EQ(ValueOf(event, "zorv.loaded_modules_count"), testCase.modules);
    EXPECT_EQ(ValueOf(event, "zorv.thread_count"), testCase.threads);
  }
}

TEST(AppLaunchMetrics, ResourceFieldsWithoutOverrideAreTheReadersAnswers) {
  SDMEvent event("PERFORMANCE", "Lifecycle", "complete", "init");
  detail::AddAppLaunchResourceFields(event);
  EXPECT_EQ(ValueOf(event, "zorv.loaded_modules_count"),
            std::to_string(zorvcore::process::GetLoadedModuleCount()));
  EXPECT_EQ(ValueOf(event, "zorv.thread_count"), std::to_string(zorvcore::process::GetThreadCount()));
  EXPECT_GT(std::stoull(ValueOf(event, "zorv.ram_usage_kb").value_or("0")), 0u);
}

TEST(AppLaunchMetrics, ReturnsTheProcessUpTime) {
  const std::uint64_t before = GetProcessUpTimeMs();
  const std::uint64_t duration = LogAppLaunchMetrics(true);
  EXPECT_GE(duration, before);
  EXPECT_LE(duration, GetProcessUpTimeMs());
}

}  // namespace
}  // namespace zorvappsupport::analytics
