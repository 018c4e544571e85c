// Presets and secondary assets against plain peers:
// - BM_PresetListVersusNlohmann: 10000 presets written to JSON text and read back through the preset module,
//   beside the same array built, printed, parsed and read with nlohmann::json directly; the counters give
//   each side's time per list and the preset module's time over nlohmann's, per direction.
// - BM_GetAssetsVersusFilesystemWalk: GetAssets over a folder of 1000 matching files (and 100 others) beside
//   a plain std::filesystem walk that stats each matching file and mixes its time into the same hash.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zorvcore/Folders.h>
#include <zorvcore/HashMixer.h>

#include "zorvappsupport/presets/MyPresetData.h"
#include "zorvappsupport/presets/SecondaryAssetManager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorvappsupport::presets::MyPresetData;
using zorvappsupport::presets::Preset;
using PresetList = std::vector<Preset<MyPresetData>>;
using Serializer = zorvcore::serialization::Serializer<PresetList>;

// Builds presets that differ by index so the round trip has something to check. Flags cycles
// through 0 to 2 and sort order through 0 to 6, so zeros turn up regularly: preset 7 has flags 1
// and sort order 0, preset 21 has both 0. Those zeros exercise the optional members in
// NlohmannWrite and NlohmannRead.
PresetList MakePresets(std::size_t count) {
  PresetList presets(count);
  for (std::size_t i = 0; i < count; ++i) {
    Preset<MyPresetData>& preset = presets[i];
    preset.mGuid = zorvcore::Guid::CreateUnique();
    preset.mTypeGuid = zorvappsupport::presets::kMyPresetTypeGuid;
    preset.mName = zorvcore::UTF8String(zorvcore::AsUTF8View("Preset number " + std::to_string(i)));
    preset.mFlags = static_cast<std::uint32_t>(i % 3);
    preset.mSortOrder = static_cast<std::uint32_t>(i % 7);
    preset.mData = {i % 2 == 0, static_cast<std::uint32_t>(i), zorvcore::UTF8String(zorvcore::AsUTF8View("value"))};
  }
  return presets;
}

std::string Text(const zorvcore::UTF8String& text) { return zorvcore::UTF8ToStd8String(text); }

// Builds the whole array as a JSON tree first and prints it at the end, so the measured time
// covers both steps. The member names here must match those NlohmannRead looks up.
std::string NlohmannWrite(const PresetList& presets) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& preset : presets) {
    // Each inner pair starts with a string, which makes nlohmann read the nested braces as objects
    // rather than arrays; this holds for PresetData too.
    nlohmann::json object = {{"Version", 1u},
                             {"Type", preset.mTypeGuid.AsStdString()},
                             {"Guid", preset.mGuid.AsStdString()},
                             {"Name", Text(preset.mName)},
                             {"PresetData",
                              {{"Bool", preset.mData.mBool},
                               {"UInt32", preset.mData.mUInt32},
                               {"String", Text(preset.mData.mString)}}}};
    // Zero flags and a zero sort order are left out of the text. NlohmannRead puts the zero back,
    // so the two functions must agree on this default.
    if (preset.mFlags != 0) object["Flags"] = preset.mFlags;
    if (preset.mSortOrder != 0) object["SortOrder"] = preset.mSortOrder;
    array.push_back(std::move(object));
  }
  return array.dump();
}

// Inverse of NlohmannWrite. Malformed text, a missing required member or a member of the wrong
// type throws out of nlohmann, while an unparsable GUID becomes a default one and then shows up as
// a difference when the lists are compared.
PresetList NlohmannRead(const std::string& text) {
  const nlohmann::json array = nlohmann::json::parse(text);
  PresetList presets;
  presets.reserve(array.size());
  for (const auto& object : array) {
    Preset<MyPresetData> preset;
    // get_ref hands out the string stored in the tree, so no temporary copy adds to the measured
    // time.
    preset.mTypeGuid = zorvcore::Guid::FromString(object.at("Type").get_ref<const std::string&>()).value_or(zorvcore::Guid());
    preset.mGuid = zorvcore::Guid::FromString(object.at("Guid").get_ref<const std::string&>()).value_or(zorvcore::Guid());
    preset.mName = zorvcore::UTF8String(zorvcore::AsUTF8View(object.at("Name").get_ref<const std::string&>()));
    // An absent member means zero, because the writer drops zeros.
    preset.mFlags = object.value("Flags", 0u);
    preset.mSortOrder = object.value("SortOrder", 0u);
    const auto& data = object.at("PresetData");
    preset.mData.mBool = data.at("Bool").get<bool>();
    preset.mData.mUInt32 = data.at("UInt32").get<std::uint32_t>();
    preset.mData.mString = zorvcore::UTF8String(zorvcore::AsUTF8View(data.at("String").get_ref<const std::string&>()));
    presets.push_back(std::move(preset));
  }
  return presets;
}

// Mean time per iteration: 250 ms over 5 iterations gives 50. Passing 1 as the count returns the
// plain total, which the ratios use.
double Milliseconds(Clock::duration total, benchmark::IterationCount iterations) {
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(iterations);
}

// Adds the duration of one call to a running total, so a benchmark can time several steps of the
// same iteration separately. Work done between two calls stays out of the totals.
template <class F>
void Timed(Clock::duration& total, F&& work) {
  const auto start = Clock::now();
  work();
  total += Clock::now() - start;
}

