// The registry: reading and writing one value, alone (each write committed to the disk) and inside a batch
// scope (writes committed together), the open-afresh-then-read pattern of the library's callers, and how long a
// writer waits at worst while three other processes write the same hive without pause.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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

// Four processes write one hive for a fixed time, each as fast as it can (one committed value per write);
// reports the longest single write any of them waited, the commits of all four per second and the commits of the
// writer that got the fewest. A fair hive keeps the longest wait near a few commit times; an unfair one lets a
// writer wait seconds (a stall of the disk itself shows as a long wait too, with the run taking longer).
void BM_RegistryLongestWaitOf4Writers(benchmark::State& state) {
  constexpr int kWriters = 4;
  const auto duration = std::chrono::milliseconds(state.range(0));
  BenchKey();
  struct Outcome {
    double longestMs = 0;
    long commits = 0;
  };
  for (auto _ : state) {
    int results[2];
    if (::pipe(results) != 0) return state.SkipWithError("pipe failed");
    pid_t children[kWriters];
    for (int n = 0; n < kWriters; ++n) {
      children[n] = ::fork();
      if (children[n] == 0) {
        Outcome outcome;
        RegistryKey key;
        const auto name = Std8ToUTF8String("Writer" + std::to_string(n));
        if (ResultSucceeded(key.Create(RegistryRootKey::kUser, kKeyPath))) {
          const auto end = std::chrono::steady_clock::now() + duration;
          for (auto now = std::chrono::steady_clock::now(); now < end;) {
            const bool written = ResultSucceeded(key.SetUInt32Value(name, static_cast<std::uint32_t>(outcome.commits)));
            const auto after = std::chrono::steady_clock::now();
            outcome.longestMs =
                std::max(outcome.longestMs, std::chrono::duration<double, std::milli>(after - now).count());
            if (!written) break;
            ++outcome.commits;
            now = after;
          }
        }
        (void)::write(results[1], &outcome, sizeof outcome);
        ::_exit(0);
      }
    }
    ::close(results[1]);
    Outcome all;
    Outcome one;
    long fewest = -1;
    int reports = 0;
    while (::read(results[0], &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
      all.longestMs = std::max(all.longestMs, one.longestMs);
      all.commits += one.commits;
      fewest = fewest < 0 ? one.commits : std::min(fewest, one.commits);
      ++reports;
    }
    ::close(results[0]);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    if (reports != kWriters) return state.SkipWithError("a writer process failed");
    state.counters["longest_wait_ms"] = all.longestMs;
    state.counters["commits_per_s"] =
        static_cast<double>(all.commits) / std::chrono::duration<double>(duration).count();
    state.counters["fewest_commits"] = static_cast<double>(fewest);
  }
}
BENCHMARK(BM_RegistryLongestWaitOf4Writers)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
