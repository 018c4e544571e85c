// The distribution sampler beside Boost.Accumulators' P² estimators, in one binary:
//   - first, from main, one 1000-slot sampler shared by 1, 4 and 8 threads against one p_square_quantile
//     accumulator shared under a mutex, each thread adding its stream and the thread that fills the buffer
//     emptying it: rounds alternate between the two, each round checks that every sample the sampler
//     accepted was held in one of its fills and that the accumulator counted every sample, and the binary
//     prints the samples per second served by the sampler over the accumulator's (the median of the rounds'
//     ratios, with their range);
//   - then, with Google Benchmark, the cost of one AddSample on such a shared sampler against
//     p_square_quantile and extended_p_square (the 19 inner points of 0.05) with one accumulator per thread;
//   - the per-sample cost when every full 1000-slot buffer is also summarised at 0.05 and emptied;
//   - as counters, the rank error (max and mean |F(value) − p| against an exact sort of the same data) of
//     the sampler's 1000-sample summaries and of both estimators over 10^5-sample streams.
// After the runs the binary prints the ratios of the peers' per-sample times to the sampler's.

#include <benchmark/benchmark.h>

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/count.hpp>
#include <boost/accumulators/statistics/extended_p_square.hpp>
#include <boost/accumulators/statistics/p_square_quantile.hpp>
#include <boost/accumulators/statistics/stats.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RoundOptions.h"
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

// --- side by side: one shared sampler against one shared accumulator under a mutex ---------------------------

using CountedPSquare = acc::accumulator_set<double, acc::stats<acc::tag::p_square_quantile, acc::tag::count>>;

struct Served {
  double seconds = 0;           // from the start of the adders to the last one's end
  std::uint64_t samples = 0;    // taken: accepted by the sampler, counted by the accumulator
  bool checked = false;         // every sample taken was held (sampler) or counted (accumulator)
};

// Runs `add(thread, i)` for i below `each` on `threads` threads started together.
template <typename Add>
double RunThreads(int threads, std::size_t each, Add add) {
  std::latch start(threads + 1);
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t) {
    adders.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::size_t i = 0; i < each; ++i) add(t, i);
    });
  }
  const auto begin = std::chrono::steady_clock::now();
  start.arrive_and_wait();
  for (auto& adder : adders) adder.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// A user's sampler: whoever fills it empties it, and nothing is lost.
Served ServeWithSampler(int threads, std::size_t each) {
  auto sampler = Sampler::Create({}, kFlushedWhenAsked);
  struct alignas(64) Count {
    std::uint64_t n = 0;
  };
  std::vector<Count> acceptedBy(threads);  // one cache line each
  std::atomic<std::uint64_t> held{0};
  Served served;
  served.seconds = RunThreads(threads, each, [&](int t, std::size_t i) {
    const auto result = sampler->AddSample(Value(i, t));
    if (result == DistributionSamplerResult::kOverflowed) return;
    ++acceptedBy[t].n;
    if (result == DistributionSamplerResult::kFilled) held += sampler->Reset();
  });
  std::uint64_t accepted = 0;
  for (const Count& count : acceptedBy) accepted += count.n;
  held += sampler->Reset();
  served.samples = accepted;
  served.checked = held == accepted && accepted > 0;
  return served;
}

Served ServeWithAccumulator(int threads, std::size_t each) {
  std::mutex mutex;
  CountedPSquare accumulator(acc::quantile_probability = 0.5);
  Served served;
  served.seconds = RunThreads(threads, each, [&](int t, std::size_t i) {
    const double value = Value(i, t);
    std::lock_guard lock(mutex);
    accumulator(value);
  });
  served.samples = acc::count(accumulator);
  served.checked = served.samples == static_cast<std::uint64_t>(threads) * each;
  return served;
}

// False when a check failed.
bool CompareSharedSamplerWithMutexAccumulator(int rounds, bool smoke) {
  const std::size_t samplerEach = smoke ? 20000 : 4000000;
  const std::size_t accumulatorEach = smoke ? 2000 : 400000;
  std::printf("One shared sampler over one p_square_quantile accumulator under a mutex, samples served per second:\n");
  for (const int threads : {1, 4, 8}) {
    std::vector<double> ratios, ours, theirs;
    for (int round = 0; round < rounds; ++round) {
      const Served accumulator = ServeWithAccumulator(threads, accumulatorEach);
      const Served sampler = ServeWithSampler(threads, samplerEach);
      if (!sampler.checked || !accumulator.checked) {
        std::fprintf(stderr, "%d thread(s): a check failed (sampler %d, accumulator %d)\n", threads,
                     sampler.checked, accumulator.checked);
        return false;
      }
      ours.push_back(static_cast<double>(sampler.samples) / sampler.seconds);
      theirs.push_back(static_cast<double>(accumulator.samples) / accumulator.seconds);
      ratios.push_back(ours.back() / theirs.back());
    }
    std::printf("  %d thread(s): sampler %8.2f M/s, accumulator %7.2f M/s: %6.2f x (median of %zu, range %.2f-%.2f)\n",
                threads, zorvbench::Median(ours) / 1e6, zorvbench::Median(theirs) / 1e6, zorvbench::Median(ratios),
                ratios.size(), *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("\n");
  return true;
}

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
      std::printf("  %d thread(s): p_square_quantile per thread %.2f x, extended_p_square per thread %.2f x; "
                  "bare AddSample over AddSample with a summary of each full buffer %.2f x\n",
                  threads, over("BM_PSquarePerThread"), over("BM_ExtendedPSquarePerThread"),
                  over("BM_SamplerAddSampleWithSummary"));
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

int main(int argc, char** argv) {
  const zorvbench::RoundOptions options = zorvbench::TakeRoundOptions(argc, argv);
  if (!CompareSharedSamplerWithMutexAccumulator(options.rounds, options.smoke)) return 1;
  return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv);
}
