// The distribution sampler beside Boost.Accumulators' P² estimators, in one binary:
//   - the cost of one AddSample on 1, 4 and 8 threads sharing one sampler, against p_square_quantile and
//     extended_p_square (the 19 inner points of 0.05) with one accumulator per thread, and against one
//     p_square_quantile accumulator shared under a mutex;
//   - the per-sample cost when every full 1000-slot buffer is also summarised at 0.05 and emptied;
//   - as counters, the rank error (max and mean |F(value) − p| against an exact sort of the same data) of
//     the sampler's 1000-sample summaries and of both estimators over 10^5-sample streams.
// After the runs the binary prints the ratios of the peers' per-sample times to the sampler's.

#include <benchmark/benchmark.h>

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/extended_p_square.hpp>
#include <boost/accumulators/statistics/p_square_quantile.hpp>
#include <boost/accumulators/statistics/stats.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "RunThenPrintRatios.h"
#include "zorvappsupport/analytics/DistributionSampler.h"

namespace {

namespace acc = boost::accumulators;
using zorvappsupport::analytics::DistributionSampler;
using zorvappsupport::analytics::DistributionSamplerResult;
using zorvappsupport::analytics::kFlushedWhenAsked;
using Sampler = DistributionSampler<double, 1000>;
using PSquare = acc::accumulator_set<double, acc::stats<acc::tag::p_square_quantile>>;
using ExtendedPSquare = acc::accumulator_set<double, acc::stats<acc::tag::extended_p_square>>;

std::vector<double> InnerTwentieths() {
  std::vector<double> probabilities;
  for (int i = 1; i < 20; ++i) probabilities.push_back(i * 0.05);
  return probabilities;
}

// A repeating stream of values, so that no benchmark pays for a random generator per sample.
const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(42);
    std::lognormal_distribution<double> distribution(0.0, 1.0);
    std::vector<double> v(4096);
    for (double& value : v) value = distribution(random);
    return v;
  }();
  return values;
}

double Value(std::size_t i, int thread) { return Values()[(i * 7 + static_cast<std::size_t>(thread) * 613) & 4095]; }

std::shared_ptr<Sampler>& SharedSampler() {
  static std::shared_ptr<Sampler> sampler = Sampler::Create({}, kFlushedWhenAsked);
  return sampler;
}

// One shared sampler; each full buffer is emptied, with kSummarise after a summary at 0.05 first. Items
// are the samples accepted: a call refused while another thread empties the buffer costs less and stores
// nothing.
template <bool kSummarise>
void SamplerAddSample(benchmark::State& state) {
  Sampler& sampler = *SharedSampler();
  std::size_t i = 0;
  std::int64_t accepted = 0;
  for (auto _ : state) {
    const auto result = sampler.AddSample(Value(i++, state.thread_index()));
    if (result == DistributionSamplerResult::kOverflowed) continue;
    ++accepted;
    if (result == DistributionSamplerResult::kFilled) {
      if constexpr (kSummarise) benchmark::DoNotOptimize(sampler.GetQuantiles(0.05f));
      sampler.Reset();
    }
  }
  state.SetItemsProcessed(accepted);
}

void BM_SamplerAddSample(benchmark::State& state) { SamplerAddSample<false>(state); }
BENCHMARK(BM_SamplerAddSample)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_SamplerAddSampleWithSummary(benchmark::State& state) { SamplerAddSample<true>(state); }
BENCHMARK(BM_SamplerAddSampleWithSummary)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_PSquarePerThread(benchmark::State& state) {
  PSquare accumulator(acc::quantile_probability = 0.5);
  std::size_t i = 0;
  for (auto _ : state) accumulator(Value(i++, state.thread_index()));
  benchmark::DoNotOptimize(acc::p_square_quantile(accumulator));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PSquarePerThread)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_ExtendedPSquarePerThread(benchmark::State& state) {
  ExtendedPSquare accumulator(acc::extended_p_square_probabilities = InnerTwentieths());
  std::size_t i = 0;
  for (auto _ : state) accumulator(Value(i++, state.thread_index()));
  benchmark::DoNotOptimize(acc::extended_p_square(accumulator)[0]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtendedPSquarePerThread)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_PSquareUnderMutex(benchmark::State& state) {
  static std::mutex mutex;
  static PSquare accumulator(acc::quantile_probability = 0.5);
  std::size_t i = 0;
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    accumulator(Value(i++, state.thread_index()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PSquareUnderMutex)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// --- rank error -------------------------------------------------------------------------------------------

std::vector<double> Stream(int kind) {
  std::mt19937_64 random(1234 + kind);
  std::vector<double> data(100000);
  std::uniform_real_distribution<double> uniform(0.0, 1000.0);
  std::lognormal_distribution<double> lognormal(0.0, 1.0);
  std::normal_distribution<double> low(100.0, 10.0), high(300.0, 20.0);
  std::bernoulli_distribution pickLow(0.6);
  for (double& value : data) {
    if (kind == 0) value = uniform(random);
    else if (kind == 1) value = lognormal(random);
    else value = std::round(pickLow(random) ? low(random) : high(random));  // with ties
  }
  return data;
}

struct RankError {
  double max = 0.0;
  double sum = 0.0;
  std::size_t count = 0;
  void Add(const std::vector<double>& sorted, double value, double p) {
    const double f = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), value) - sorted.begin()) /
                     static_cast<double>(sorted.size());
    max = std::max(max, std::fabs(f - p));
    sum += std::fabs(f - p);
    ++count;
  }
  double Mean() const { return count ? sum / static_cast<double>(count) : 0.0; }
};

