// The preset cache over both real storages and over a storage that can be told to refuse: defaults, order,
// protection of default and pinned presets, refused writes and the change signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "PresetTestSupport.h"
#include "zorvappsupport/presets/DirBasedStorage.h"
#include "zorvappsupport/presets/FileBasedStorage.h"
#include "zorvappsupport/presets/PresetCache.h"

namespace zorvtest {

// A storage in memory whose writes can be refused.
template <typename T>
class SwitchableStorage {
 public:
  // MemoryCache passes a name and an extension here as it would to the disk storages; nothing is
  // written to disk, so both are ignored.
  SwitchableStorage(std::u16string_view, std::u16string_view) {}
  // An empty store answers false and leaves out untouched. A fresh cache reloaded over it then
  // tries to store the default preset.
  bool RetrieveAllPresets(std::vector<zorvappsupport::presets::Preset<T>>& out) {
    if (stored.empty()) return false;
    out = stored;
    return true;
  }
  bool StorePreset(const zorvappsupport::presets::Preset<T>& preset) {
    // Counted before the refusal, so writes holds attempts, not successes. An unchanged count
    // shows that the cache turned a call down without asking the storage.
    ++writes;
    if (refuseWrites) return false;
    for (auto& p : stored) {
      if (p.mGuid == preset.mGuid) {
        p = preset;
        return true;
      }
    }
    stored.push_back(preset);
    return true;
  }
  bool ErasePreset(const zorvcore::Guid& guid) {
    ++writes;
    if (refuseWrites) return false;
    // erase_if returns how many elements went, so a Guid that is not stored gives false.
    return std::erase_if(stored, [&](const auto& p) { return p.mGuid == guid; }) > 0;
  }
  // Neither refuseWrites nor the write counter applies to a reset.
  bool Reset() {
    stored.clear();
    return true;
  }

