// Costs of the data dictionaries: validating events against a table of a few hundred rules (on 1 and 8
// threads at once), and loading folders of 16, 64 and 256 dictionary files (read in parallel from 16 on).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchDictionary.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace {

using namespace zorvcore::literals;
using zorvappsupport::analytics::SDMEvent;
using zorvappsupport::analytics::SDMValidator;

// 300 rules.
const SDMValidator& ValidatorOfRealisticSize() {
  static const SDMValidator validator = [] {
    SDMValidator loaded;
    loaded.ParseTaxonomyInPlace(zorvbench::Dictionary(0, zorvbench::kRealisticGroups).c_str());
    return loaded;
  }();
  return validator;
}

// Events as the transport validates them: the rule's keys plus the common metadata, one of them with an
// extra key and one without a rule.
std::vector<SDMEvent> EventsToValidate() {
  std::vector<SDMEvent> events;
  for (int i = 0; i < 8; ++i) {
    const std::string subcategory = "Group" + std::to_string(i * 3);
    const std::string subtype = "event-" + std::to_string(i);
    SDMEvent event(i == 7 ? "UNKNOWN" : "BENCH0", subcategory.c_str(), "action", subtype.c_str());
    for (int key = 0; key < zorvbench::kKeysPerEvent; ++key) {
      event.AddSDMData("bench", ("key_" + std::to_string(i) + "_" + std::to_string(key)).c_str(), "a value"_u8);
    }
    for (const char* common : {"build", "category", "language", "session_guid", "user_guid", "device_guid"}) {
      event.AddSDMData("event", common, "common value"_u8);
    }
    for (const char* source : {"name", "version", "platform", "os_version"}) {
      event.AddSDMData("source", source, "source value"_u8);
    }
    event.AddSDMData("zorv", "session_sequence", "17"_u8);
    if (i == 3) event.AddSDMData("fred", "extra_key", "unexpected"_u8);
    events.push_back(std::move(event));
  }
  return events;
}

void BM_Validate(benchmark::State& state) {
  const SDMValidator& validator = ValidatorOfRealisticSize();
  const std::vector<SDMEvent> events = EventsToValidate();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(validator.Validate(events[next]));
    next = (next + 1) % events.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Validate)->Threads(1)->Threads(8)->UseRealTime();

// A folder of `count` files of 50 rules each, removed when the run ends.
class ScDictionaryFolder {
 public:
  explicit ScDictionaryFolder(int count)
      : mPath(std::filesystem::temp_directory_path() /
              ("zorvbench-dictionaries-" + std::to_string(::getpid()) + "-" + std::to_string(count))) {
    std::filesystem::remove_all(mPath);
    std::filesystem::create_directories(mPath);
    for (int file = 0; file < count; ++file) {
      std::ofstream(mPath / ("dictionary_" + std::to_string(file) + ".ddj")) << zorvbench::Dictionary(file, 5);
    }
  }
  ~ScDictionaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  zorvcore::filesupport::Dir Dir() const { return zorvcore::filesupport::Dir(mPath); }

 private:
  std::filesystem::path mPath;
};

void BM_LoadDirectory(benchmark::State& state) {
  const ScDictionaryFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SDMValidator validator;
    benchmark::DoNotOptimize(validator.LoadDirectory(folder.Dir()));
  }
  state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadDirectory)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