void BM_PresetListVersusNlohmann(benchmark::State& state) {
  const PresetList presets = MakePresets(10000);
  Clock::duration oursTo{}, oursFrom{}, theirsTo{}, theirsFrom{};
  for (auto _ : state) {
    // The results are declared outside the timed lambdas, so destroying them at the end of the
    // iteration is not charged to either side. Each read needs the text its own writer has just
    // produced.
    zorvcore::UTF8String ours;
    PresetList oursBack, theirsBack;
    std::string theirs;
    Timed(oursTo, [&] { ours = Serializer::ToUTF8String(presets); });
    Timed(oursFrom, [&] { oursBack = Serializer::FromUTF8String(ours); });
    Timed(theirsTo, [&] { theirs = NlohmannWrite(presets); });
    Timed(theirsFrom, [&] { theirsBack = NlohmannRead(theirs); });
    // Checks both round trips against the source list. The comparison is outside the four totals,
    // though it does count in the time the benchmark library itself reports.
    if (oursBack != presets || theirsBack != presets) state.SkipWithError("a list did not read back");
  }
  state.counters["ours_to_ms"] = Milliseconds(oursTo, state.iterations());
  state.counters["ours_from_ms"] = Milliseconds(oursFrom, state.iterations());
  state.counters["nlohmann_to_ms"] = Milliseconds(theirsTo, state.iterations());
  state.counters["nlohmann_from_ms"] = Milliseconds(theirsFrom, state.iterations());
  // Both totals cover the same iterations, so the count cancels out. 300 ms against 100 ms gives
  // 3, and a value above 1 means the preset module took longer.
  state.counters["to_time_ratio"] = Milliseconds(oursTo, 1) / Milliseconds(theirsTo, 1);
  state.counters["from_time_ratio"] = Milliseconds(oursFrom, 1) / Milliseconds(theirsFrom, 1);
}
BENCHMARK(BM_PresetListVersusNlohmann)->UseRealTime()->Unit(benchmark::kMillisecond);

// A documents folder with one registered asset type of 1000 files, made once per process.
struct AssetFolder {
  AssetFolder() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zorvbench-assets-XXXXXX";
    root = ::mkdtemp(pattern);
    // The override has to be in place before GetDirectory is asked for the folder that the files
    // below are written to.
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kUserDocuments, root);
    zorvappsupport::SecondaryAssetManager::RegisterType(zorvcore::AsUTF8View(".bench"), zorvcore::AsUTF8View("Bench"));
    folder = zorvcore::UTF8ToStd8String(zorvappsupport::SecondaryAssetManager::GetDirectory(zorvcore::AsUTF8View(".bench")));
    for (int i = 0; i < 1000; ++i) {
      // Spreads the files over ten subfolders of 100, so both sides must recurse: file 537 goes to
      // group5.
      const fs::path sub = fs::path(folder) / ("group" + std::to_string(i / 100));
      fs::create_directories(sub);
      std::ofstream(sub / ("asset" + std::to_string(i) + ".bench")) << i;
      // Every tenth index also gets a file with another extension, 100 in total, which both sides
      // have to filter out.
      if (i % 10 == 0) std::ofstream(sub / ("other" + std::to_string(i) + ".txt")) << i;
    }
  }
  ~AssetFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  std::string folder;
};

// The local static is built on the first call and destroyed at normal process exit. The benchmark
// library may run a benchmark function several times to settle its iteration count, and the files
// are not made again for each run.
AssetFolder& Assets() {
  static AssetFolder assets;
  return assets;
}

// Baseline for GetAssets: walks the tree, hashes the modification times and reports the number of
// matches through count. The hash follows the directory iteration order, which is unspecified, so
// it is no value to compare between folders.
zorvcore::Guid PlainWalk(const std::string& folder, std::size_t& count) {
  zorvcore::utility::HashValueMixerState state;
  static constexpr std::string_view kSeed = "Secondary Asset Manager: asset hash";
  zorvcore::utility::UpdateHashState(state, kSeed.data(), kSeed.size());
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".bench") continue;
    struct stat status {};
    // A file that disappears between listing and stat is skipped and not counted.
    if (::stat(entry.path().c_str(), &status) != 0) continue;
    // Converts to units of 100 ns, 10,000,000 to the second: 2 s and 350 ns become 20,000,003,
    // dropping the remainder.
    const std::int64_t ticks = status.st_mtim.tv_sec * 10'000'000 + status.st_mtim.tv_nsec / 100;
    zorvcore::utility::UpdateHashState(state, &ticks, sizeof ticks);
    // Collecting the paths makes the walk pay for a path list as well, since GetAssets returns
    // one.
    paths.push_back(entry.path().string());
  }
  count = paths.size();
  zorvcore::Guid hash;
  zorvcore::utility::GetHashResult(state, hash);
  return hash;
}

void BM_GetAssetsVersusFilesystemWalk(benchmark::State& state) {
  // Fetched before the loop so that creating the files is never part of a measured span.
  const AssetFolder& assets = Assets();
  Clock::duration ours{}, plain{};
  for (auto _ : state) {
    auto start = Clock::now();
    const auto found = zorvappsupport::SecondaryAssetManager::GetAssets(zorvcore::AsUTF8View(".bench")).Get();
    // One clock reading ends the first span and starts the second, leaving no gap between them.
    const auto middle = Clock::now();
    std::size_t count = 0;
    benchmark::DoNotOptimize(PlainWalk(assets.folder, count));
    plain += Clock::now() - middle;
    ours += middle - start;
    // A count of 1000 on both sides shows that each found the matching files and left out the 100
    // others; otherwise the times would not be comparable.
    if (found.mAssetPaths.size() != 1000 || count != 1000) state.SkipWithError("not 1000 assets");
  }
  state.counters["ours_ms"] = Milliseconds(ours, state.iterations());
  state.counters["plain_walk_ms"] = Milliseconds(plain, state.iterations());
  state.counters["time_ratio"] = Milliseconds(ours, 1) / Milliseconds(plain, 1);
}
BENCHMARK(BM_GetAssetsVersusFilesystemWalk)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
