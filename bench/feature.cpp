// Beta-feature queries: IsFeatureEnabled of a restart-requiring feature, answered from the enablement cache
// after its first query, on 1 and 8 threads, beside WouldFeatureBeEnabled of the same feature, which reads
// and parses its override entry in the debug database at every call; prints how many times slower the rule
// is than the cached answer. Beside them: reading an override (a hit, parsed from its text, and an id
// without an entry) and asking whether a region-restricted feature is enabled, all behind one lock each.
#include <benchmark/benchmark.h>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>

#include <string>

#include "RunThenPrintRatios.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/OverrideData.h"
#include "zorvappsupport/feature/RegulatedServicesFeature.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace {

using namespace zorvappsupport::feature;

const BetaFeature sBenchFeature("bench-cached", kPublicBeta, "Bench", "Bench one", "BENCH-1",
                                static_cast<VisibilityInAllClientApps>(1), kRequiresRestart, kEnabledByDefault);

// A beta build with an internal user and an override entry that the rule must parse ("-1": the stage decides).
void Prepare() {
  static const bool prepared = [] {
    auto& database = zorvcore::debug::DebugDatabase::Instance();
    database.SetEntry("zorvappsupport.betafeature.InternalEmailDomain", "internal.bench.test");
    database.SetEntry("zorvappsupport.betafeature.SimulatedInternalMorvexID", "bench@internal.bench.test");
    database.SetEntry(GetDebugDatabaseOverrideKey("bench-cached"), "-1");
    zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
    identity.isBetaPrime = true;
    zorvcore::config::SetClientIdentity(identity);
    LockBetaFeatureRegistry();
    SetEntitlementForFeatures(kInternalUser);
    return IsFeatureEnabled("bench-cached");  // fills the cache
  }();
  (void)prepared;
}

void BM_IsFeatureEnabledCached(benchmark::State& state) {
  Prepare();
  for (auto _ : state) benchmark::DoNotOptimize(IsFeatureEnabled("bench-cached"));
}
BENCHMARK(BM_IsFeatureEnabledCached)->Threads(1)->Threads(8)->UseRealTime();

void BM_WouldFeatureBeEnabled(benchmark::State& state) {
  Prepare();
  for (auto _ : state) benchmark::DoNotOptimize(WouldFeatureBeEnabled("bench-cached"));
}
BENCHMARK(BM_WouldFeatureBeEnabled)->Threads(1)->Threads(8)->UseRealTime();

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

class RatioReporter : public zorvbench::RealTimeReporter {
 public:
  void PrintRatios() const {
    for (const std::string threads : {"1", "8"}) {
      PrintRatio(("WouldFeatureBeEnabled over cached IsFeatureEnabled, " + threads + " thread(s)").c_str(),
                 "BM_WouldFeatureBeEnabled/real_time/threads:" + threads,
                 "BM_IsFeatureEnabledCached/real_time/threads:" + threads, "%s: %.2f x\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) { return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv); }
