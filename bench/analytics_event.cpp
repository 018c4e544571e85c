// Costs of the analytics event record: making, filling and copying an event, hiding private values, and
// adding the common metadata. Reported in nanoseconds per operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "PrivatePrefsFolder.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace {

using namespace zorvcore::literals;
using zorvappsupport::analytics::SDMEvent;

const zorvbench::ScPrivatePrefsFolder sPrefs;

const char* const kKeys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};

void BM_BuildFillAndCopyEvent(benchmark::State& state) {
  for (auto _ : state) {
    SDMEvent event("BENCH", "Analytics", "build", "fill-copy");
    for (const char* key : kKeys) event.AddSDMData("bench", key, "a value of moderate length"_u8);
    SDMEvent copy = event;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_BuildFillAndCopyEvent);

// One iteration hides `state.range(0)` private values of a fresh copy; "per_value" is the time of one.
void BM_ObfuscatePrivacyData(benchmark::State& state) {
  SDMEvent event("BENCH", "Analytics", "privacy", "digest");
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    event.AddSDMData("bench", kKeys[i], "someone@example.com searched for this"_u8,
                     zorvappsupport::analytics::kUGCPIIObfuscated);
  }
  const std::string userID = "bench@MorvexID";
  for (auto _ : state) {
    SDMEvent copy = event;
    copy.ObfuscatePrivacyData(&userID);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["per_value"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ObfuscatePrivacyData)->Arg(1)->Arg(10);

void BM_AddCommonMetadata(benchmark::State& state) {
  for (auto _ : state) {
    SDMEvent::DataMap data;
    SDMEvent::AddCommonMetadata(data, zorvappsupport::analytics::kUseAutomaticLabelling, nullptr);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_AddCommonMetadata);

}  // namespace
