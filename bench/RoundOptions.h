#pragma once
// The options of a benchmark that times its own rounds beside a peer's before Google Benchmark runs: a smoke
// run (the test build's tiny --benchmark_min_time) runs one short round, --rounds=N sets the rounds of a full
// run and --shape=NAME picks one case. The options are taken out of argv, so that Google Benchmark sees only
// its own; and the median that such benchmarks report.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace zorvbench {

struct RoundOptions {
  bool smoke = false;
  int rounds = 7;
  std::string shape;  // empty: every case
};

inline RoundOptions TakeRoundOptions(int& argc, char** argv) {
  RoundOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--benchmark_min_time=", 0) == 0 && std::atof(argument.c_str() + 21) < 0.01) {
      options.smoke = true;
    }
    if (argument.rfind("--rounds=", 0) == 0) {
      options.rounds = std::max(1, std::atoi(argument.c_str() + 9));
    } else if (argument.rfind("--shape=", 0) == 0) {
      options.shape = argument.substr(8);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (options.smoke) options.rounds = 1;
  return options;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace zorvbench
