// Deferred chains, with the audit as it runs in the library: a 10-callback chain made and fired, one deferred
// with 100,000 callbacks, and 100,000 nested deferreds fired innermost last. The same chains run by Python
// Twisted (bench/twisted_chains.py under /usr/bin/python3) in the same run; each benchmark reports
// "twisted_ratio", Twisted's time per chain over ours. Beside them, the cost of one audit stack capture.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include <zorvcore/Callstack.h>

#include "zorvappsupport/twisted/defer.h"

namespace {

using namespace twisted;
using Clock = std::chrono::steady_clock;

constexpr int kDepth = 100000;

result_ptr Int(int n) { return any_value::create(n); }
int IntOf(const result_ptr& r) { return boost::any_cast<int>(boost::static_pointer_cast<any_value>(r)->data); }
result_ptr AddOne(const result_ptr& r) { return Int(IntOf(r) + 1); }

// Seconds per chain as Twisted ran them, by chain name; empty when Twisted could not run.
std::map<std::string, double>& TwistedSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void RunTwisted(bool quick) {
  const auto script = std::filesystem::path(__FILE__).parent_path() / "twisted_chains.py";
  const std::string command = "/usr/bin/python3 '" + script.string() + "'" + (quick ? " --quick" : "");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return;
  std::string output;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) output += buffer.data();
  const int status = ::pclose(pipe);
  if (status != 0) {
    std::cerr << "Python Twisted comparison skipped (" << command << " exited with " << status << ")\n";
    return;
  }
  std::istringstream lines(output);
  std::string name;
  double seconds = 0;
  while (lines >> name >> seconds) TwistedSeconds()[name] = seconds;
}

// Runs `chain` once per iteration and reports Twisted's time for the same chain over ours.
template <class Chain>
void MeasureChain(benchmark::State& state, const char* twistedName, Chain chain) {
  const auto start = Clock::now();
  for (auto _ : state) chain();
  const double ours =
      std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  const auto twisted = TwistedSeconds().find(twistedName);
  if (twisted != TwistedSeconds().end() && ours > 0) {
    state.counters["twisted_us"] = twisted->second * 1e6;
    state.counters["twisted_ratio"] = twisted->second / ours;
  }
}

void BM_TenCallbackChain(benchmark::State& state) {
  MeasureChain(state, "ten_callbacks", [] {
    defer_ptr d = boost::make_shared<defer>();
    for (int i = 0; i < 10; ++i) d->addCallback("add", &AddOne);
    d->callback(Int(0));
    benchmark::DoNotOptimize(d->get_result());
  });
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_TenCallbackChain);

void BM_OneDeferredWith100000Callbacks(benchmark::State& state) {
  MeasureChain(state, "wide", [] {
    defer_ptr d = boost::make_shared<defer>();
    for (int i = 0; i < kDepth; ++i) d->addCallback("add", &AddOne);
    d->callback(Int(0));
    if (IntOf(d->get_result()) != kDepth) std::abort();
  });
  state.SetItemsProcessed(state.iterations() * kDepth);
}
BENCHMARK(BM_OneDeferredWith100000Callbacks)->Unit(benchmark::kMillisecond);

void BM_100000NestedDeferreds(benchmark::State& state) {
  MeasureChain(state, "nested", [] {
    std::vector<defer_ptr> chain(kDepth);
    for (auto& d : chain) d = boost::make_shared<defer>();
    for (int i = 0; i + 1 < kDepth; ++i) {
      chain[i]->addCallback("next", [next = chain[i + 1]](const result_ptr&) -> result_ptr { return next; });
    }
    chain.back()->addCallback("double", [](const result_ptr& r) { return Int(IntOf(r) * 2); });
    for (auto& d : chain) d->callback(Int(21));
    if (IntOf(chain.front()->get_result()) != 42) std::abort();
  });
  state.SetItemsProcessed(state.iterations() * kDepth);
}
BENCHMARK(BM_100000NestedDeferreds)->Unit(benchmark::kMillisecond);

// One capture as the audit takes it, `depth` frames below a recursion of known depth.
__attribute__((noinline)) std::size_t CaptureBelow(int levels) {
  if (levels > 0) {
    const std::size_t frames = CaptureBelow(levels - 1);
    benchmark::ClobberMemory();
    return frames;
  }
  return zorvcore::debug::GenerateStackTrace(zorvcore::debug::GetDefaultCallstackDepth()).size();
}

void BM_AuditStackCapture(benchmark::State& state) {
  std::size_t frames = 0;
  const auto start = Clock::now();
  for (auto _ : state) frames = CaptureBelow(static_cast<int>(state.range(0)));
  const double ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["ns_per_frame"] = frames > 0 ? ns / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_AuditStackCapture)->Arg(8)->Arg(32)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  // A smoke run (tiny minimum time) asks Twisted for fewer batches.
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--benchmark_min_time=", 0) == 0 && std::atof(argument.c_str() + 21) < 0.01) quick = true;
  }
  RunTwisted(quick);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
