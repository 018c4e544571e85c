// Global time marks: milliseconds since the process was created on the process clock, bounded table.
#include <gtest/gtest.h>
#include <zorvcore/GlobalTimeMeasurement.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/TestClock.h>
#include <zorvcore/Trace.h>

#include <thread>
#include <vector>

namespace zorvcore::utility {
namespace {

// Checks the table of time marks that IntermediateMeasurementWithLogging fills and that GetMarks
// and DroppedMarkCount read. The table is shared by the whole process, so each test starts with
// ClearMarks. One test sets the system clock by hand to get known times; the other adds marks from
// four threads until the table is past its bound.
TEST(GlobalTimeMeasurement, MarksMillisecondsSinceTheProcessWasCreated) {
  const auto created = process::GetProcessCreationTime();
  ASSERT_TRUE(created);
  GlobalTimeMeasurement::ClearMarks();
  ScTestClock clock;
  clock->SetSystemTime(*created + 25'000'000);  // 2.5 s
  debug::ScTraceLevel level("GlobalTimeMeasurement", 5);
  debug::ScTraceCapture traces;
  const auto milliseconds = GlobalTimeMeasurement::IntermediateMeasurementWithLogging("Launch", "window shown");
  EXPECT_NEAR(static_cast<double>(milliseconds), 2500.0, 1.0);
  // One clock step before the creation time the difference would be negative; the mark is held at
  // 0.
  clock->SetSystemTime(*created - 1);
  EXPECT_EQ(GlobalTimeMeasurement::IntermediateMeasurementWithLogging("Launch", "clock set back"), 0u);
  GlobalTimeMeasurement::IntermediateMeasurementWithLogging("Other", "x");
  const auto marks = GlobalTimeMeasurement::GetMarks("Launch");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].note, "window shown");
  EXPECT_EQ(marks[0].milliseconds, milliseconds);
  EXPECT_EQ(marks[1].milliseconds, 0u);
  // Without a name, marks of every name are returned: two for Launch and one for Other.
  EXPECT_EQ(GlobalTimeMeasurement::GetMarks().size(), 3u);
  EXPECT_NE(traces.Text("GlobalTimeMeasurement").find("Launch: window shown at " + std::to_string(milliseconds) + " ms"),
            std::string::npos);
}

TEST(GlobalTimeMeasurement, KeepsABoundedNumberOfMarksFromManyThreads) {
  GlobalTimeMeasurement::ClearMarks();
  constexpr std::size_t kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (std::size_t i = 0; i < kPerThread; ++i) GlobalTimeMeasurement::IntermediateMeasurementWithLogging("Loop", "x");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(GlobalTimeMeasurement::GetMarks().size(), GlobalTimeMeasurement::kMaxMarks);
  // Four threads make 8000 marks, so kept and dropped marks together must give 8000.
  EXPECT_EQ(GlobalTimeMeasurement::DroppedMarkCount(), 4 * kPerThread - GlobalTimeMeasurement::kMaxMarks);
}

}  // namespace
}  // namespace zorvcore::utility
