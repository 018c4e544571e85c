// Metric probes: what the callback receives, when it runs (once: on the first failure or at release), fault
// injection, a throwing callback, the measurement lookup and concurrent failures.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Errors.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zorvappsupport/analytics/MetricProbeCallback.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::utility::ImmutableString;

ImmutableString Key(const char* text) { return ImmutableString(text); }

// The constant does not fit a signed 32-bit integer, so the cast makes it negative. The sign
// matters: the table below treats 1 as a success, like 0.
constexpr std::int32_t kUnknownFailure = static_cast<std::int32_t>(0xA00F0001u);

// Holds copies of what the callback was given, so a test can look at them after the probe and its
// context are gone.
struct Report {
  std::int32_t result = 0;
  zorvcore::Guid hash;
  std::string hashText;
  MetricProbeMeasurements measurements;
};

// Counts and keeps the reports a probe makes.
struct Reports {
  // The returned function points to this object, so it must outlive the probe, whose release may
  // still report. The tests therefore declare Reports first and the probe after it or in an inner
  // scope.
  MetricProbeReport Callback() {
    return [this](std::int32_t result, DistributionContext& context, const MetricProbeMeasurements& measurements) {
      const DistributionContext& constView = context;  // hashed before the call: the const accessors work
      // A report runs on the thread whose failure caused it, so the list is guarded against the
      // test thread reading it.
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back({result, constView.Hash(), zorvcore::UTF8ToStd8String(constView.GetHashAsString()),
                         measurements});
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.size();
  }
  std::mutex mutex;
  std::vector<Report> reports;
};

TEST(MetricProbe, ContextReachesTheCallbackHashed) {
  Reports reports;
  zorvcore::debug::ScAssertCapture capture;
  {
    auto probe = std::make_shared<MetricProbeCallback>(reports.Callback(), 42);
    probe->AddContext(Key("String"), Key("Zero"));
    probe->AddContext(Key("Double"), 1.0);
    probe->AddContext(Key("UInt64"), std::uint64_t{2});
    probe->AddContext(Key("Int64"), std::int64_t{-3});
    probe->AddContext(Key("Bool"), false);
    probe->AddContext(Key("Marked"));
    // Adding context does not report by itself. The single report comes when the shared pointer is
    // released at the end of this scope.
    EXPECT_EQ(reports.Count(), 0u);
  }
  // The expected context repeats the probe's number 42 and the same entries in the same order. The
  // key added without a value appears as the text "no-value".
  DistributionContext expected(42);
  expected.Set(Key("String"), Key("Zero"))
      .Set(Key("Double"), 1.0)
      .Set(Key("UInt64"), std::uint64_t{2})
      .Set(Key("Int64"), std::int64_t{-3})
      .Set(Key("Bool"), false)
      .Set(Key("Marked"), ImmutableString("no-value"));
  ASSERT_EQ(reports.Count(), 1u);
  // A probe without measurements reports this distinct code, so a reader can tell "nothing
  // measured" from a success, which is 0.
  EXPECT_EQ(reports.reports[0].result, kMetricProbeNoMeasurements);
  EXPECT_EQ(reports.reports[0].hash, expected.Hash());
  EXPECT_EQ(reports.reports[0].hashText, zorvcore::UTF8ToStd8String(expected.GetHashAsString()));
  EXPECT_TRUE(reports.reports[0].measurements.empty());
  EXPECT_EQ(capture.Count(), 0u);
}

TEST(MetricProbe, WhenTheCallbackRuns) {
  // reportsAfter is the number of reports right after the step, which separates a report made at
  // once from one made at release.
  struct Step {
    const char* name;
    std::int64_t time;
    std::int32_t result;
    std::size_t reportsAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int32_t reported;
    std::vector<std::string> names;
  };
  // In the second case the first Host succeeds, the next one fails and is reported with both
  // entries, and Late comes after the report and appears nowhere. In the third case the last
  // result is 1, yet the release reports 0: success is reported as 0, not as the last result seen.
  const Case cases[] = {
      {"failure reports at once", {{"Host", 1, 0, 0}, {"GPU", 0, kUnknownFailure, 1}}, kUnknownFailure,
       {"Host", "GPU"}},
      {"second failure is not reported", {{"Host", 10, 0, 0}, {"Host", 10, kUnknownFailure, 1}, {"Late", 3, kUnknownFailure, 1}},
       kUnknownFailure, {"Host", "Host"}},
      {"successes report 0 at release", {{"Host", 10, 0, 0}, {"GPU", -4, 1, 0}}, 0, {"Host", "GPU"}},
      {"nothing added", {}, kMetricProbeNoMeasurements, {}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Reports reports;
    {
      // The inner scope ends the probe before the count is checked, so a report made at release is
      // included.
      MetricProbeCallback probe(reports.Callback(), 0);
      for (const auto& step : testCase.steps) {
        probe.AddMeasurement(Key(step.name), step.time, step.result);
        EXPECT_EQ(reports.Count(), step.reportsAfter) << step.name;
      }
    }
    ASSERT_EQ(reports.Count(), 1u);
    const Report& report = reports.reports[0];
    EXPECT_EQ(report.result, testCase.reported);
    ASSERT_EQ(report.measurements.size(), testCase.names.size());
    for (std::size_t i = 0; i < testCase.names.size(); ++i) {
      EXPECT_EQ(report.measurements[i].first, Key(testCase.names[i].c_str()));
      // The reported measurements are the leading steps in their original order, so the same index
      // fits both lists.
      const std::int64_t given = testCase.steps[i].time;
      if (given != 0) {
        EXPECT_EQ(report.measurements[i].second, given);
      } else {
        // A time of 0 is not kept: the probe puts a nonzero value in its place. Other values pass
        // unchanged, even the negative -4.
        EXPECT_NE(report.measurements[i].second, 0);
      }
    }
  }
}

TEST(MetricProbe, InjectedFaultReportsWithTheResultUnchanged) {
  Reports reports;
  MetricProbeCallback probe(reports.Callback(), 0);
  zorvcore::SetResultFaultInjection(0, 1);
  probe.AddMeasurement(Key("Host"), 5, 0);
  // The injection is switched off before the first ASSERT, which could otherwise leave the
  // function with it still active. The probe is still alive here, so the report counted below came
  // from AddMeasurement and not from release. Its result stays 0, the value passed in.
  zorvcore::ClearResultFaultInjection();
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.reports[0].result, 0);
}

TEST(MetricProbe, EmptyCallbackNeverReports) {
  MetricProbeCallback probe({}, 0);
  // Calling the empty function would throw std::bad_function_call.
  EXPECT_NO_THROW(probe.AddMeasurement(Key("Host"), 5, kUnknownFailure));
}

// A callback's exception reaches the caller of AddMeasurement. At release it cannot, because
// leaving a destructor would end the process through std::terminate; it becomes an assert carrying
// the exception's text.
TEST(MetricProbe, ThrowingCallback) {
  const auto throwing = [](std::int32_t, DistributionContext&, const MetricProbeMeasurements&) {
    throw std::runtime_error("probe callback broke");
  };
  {
    MetricProbeCallback probe(throwing, 0);
    EXPECT_THROW(probe.AddMeasurement(Key("Host"), 5, kUnknownFailure), std::runtime_error);
  }
  // The capture starts after the first probe is gone, so the text found below belongs to the
  // release of the second one.
  zorvcore::debug::ScAssertCapture capture;
  { MetricProbeCallback probe(throwing, 0); }
  EXPECT_TRUE(capture.Contains("probe callback broke"));
}

TEST(MetricProbe, GetFromVectorByName) {
  const MetricProbeMeasurements measurements{{Key("Host"), 5}, {Key("GPU"), 10}, {Key("Host"), 7}};
  // With a repeated name the first entry wins: 5 is returned and the later 7 is ignored. A name
  // that is not in the list gives an empty optional, not 0.
  EXPECT_EQ(GetFromVectorByName(measurements, Key("Host")), 5);
  EXPECT_EQ(GetFromVectorByName(measurements, Key("GPU")), 10);
  EXPECT_FALSE(GetFromVectorByName(measurements, Key("Scale")).has_value());
  EXPECT_FALSE(GetFromVectorByName({}, Key("Host")).has_value());
}

TEST(MetricProbe, ConcurrentFailuresReportOnce) {
  Reports reports;
  {
    MetricProbeCallback probe(reports.Callback(), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        // Eight threads make 400 failing calls, of which one may report. The time starts at 1,
        // because a 0 would be replaced by the probe.
        for (int n = 0; n < 50; ++n) probe.AddMeasurement(Key("Fail"), n + 1, kUnknownFailure);
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
  }
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.reports[0].result, kUnknownFailure);
  // The exact number is open, since other threads may add their measurements before the report is
  // made.
  EXPECT_GE(reports.reports[0].measurements.size(), 1u);
}

// While the callback runs, the probe is not locked: another thread's AddMeasurement and AddContext finish
// (reaching nobody) before the callback returns.
TEST(MetricProbe, OtherThreadsAreNotBlockedWhileTheCallbackRuns) {
  std::atomic<bool> otherThreadDone{false};
  std::atomic<bool> sawOtherThreadDone{false};
  std::atomic<int> calls{0};
  // The callback captures this pointer by reference before it is set. That works because the
  // callback first runs from AddMeasurement, after the assignment.
  std::unique_ptr<MetricProbeCallback> probe;
  const auto callback = [&](std::int32_t, DistributionContext&, const MetricProbeMeasurements&) {
    ++calls;
    std::thread other([&] {
      probe->AddMeasurement(Key("Late"), 1, kUnknownFailure);
      probe->AddContext(Key("late"), true);
      otherThreadDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!otherThreadDone && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The flag is read before the join, since after it the other thread is done in any case and
    // the value would prove nothing.
    sawOtherThreadDone = otherThreadDone.load();
    other.join();  // a probe that kept its lock would finish the other thread only now
  };
  probe = std::make_unique<MetricProbeCallback>(callback, 0);
  probe->AddMeasurement(Key("Fail"), 5, kUnknownFailure);
  EXPECT_TRUE(sawOtherThreadDone.load());
  // Release is the other moment at which a probe can report. The failure was already reported, so
  // the count must still be 1 afterwards.
  probe.reset();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace zorvappsupport::analytics
