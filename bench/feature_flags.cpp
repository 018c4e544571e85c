// Feature-flag queries: IsFeatureEnabledSluvane, which reads the live cache key from the registry on every
// call, beside IsFeatureEnabled of a restart-requiring feature, answered from memory; printed as a ratio.
// Also ParsePayload of a 100-flag reply (parse, decode, and the deferred-write key replaced).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <zorvcore/Base64.h>
#include <zorvcore/RegistryKey.h>

#include "RunThenPrintRatios.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/Sluvane.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"

namespace {

using namespace zorvappsupport::feature;
using zorvcore::UTF8String;

// Shares its name with the last record that Prepare() stores, so both query benchmarks ask about
// the same id. As a namespace-scope object it is constructed before main() runs, hence before
// Prepare() locks the registry.
const BetaFeature sBenchFeature("bench-feature", kPublicBeta, "Bench", "Bench feature", "BENCH-1",
                                static_cast<VisibilityInAllClientApps>(1), kRequiresRestart, kEnabledByDefault);

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

// Hives in a fresh folder, the registry locked, and a live key of ten records; once per process.
bool Prepare() {
  // The initialiser of a function-local static runs once, so later callers get the first result, a
  // failure included.
  static const bool prepared = [] {
    // mkdtemp overwrites the six X characters in place, so the path has to be a writable string.
    std::string folder = (std::filesystem::temp_directory_path() / "zorv-bench-flags-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return false;
    // Both hives are redirected before the first registry write below.
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, std::filesystem::path(folder) / "user.sqlite3");
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kMachine,
                                    std::filesystem::path(folder) / "machine.sqlite3");
    LockBetaFeatureRegistry();
    SetEntitlementForFeatures(kExternalUser);
    FeatureCache live(kSluvaneSource, 0);
    for (int i = 0; i < 9; ++i) live.AddFeature(U8("flag-" + std::to_string(i)), U8("kOff"), kOverride);
    live.AddFeature(U8("bench-feature"), U8("kOn"), kOverride);
    live.SetExpiry(3600);
    // A failed store makes Prepare() false, and each benchmark then skips itself.
    return live.StoreCachedValues();
  }();
  return prepared;
}

void BM_IsFeatureEnabledSluvane(benchmark::State& state) {
  // SkipWithError does not leave the function; it makes the loop below run zero times.
  if (!Prepare()) state.SkipWithError("no registry");
  for (auto _ : state) benchmark::DoNotOptimize(IsFeatureEnabledSluvane("bench-feature"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsFeatureEnabledSluvane);

// Same id and same loop as the benchmark above, so the ratio compares just the two query paths.
void BM_IsFeatureEnabled(benchmark::State& state) {
  if (!Prepare()) state.SkipWithError("no registry");
  for (auto _ : state) benchmark::DoNotOptimize(IsFeatureEnabled("bench-feature"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsFeatureEnabled);

void BM_ParsePayload100Flags(benchmark::State& state) {
  if (!Prepare()) state.SkipWithError("no registry");
  const UTF8String productKey = U8("BENCH");
  std::string meta;
  for (int i = 0; i < 100; ++i) {
    // The first entry gets no leading comma. Odd numbers carry kOn and even ones kOff, encoded, so
    // i = 1 appends a comma, then feature-1 with the encoded kOn.
    meta += (i == 0 ? "" : ",") + std::string(R"({"k":"feature-)") + std::to_string(i) + R"(","v":")" +
            zorvcore::UTF8ToStd8String(zorvcore::utility::EncodeBinaryDataToUTF8String(std::string(i % 2 ? "kOn" : "kOff"))) +
            R"("})";
  }
  // The client key is made from the same productKey that ParsePayload receives. The tail closes,
  // in order, the meta array, the release, the releases array, the client, the clients object and
  // the reply.
  const UTF8String reply = U8(R"({"ttl":300,"clients":{")" + zorvcore::UTF8ToStd8String(MakeSluvaneClientKey(productKey)) +
                              R"(":{"releases":[{"meta":[)" + meta + "]}]}}}");
  const UTF8String source = U8("BenchSource");
  for (auto _ : state) ParsePayload(productKey, source, reply);
  state.SetItemsProcessed(state.iterations());
  // Cleans up under the source used in the loop, after timing has ended.
  DeleteCacheKey(source, 1);
}
BENCHMARK(BM_ParsePayload100Flags);

class RatioReporter : public zorvbench::CPUTimeReporter {
 public:
  // The names must equal the registered ones; adding Threads() or UseRealTime() above would append
  // suffixes to them.
  void PrintRatios() const {
    PrintRatio("IsFeatureEnabledSluvane (registry read) over cached IsFeatureEnabled", "BM_IsFeatureEnabledSluvane",
               "BM_IsFeatureEnabled", "%s: %.1f x\n");
  }
};

}  // namespace

int main(int argc, char** argv) { return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv); }
