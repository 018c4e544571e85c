// The registry: reading and writing one value, alone (each write committed to the disk) and inside a batch
// scope (writes committed together), and the open-afresh-then-read pattern of the library's callers.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <zorvcore/RegistryKey.h>

namespace {

using namespace zorvcore;

const UTF8String kKeyPath = Std8ToUTF8String("Software\\Morvex\\Bench\\AppStates\\session");
const UTF8String kValueName = Std8ToUTF8String("AppState");

// Points both hives at a fresh folder once per process.
RegistryKey BenchKey() {
  static const bool configured = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "zorv-bench-registry-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return false;
    registry::SetHiveFile(RegistryRootKey::kUser, std::filesystem::path(folder) / "user.sqlite3");
    registry::SetHiveFile(RegistryRootKey::kMachine, std::filesystem::path(folder) / "machine.sqlite3");
    return true;
  }();
  RegistryKey key;
  if (!configured || ResultFailed(key.Create(RegistryRootKey::kUser, kKeyPath))) return {};
  key.SetUInt32Value(kValueName, 1);
  return key;
}

void BM_RegistrySetValue(benchmark::State& state) {
  const RegistryKey key = BenchKey();
  std::uint32_t value = 0;
  for (auto _ : state) {
    if (ResultFailed(key.SetUInt32Value(kValueName, ++value))) state.SkipWithError("set failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistrySetValue);

// One batch of `range(0)` writes per iteration, committed when the scope ends.
void BM_RegistrySetValueInBatch(benchmark::State& state) {
  const RegistryKey key = BenchKey();
  std::uint32_t value = 0;
  for (auto _ : state) {
    ScDelayFlushingChangesToOS batch;
    for (int64_t i = 0; i < state.range(0); ++i) {
      if (ResultFailed(key.SetUInt32Value(kValueName, ++value))) state.SkipWithError("set failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegistrySetValueInBatch)->Arg(1)->Arg(10)->Arg(100);

void BM_RegistryGetValue(benchmark::State& state) {
  const RegistryKey key = BenchKey();
  std::uint32_t value = 0;
  for (auto _ : state) {
    if (ResultFailed(key.GetUInt32Value(kValueName, value))) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryGetValue);

void BM_RegistryGetValueInBatch(benchmark::State& state) {
  const RegistryKey key = BenchKey();
  ScDelayFlushingChangesToOS batch;
  std::uint32_t value = 0;
  for (auto _ : state) {
    if (ResultFailed(key.GetUInt32Value(kValueName, value))) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryGetValueInBatch);

// Create the key afresh, read one value, close: how the library's callers use the registry.
void BM_RegistryCreateAndGetValue(benchmark::State& state) {
  BenchKey();
  std::uint32_t value = 0;
  for (auto _ : state) {
    RegistryKey key;
    if (ResultFailed(key.Create(RegistryRootKey::kUser, kKeyPath)) ||
        ResultFailed(key.GetUInt32Value(kValueName, value))) {
      state.SkipWithError("create or get failed");
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryCreateAndGetValue);

}  // namespace
