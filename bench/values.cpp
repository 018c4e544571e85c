// Interning (existing and new texts, one and eight threads) and SHA-256 of a small and a page-sized buffer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Sha256.h>

namespace {

using zorvcore::utility::ImmutableString;

// A header name as the network code interns it on every request.
void BM_ImmutableStringCreateHit(benchmark::State& state) {
  const std::string text = "Content-Type";
  ImmutableString::Create(text);
  for (auto _ : state) benchmark::DoNotOptimize(ImmutableString::Create(text).data());
}
BENCHMARK(BM_ImmutableStringCreateHit)->Threads(1)->Threads(8);

// Every iteration interns a text never seen before. Interned texts live as long as the process, so the
// iteration count is bounded.
void BM_ImmutableStringCreateMiss(benchmark::State& state) {
  static std::atomic<std::uint64_t> sCounter{0};
  std::string text;
  for (auto _ : state) {
    text = "request-id/" + std::to_string(sCounter.fetch_add(1, std::memory_order_relaxed));
    benchmark::DoNotOptimize(ImmutableString::Create(text).data());
  }
}
BENCHMARK(BM_ImmutableStringCreateMiss)->Threads(1)->Threads(8)->Iterations(20000);

void BM_Sha256(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(zorvcore::utility::ComputeSha256(bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(4096);

}  // namespace
