// Reading an override (a hit, parsed from its text, and an id without an entry) and asking whether a
// region-restricted feature is enabled, on one thread and on eight threads that share the one lock.
#include <benchmark/benchmark.h>

#include "zorvappsupport/feature/OverrideData.h"
#include "zorvappsupport/feature/RegulatedServicesFeature.h"

namespace {

using namespace zorvappsupport::feature;

const zorvcore::UTF8String kControl = zorvcore::Std8ToUTF8String("bench.override.control");
const zorvcore::UTF8String kUnknown = zorvcore::Std8ToUTF8String("bench.override.unknown");

void BM_GetOverrideData(benchmark::State& state) {
  static const bool set = [] {
    SetOverrideData(kControl, -123456, OverrideDataCategory{1});
    return true;
  }();
  benchmark::DoNotOptimize(set);
  std::int64_t sum = 0;
  for (auto _ : state) sum += GetOverrideData(kControl, 0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetOverrideData)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetOverrideDataWithoutEntry(benchmark::State& state) {
  std::int64_t sum = 0;
  for (auto _ : state) sum += GetOverrideData(kUnknown, 7);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetOverrideDataWithoutEntry)->Threads(1)->Threads(8)->UseRealTime();

void BM_IsRegulatedFeatureEnabled(benchmark::State& state) {
  static const bool registered = [] {
    RegisterRegulatedFeature("bench.regulated", RegulatedRegions(2));
    SetRegulatedServicesCountryCode("IN");
    return true;
  }();
  benchmark::DoNotOptimize(registered);
  int enabled = 0;
  for (auto _ : state) enabled += IsRegulatedFeatureEnabled("bench.regulated") ? 1 : 0;
  benchmark::DoNotOptimize(enabled);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsRegulatedFeatureEnabled)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
