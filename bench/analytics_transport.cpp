// Costs of the analytics transport: SDMTransport::LogEvent on a transport still waiting for start-up (copy,
// stamp, cache) and on a started one (copy, stamp, enrich, validate, fire both signals without slots), on 1
// and 8 threads, beside the floor of the same work done by hand (an event copy and SDMValidator::Validate);
// and the event concentrator's Add (a repeat, a new content) and Flush of 1000 entries.
//
// The validator holds the shipped dictionaries plus 300 generated rules; the policy is kSendErrorEvent. The
// run ends with the ratio of each LogEvent figure to its floor, and with the cost of one event of one of 8
// threads beside the one-thread cost.
#include <benchmark/benchmark.h>
#include <zorvcore/Assert.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchDictionary.h"
#include "RunThenPrintRatios.h"
#include "zorvappsupport/analytics/EventConcentrator.h"
#include "zorvappsupport/analytics/SDMTransport.h"

namespace {

using namespace zorvcore::literals;
using zorvappsupport::analytics::DictionaryViolationPolicy;
using zorvappsupport::analytics::EventConcentrator;
using zorvappsupport::analytics::SDMEvent;
using zorvappsupport::analytics::SDMTransport;
using zorvappsupport::analytics::SDMValidator;

std::unique_ptr<SDMValidator> RealisticValidator() {
  auto validator = std::make_unique<SDMValidator>();
  validator->LoadBundledDictionaries();
  validator->ParseTaxonomyInPlace(zorvbench::Dictionary(0, zorvbench::kRealisticGroups).c_str());
  return validator;
}

// A valid event of one of the generated rules, as a producer logs it.
SDMEvent ProducedEvent() {
  SDMEvent event("BENCH0", "Group7", "action", "event-3");
  for (int key = 0; key < zorvbench::kKeysPerEvent; ++key) {
    event.AddSDMData("bench", ("key_3_" + std::to_string(key)).c_str(), "a value"_u8);
  }
  return event;
}

std::unique_ptr<SDMTransport> MakeTransport(bool started) {
  auto transport = std::make_unique<SDMTransport>(zorvappsupport::analytics::kIfStablePrerelease,
                                                  RealisticValidator(), nullptr, nullptr);
  transport->SetDictionaryViolationPolicy(DictionaryViolationPolicy::kSendErrorEvent);
  if (started) transport->FinishInitAndStartSendingEvents({}, "bench-session");
  return transport;
}

SDMTransport& Waiting() {
  static const auto transport = MakeTransport(false);
  return *transport;
}

SDMTransport& Started() {
  static const auto transport = MakeTransport(true);
  return *transport;
}

void BM_LogEventWaiting(benchmark::State& state) {
  // The full cache drops its oldest event per new one; the single report of the first drop stays quiet.
  const zorvcore::debug::ScAssertCapture quiet;
  SDMTransport& transport = Waiting();
  const SDMEvent event = ProducedEvent();
  for (auto _ : state) transport.LogEvent(event);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEventWaiting)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogEventStarted(benchmark::State& state) {
  SDMTransport& transport = Started();
  const SDMEvent event = ProducedEvent();
  for (auto _ : state) transport.LogEvent(event);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEventStarted)->Threads(1)->Threads(8)->UseRealTime();

void BM_CopyAndValidateFloor(benchmark::State& state) {
  static const auto validator = RealisticValidator();
  const SDMEvent event = ProducedEvent();
  for (auto _ : state) {
    SDMEvent copy(event);
    benchmark::DoNotOptimize(validator->Validate(copy));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyAndValidateFloor)->Threads(1)->Threads(8)->UseRealTime();

void BM_ConcentratorAddRepeat(benchmark::State& state) {
  EventConcentrator concentrator([](const SDMEvent&) {});
  const SDMEvent event = ProducedEvent();
  for (auto _ : state) concentrator.Add(event);
}
BENCHMARK(BM_ConcentratorAddRepeat);

void BM_ConcentratorAddNew(benchmark::State& state) {
  EventConcentrator concentrator([](const SDMEvent&) {});
  std::vector<SDMEvent> events;
  for (int index = 0; index < 4096; ++index) {
    SDMEvent event = ProducedEvent();
    event.AddValue(static_cast<std::int32_t>(index));
    events.push_back(std::move(event));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    concentrator.Add(events[next]);
    if (++next == events.size()) {
      state.PauseTiming();
      concentrator.Flush();
      next = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ConcentratorAddNew);

void BM_ConcentratorFlush1000(benchmark::State& state) {
  std::size_t delivered = 0;
  EventConcentrator concentrator([&](const SDMEvent&) { ++delivered; });
  std::vector<SDMEvent> events;
  for (int index = 0; index < 1000; ++index) {
    SDMEvent event = ProducedEvent();
    event.AddValue(static_cast<std::int32_t>(index));
    events.push_back(std::move(event));
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& event : events) concentrator.Add(event);
    state.ResumeTiming();
    concentrator.Flush();
  }
  if (delivered != state.iterations() * events.size()) state.SkipWithError("a flush lost entries");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_ConcentratorFlush1000)->Unit(benchmark::kMicrosecond);

// Keeps the real time per iteration of every run, to print the ratios once all ran.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        mNanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    // Google Benchmark divides the wall time by the iterations of all threads: one event of one of 8 threads
    // costs 8 times the reported time.
    for (const char* name : {"BM_LogEventStarted", "BM_CopyAndValidateFloor"}) {
      const auto one = mNanoseconds.find(std::string(name) + "/real_time/threads:1");
      const auto eight = mNanoseconds.find(std::string(name) + "/real_time/threads:8");
      if (one == mNanoseconds.end() || eight == mNanoseconds.end() || one->second <= 0) continue;
      std::printf("%s threads:8: %.2f us per event per thread, %.2f x its one-thread cost\n", name,
                  8 * eight->second / 1000, 8 * eight->second / one->second);
    }
    for (const char* threads : {"threads:1", "threads:8"}) {
      const auto floor = mNanoseconds.find(std::string("BM_CopyAndValidateFloor/real_time/") + threads);
      if (floor == mNanoseconds.end() || floor->second <= 0) continue;
      for (const char* logging : {"BM_LogEventWaiting", "BM_LogEventStarted"}) {
        const auto found = mNanoseconds.find(std::string(logging) + "/real_time/" + threads);
        if (found == mNanoseconds.end()) continue;
        std::printf("%s %s: %.2f x the copy-and-validate floor\n", logging, threads, found->second / floor->second);
      }
    }
  }

 private:
  std::map<std::string, double> mNanoseconds;
};

}  // namespace

int main(int argc, char** argv) { return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv); }
