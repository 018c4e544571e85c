// Distribution contexts and the contextual sampler:
//   - Set of five entries and Hash on a fresh context, and an unchanged re-set of the five with Hash (a hit of
//     the cached hash);
//   - AddSample through a contextual sampler (one hash lookup per sample) beside a plain sampler;
//   - AddDistributionContextToSDMEvent of the five entries into a new event.
// After the runs the binary prints the ratio of the contextual AddSample time to the plain one.

#include <benchmark/benchmark.h>

#include <string>

#include "RunThenPrintRatios.h"
#include "zorvappsupport/analytics/ContextualDistributionSampler.h"

namespace {

using namespace zorvappsupport::analytics;
using zorvcore::utility::ImmutableString;
using Sampler = DistributionSampler<double, 1000>;

const ImmutableString kComment("comment");
const ImmutableString kGPU("gpu_benchmark_result");
const ImmutableString kBitDepth("audio_bit_depth");
const ImmutableString kDuration("content_duration_sec");
const ImmutableString kToneMap("auto_tone_map_enabled");
const ImmutableString kText("StringValue");

void SetFive(DistributionContext& context) {
  context.Set(kComment, kText).Set(kGPU, -1).Set(kBitDepth, 24u).Set(kDuration, 3.1415).Set(kToneMap, true);
}

void BM_SetFiveAndHash(benchmark::State& state) {
  for (auto _ : state) {
    DistributionContext context;
    SetFive(context);
    benchmark::DoNotOptimize(context.Hash());
  }
}
BENCHMARK(BM_SetFiveAndHash);

void BM_UnchangedSetAndCachedHash(benchmark::State& state) {
  DistributionContext context;
  SetFive(context);
  context.Hash();
  for (auto _ : state) {
    SetFive(context);
    benchmark::DoNotOptimize(context.Hash());
  }
}
BENCHMARK(BM_UnchangedSetAndCachedHash);

void BM_PlainAddSample(benchmark::State& state) {
  auto sampler = Sampler::Create({}, kFlushedWhenAsked);
  double value = 0;
  for (auto _ : state) {
    if (sampler->AddSample(value += 1.0) != DistributionSamplerResult::kAdded) sampler->Reset();
  }
}
BENCHMARK(BM_PlainAddSample);

void BM_ContextualAddSample(benchmark::State& state) {
  ContextualDistributionSampler<Sampler> contextual({}, kFlushedWhenAsked);
  DistributionContext context;
  SetFive(context);
  double value = 0;
  for (auto _ : state) {
    if (contextual.AddSample(context, value += 1.0) != DistributionSamplerResult::kAdded) {
      contextual.GetSamplerForContext(context)->Reset();
    }
  }
}
BENCHMARK(BM_ContextualAddSample);

void BM_AddDistributionContextToSDMEvent(benchmark::State& state) {
  DistributionContext context;
  SetFive(context);
  context.Hash();
  for (auto _ : state) {
    SDMEvent event("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test");
    AddDistributionContextToSDMEvent(context, event);
    benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_AddDistributionContextToSDMEvent);

class RatioReporter : public zorvbench::CPUTimeReporter {
 public:
  void PrintRatios() const {
    PrintRatio("contextual AddSample over plain AddSample", "BM_ContextualAddSample", "BM_PlainAddSample",
               "%s: %.2f x\n");
  }
};

}  // namespace

int main(int argc, char** argv) { return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv); }
