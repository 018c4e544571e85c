#pragma once
// The main of a benchmark binary that compares: runs the selected benchmarks through `Reporter` (a console
// reporter that keeps what it needs) and then lets it print its ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zorvbench {

// A console reporter that keeps the time per iteration of each benchmark (CPU time, or real time for
// `kRealTime`); PrintRatio prints one ratio.
template <bool kRealTime>
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      mTime[run.benchmark_name()] = kRealTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  // Prints `text` with the time of `over` divided by that of `base`, when both ran.
  void PrintRatio(const char* text, const std::string& over, const std::string& base, const char* format) const {
    const auto overTime = mTime.find(over);
    const auto baseTime = mTime.find(base);
    if (overTime == mTime.end() || baseTime == mTime.end() || baseTime->second <= 0) return;
    std::printf(format, text, overTime->second / baseTime->second);
  }

 private:
  std::map<std::string, double> mTime;
};

using CPUTimeReporter = TimeReporter<false>;
using RealTimeReporter = TimeReporter<true>;

template <typename Reporter>
int RunThenPrintRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zorvbench
