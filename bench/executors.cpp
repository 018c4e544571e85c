// Executor costs: the latency of a hop to a pool and back to the posting thread's queue, and the throughput of
// the main-thread queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>

namespace threads = zorvcore::threads;

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0.0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
  return samples[index];
}

// One hop: the benchmark thread (registered as the main thread) posts to the pool; the pool's task posts back
// to the main queue; the hop ends when the main thread runs that call.
void HopLatency(benchmark::State& state, const threads::AsyncExecutorRef& pool) {
  threads::RegisterMainThread();
  const auto mainLoop = threads::GetRegisteredMainThread();
  std::vector<double> microseconds;
  microseconds.reserve(1 << 16);
  for (auto _ : state) {
    bool back = false;
    const auto start = Clock::now();
    pool->CallAsync([&back] { threads::AsyncCallFromMainThread([&back] { back = true; }); });
    while (!back) mainLoop->WaitAndPump(Clock::now() + std::chrono::seconds(1));
    microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["p50_us"] = Percentile(microseconds, 0.50);
  state.counters["p99_us"] = Percentile(microseconds, 0.99);
}

void BM_HopToCPUBoundPoolAndBack(benchmark::State& state) { HopLatency(state, threads::GetCPUBoundExecutor()); }
void BM_HopToIOBoundPoolAndBack(benchmark::State& state) { HopLatency(state, threads::GetIOBoundExecutor()); }
void BM_HopToSerialExecutorAndBack(benchmark::State& state) {
  HopLatency(state, threads::CreateSerialExecutor());
}

// Main-queue throughput: another thread posts state.range(0) calls while the main thread pumps them all.
void BM_MainQueueThroughput(benchmark::State& state) {
  threads::RegisterMainThread();
  const auto mainLoop = threads::GetRegisteredMainThread();
  const auto calls = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> ran{0};
    auto poster = threads::CreateNamedThread("bench-poster", [&] {
      for (int i = 0; i < calls; ++i) threads::AsyncCallFromMainThread([&ran] { ran.fetch_add(1); });
    });
    while (ran.load() < calls) mainLoop->WaitAndPump(Clock::now() + std::chrono::seconds(1));
    poster->Join();
  }
  state.SetItemsProcessed(state.iterations() * calls);
}

BENCHMARK(BM_HopToCPUBoundPoolAndBack)->UseRealTime();
BENCHMARK(BM_HopToIOBoundPoolAndBack)->UseRealTime();
BENCHMARK(BM_HopToSerialExecutorAndBack)->UseRealTime();
BENCHMARK(BM_MainQueueThroughput)->Arg(10000)->UseRealTime();

}  // namespace
