#pragma once
// The main of a benchmark binary that compares: runs the selected benchmarks through `Reporter` (a console
// reporter that keeps what it needs) and then lets it print its ratios.

#include <benchmark/benchmark.h>

namespace zorvbench {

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