void BM_RankError(benchmark::State& state) {
  const std::vector<double> data = Stream(static_cast<int>(state.range(0)));
  std::vector<double> sorted = data;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<double> probabilities = InnerTwentieths();
  RankError sampler, psquare, extended;
  for (auto _ : state) {
    sampler = psquare = extended = RankError();
    auto summarised = Sampler::Create({}, kFlushedWhenAsked);
    std::vector<PSquare> perPoint;
    for (double p : probabilities) perPoint.emplace_back(acc::quantile_probability = p);
    ExtendedPSquare all(acc::extended_p_square_probabilities = probabilities);
    for (double value : data) {
      for (auto& one : perPoint) one(value);
      all(value);
      if (summarised->AddSample(value) == DistributionSamplerResult::kFilled) {
        const auto quantiles = summarised->GetQuantiles(0.05f);
        for (std::size_t i = 1; i + 1 < quantiles.mQuantiles.size(); ++i) {
          sampler.Add(sorted, quantiles.mQuantiles[i].mValue, probabilities[i - 1]);
        }
        summarised->Reset();
      }
    }
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
      psquare.Add(sorted, acc::p_square_quantile(perPoint[i]), probabilities[i]);
      extended.Add(sorted, acc::extended_p_square(all)[i], probabilities[i]);
    }
  }
  state.counters["sampler_max"] = sampler.max;
  state.counters["sampler_mean"] = sampler.Mean();
  state.counters["p_square_max"] = psquare.max;
  state.counters["p_square_mean"] = psquare.Mean();
  state.counters["extended_max"] = extended.max;
  state.counters["extended_mean"] = extended.Mean();
  state.SetLabel(state.range(0) == 0 ? "uniform" : state.range(0) == 1 ? "lognormal" : "bimodal");
}
BENCHMARK(BM_RankError)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps each run's rate, to print the ratios once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // Samples per second of all threads together.
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) mRate[run.run_name.function_name][run.threads] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nSamples per second of the sampler's AddSample over each peer's (higher: the sampler is faster)\n");
    for (int threads : {1, 4, 8}) {
      const double sampler = Get("BM_SamplerAddSample", threads);
      auto over = [&](const char* peer) {
        const double rate = Get(peer, threads);
        return rate > 0 ? sampler / rate : 0.0;
      };
      if (sampler <= 0) continue;
      std::printf("  %d thread(s): p_square_quantile per thread %.2f x, extended_p_square per thread %.2f x, "
                  "p_square_quantile under a mutex %.2f x; bare AddSample over AddSample with a summary of "
                  "each full buffer %.2f x\n",
                  threads, over("BM_PSquarePerThread"), over("BM_ExtendedPSquarePerThread"),
                  over("BM_PSquareUnderMutex"), over("BM_SamplerAddSampleWithSummary"));
    }
  }

 private:
  double Get(const std::string& name, int threads) const {
    const auto byName = mRate.find(name);
    if (byName == mRate.end()) return 0.0;
    const auto byThreads = byName->second.find(threads);
    return byThreads == byName->second.end() ? 0.0 : byThreads->second;
  }
  std::map<std::string, std::map<int, double>> mRate;
};

}  // namespace

int main(int argc, char** argv) { return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv); }