  // Tests reach this as cache.stored and fill it directly, which the cache does not notice until
  // Reload.
  std::vector<zorvappsupport::presets::Preset<T>> stored;
  bool refuseWrites = false;
  int writes = 0;
};

namespace {

namespace fs = std::filesystem;
using zorvappsupport::presets::DirBasedStorage;
using zorvappsupport::presets::FileBasedStorage;
using zorvappsupport::presets::kMyPresetDefaultGuid;
using zorvappsupport::presets::kPresetFlagDefault;
using zorvappsupport::presets::kPresetFlagPinned;
using zorvappsupport::presets::PresetCache;
using MemoryCache = PresetCache<MyPresetData, SwitchableStorage>;

// Returns a copy, so a list taken before some calls can be compared with the list after them.
template <typename Cache>
std::vector<TestPreset> Listed(const Cache& cache) {
  return {cache.begin(), cache.end()};
}

template <typename Cache>
std::vector<std::string> Names(const Cache& cache) {
  std::vector<std::string> names;
  for (const TestPreset& p : cache) names.push_back(zorvcore::UTF8ToStd8String(p.mName));
  return names;
}

class PresetCacheTest : public PresetFolderTest {
 protected:
  // Counting starts with this call. Made before Reload, it includes that reload's signal; made
  // after, it starts at 0 with the list already loaded.
  template <typename Cache>
  void Count(Cache& cache) {
    mConnection = cache.mPresetsChanged.Connect([this] { ++mSignals; });
  }
  int mSignals = 0;
  // Held by the fixture, not by Count, so that counting goes on after Count returns.
  zorvcore::messaging::ScopedConnection mConnection;
};

TEST_F(PresetCacheTest, EmptyStoresGetTheDefaultPreset) {
  {
    PresetCache<MyPresetData, DirBasedStorage> cache(u"defaults", u".json");
    Count(cache);
    EXPECT_TRUE(Listed(cache).empty());
    cache.Reload();
    ASSERT_EQ(Listed(cache).size(), 1u);
    EXPECT_EQ(cache.GetDefaultPreset().mGuid, kMyPresetDefaultGuid);
    EXPECT_EQ(cache.GetDefaultPreset().mFlags, kPresetFlagDefault);
    EXPECT_EQ(cache.GetDefaultPreset().mName, U8("Default"));
    // The folder storage uses the cache name as a folder and the preset's name as the file name.
    EXPECT_TRUE(fs::exists(PresetsFolder() / "defaults" / "Default.json"));
    EXPECT_EQ(mSignals, 1);
    // Reloading finds the stored default and fires again, though nothing changed.
    cache.Reload();
    EXPECT_EQ(Listed(cache).size(), 1u);
    EXPECT_EQ(mSignals, 2);
  }
  // The same cache name does not clash with the folder above: this storage keeps everything in
  // defaults.json beside the folder, so it starts empty and gets its own default preset.
  PresetCache<MyPresetData, FileBasedStorage> single(u"defaults", u".json");
  single.Reload();
  ASSERT_EQ(Listed(single).size(), 1u);
  EXPECT_EQ(single.GetDefaultPreset().mGuid, kMyPresetDefaultGuid);
  EXPECT_TRUE(fs::exists(PresetsFolder() / "defaults.json"));
  EXPECT_EQ(mAsserts.Count(), 0u);
}

TEST_F(PresetCacheTest, ProtectedPresetsAreRefusedWithoutSignalOrReport) {
  MemoryCache cache(u"m", u".json");
  TestPreset pinned = MakePreset("pinned", kPresetFlagPinned);
  // The extra bit 0x8 shows that protection tests the default bit alone. Comparing the whole flags
  // value with kPresetFlagDefault would let this preset through.
  TestPreset marked = MakePreset("marked", kPresetFlagDefault | 0x8);
  cache.stored = {MakePreset("plain"), pinned, marked};
  cache.Reload();
  Count(cache);
  const auto before = Listed(cache);
  // Taken after Reload, so only attempts made by the refused calls below could raise it.
  const int writes = cache.writes;
  for (const TestPreset& target : {pinned, marked}) {
    SCOPED_TRACE(zorvcore::UTF8ToStd8String(target.mName));
    TestPreset changed = target;
    changed.mFlags = 0;  // the stored flags count, not those of the new preset
    changed.mName = U8("changed");
    EXPECT_FALSE(cache.SavePreset(changed));
    EXPECT_FALSE(cache.RemovePreset(target.mGuid));
  }
  EXPECT_EQ(Listed(cache), before);
  EXPECT_EQ(cache.writes, writes);
  EXPECT_EQ(mSignals, 0);
  EXPECT_EQ(mAsserts.Count(), 0u);
}

TEST_F(PresetCacheTest, SavingSortsAndAPinnedNewPresetComesFirstAndStaysProtected) {
  PresetCache<MyPresetData, DirBasedStorage> cache(u"order", u".json");
  cache.Reload();
  Count(cache);
  // Kept in a variable because the second save must carry the same Guid. It then replaces the
  // stored preset and does not add another.
  TestPreset b = MakePreset("b");
  ASSERT_TRUE(cache.SavePreset(MakePreset("c", 0, 2)));
  ASSERT_TRUE(cache.SavePreset(b));
  ASSERT_TRUE(cache.SavePreset(MakePreset("a", 0, 1)));
  // Default and b both have sort order 0, and "D" comes before "b"; a has 1 and c has 2.
  EXPECT_EQ(Names(cache), (std::vector<std::string>{"Default", "b", "a", "c"}));
  b.mSortOrder = 5;
  ASSERT_TRUE(cache.SavePreset(b));
  EXPECT_EQ(Names(cache), (std::vector<std::string>{"Default", "a", "c", "b"}));
  TestPreset pinned = MakePreset("z pinned", kPresetFlagPinned, 9);
  // Being pinned does not stop the first save, since no listed preset has this Guid yet. From then
  // on the stored flag blocks both saving and removing.
  ASSERT_TRUE(cache.SavePreset(pinned));
  EXPECT_EQ(Names(cache).front(), "z pinned");
  // Five successful saves: c, b, a, b again and the pinned one. The Reload came before Count and
  // is not included.
  EXPECT_EQ(mSignals, 5);
  pinned.mName = U8("renamed");
  EXPECT_FALSE(cache.SavePreset(pinned));
  EXPECT_FALSE(cache.RemovePreset(pinned.mGuid));
  EXPECT_EQ(mSignals, 5);

  // What the cache lists is what the storage holds.
  PresetCache<MyPresetData, DirBasedStorage> again(u"order", u".json");
  again.Reload();
  EXPECT_EQ(Names(again), Names(cache));
}

TEST_F(PresetCacheTest, InvalidArgumentsAreReported) {
  MemoryCache cache(u"m", u".json");
  // The store is empty, so this lists the default preset, which is the one entry expected at the
  // end.
  cache.Reload();
  Count(cache);
  TestPreset nil = MakePreset("nil");
  nil.mGuid = zorvcore::Guid();
  struct Case {
    const char* what;
    bool result;
    const char* condition;
    const char* message;
  };
  // The calls run while the array is being filled. Elements of a braced list are evaluated from
  // left to right, so report i belongs to case i.
  const Case cases[] = {
      {"save nil", cache.SavePreset(nil), "inPreset.mGuid != zorvcore::Guid()", "Preset has invalid Guid (ignored)"},
      {"remove nil", cache.RemovePreset(zorvcore::Guid()), "inPresetGuid != zorvcore::Guid()",
       "Preset has invalid Guid (ignored)"},
      {"remove unlisted", cache.RemovePreset(zorvcore::Guid::CreateUnique()), "it != newPresets.end()",
       "Can't find preset in mPresets"},
  };
  const auto reports = mAsserts.Reports();
  ASSERT_EQ(reports.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(cases[i].result);
    EXPECT_EQ(reports[i].condition, cases[i].condition);
    EXPECT_EQ(reports[i].message, U8(cases[i].message));
    EXPECT_EQ(reports[i].file, "presets/PresetCache");
  }
  EXPECT_EQ(Listed(cache).size(), 1u);
  EXPECT_EQ(mSignals, 0);
}

TEST_F(PresetCacheTest, RefusedStorageWritesLeaveTheList) {
  MemoryCache cache(u"m", u".json");
  const TestPreset kept = MakePreset("kept");
  cache.stored = {kept};
  cache.Reload();
  Count(cache);
  // Switched on only after Reload, so the three refused calls below cover adding, replacing and
  // removing against a list that was loaded normally.
  cache.refuseWrites = true;
  const TestPreset added = MakePreset("new");
  EXPECT_FALSE(cache.SavePreset(added));
  TestPreset out;
  EXPECT_FALSE(cache.GetPreset(added.mGuid, out));
  TestPreset changed = kept;
  changed.mName = U8("changed");
  EXPECT_FALSE(cache.SavePreset(changed));
  EXPECT_FALSE(cache.RemovePreset(kept.mGuid));
  EXPECT_EQ(Listed(cache), std::vector<TestPreset>{kept});
  EXPECT_EQ(mSignals, 0);
  ASSERT_TRUE(cache.GetPreset(kept.mGuid, out));
  EXPECT_EQ(out, kept);
}

TEST_F(PresetCacheTest, RefusedDefaultIsReportedAndLeftOut) {
  MemoryCache cache(u"m", u".json");
  // Set before Reload, so the refused write is that of the default preset itself.
  cache.refuseWrites = true;
  Count(cache);
  cache.Reload();
  EXPECT_TRUE(Listed(cache).empty());
  // The signal comes even though the reload ended with an empty list.
  EXPECT_EQ(mSignals, 1);
  ASSERT_EQ(mAsserts.Count(), 1u);
  EXPECT_EQ(mAsserts.Last()->message, U8("Couldn't save default presets"));
  EXPECT_EQ(mAsserts.Last()->condition, "success");
  // With nothing listed there is no preset to fall back on, and the result has a nil Guid.
  EXPECT_TRUE(cache.GetDefaultPreset().mGuid.IsNil());
}

TEST_F(PresetCacheTest, DefaultPresetFallsBackToTheFirstListed) {
  MemoryCache cache(u"m", u".json");
  // Neither preset has the default flag, and they are stored out of order. Reload sorts them, so
  // the fallback is "a", not the first one stored.
  cache.stored = {MakePreset("b"), MakePreset("a")};
  cache.Reload();
  EXPECT_EQ(cache.GetDefaultPreset().mName, U8("a"));
  EXPECT_EQ(cache.GetDefaultPreset(), *cache.begin());
}

// In a folder each preset has its own file, so the default can be stored without touching the
// files that fail to parse.
TEST_F(PresetCacheTest, UnreadableFolderFilesGetDefaultsBesideThem) {
  const fs::path folder = PresetsFolder() / "unreadable";
  WriteText(folder / "x.json", "not json");
  WriteText(folder / "y.json", "[");
  PresetCache<MyPresetData, DirBasedStorage> cache(u"unreadable", u".json");
  cache.Reload();
  ASSERT_EQ(Listed(cache).size(), 1u);
  EXPECT_EQ(cache.begin()->mGuid, kMyPresetDefaultGuid);
  EXPECT_EQ(ReadText(folder / "x.json"), "not json");
  EXPECT_EQ(ReadText(folder / "y.json"), "[");
  EXPECT_TRUE(fs::exists(folder / "Default.json"));
}

// Here all presets share one file, and writing the default would replace the unreadable text. The
// write fails instead, later saves fail too, and the text stays as it was.
TEST_F(PresetCacheTest, UnreadableSingleFileGetsNoDefaults) {
  const fs::path file = PresetsFolder() / "corrupt.json";
  WriteText(file, "[{\"Guid\":");
  PresetCache<MyPresetData, FileBasedStorage> cache(u"corrupt", u".json");
  cache.Reload();
  EXPECT_TRUE(Listed(cache).empty());
  EXPECT_TRUE(mAsserts.Contains("Couldn't save default presets"));
  EXPECT_FALSE(cache.SavePreset(MakePreset("new")));
  EXPECT_EQ(ReadText(file), "[{\"Guid\":");
}

TEST_F(PresetCacheTest, ResetRemovesTheDataButNotTheList) {
  PresetCache<MyPresetData, DirBasedStorage> cache(u"reset", u".json");
  cache.Reload();
  ASSERT_TRUE(cache.SavePreset(MakePreset("mine")));
  ASSERT_TRUE(cache.Reset());
  EXPECT_FALSE(fs::exists(PresetsFolder() / "reset"));
  // Both the default preset and "mine" are still listed although their folder is gone.
  EXPECT_EQ(Listed(cache).size(), 2u);
  cache.Reload();
  // A fresh cache would now list one default preset. This one still has its two, so reloading over
  // an empty storage does not clear a filled list.
  EXPECT_EQ(Listed(cache).size(), 2u);
}

}  // namespace
}  // namespace zorvtest
