// A host's own payload type over the shared library: the preset templates are instantiated here, outside
// libzorvappsupport.so, so everything they call must be exported. Two default presets, both storages.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Folders.h>

#include "TestEnvironment.h"
#include "zorvappsupport/presets/DirBasedStorage.h"
#include "zorvappsupport/presets/FileBasedStorage.h"
#include "zorvappsupport/presets/PresetCache.h"

namespace host {

// A payload needs no base class. It brings equality, a static function for its default presets
// and, below, a JSON conversion.
struct Color {
  zorvcore::UTF8String mLabel;
  double mRed = 0;
  friend bool operator==(const Color&, const Color&) = default;

  static void AppendDefaultPresets(std::vector<zorvappsupport::presets::Preset<Color>>& presets);
};

}  // namespace host

// This specialisation has to stand before the first code that would instantiate the conversion for
// `Color`; a later one would make the program ill-formed.
template <>
struct zorvcore::serialization::JSONConvert<host::Color> {
  static std::any ToJSON(const host::Color& color) {
    std::any object = MakeJSONObject();
    AddToObject(object, "label", color.mLabel);
    AddToObject(object, "red", color.mRed);
    return object;
  }
  // Reads the same two keys that `ToJSON` writes; rename them in both places or saved colours no
  // longer come back.
  static host::Color FromJSON(const std::any& json) {
    host::Color color;
    ExtractPropertyFromObject(json, "label", color.mLabel);
    ExtractPropertyFromObject(json, "red", color.mRed);
    return color;
  }
};

namespace host {

zorvappsupport::presets::Preset<Color> MakeColor(const char* name, std::uint32_t flags, std::uint32_t sortOrder,
                                                 double red) {
  zorvappsupport::presets::Preset<Color> preset;
  preset.mGuid = zorvcore::Guid::CreateUnique();
  preset.mName = zorvcore::UTF8String(zorvcore::AsUTF8View(name));
  preset.mFlags = flags;
  preset.mSortOrder = sortOrder;
  // The label repeats the preset's name, so a reload tests the string and the number of the
  // payload together.
  preset.mData = {preset.mName, red};
  return preset;
}

// Warm is appended first but has sort order 2 against Cold's 1, so a cache that kept the order of
// appending would be caught.
void Color::AppendDefaultPresets(std::vector<zorvappsupport::presets::Preset<Color>>& presets) {
  presets.push_back(MakeColor("Warm", zorvappsupport::presets::kPresetFlagDefault, 2, 0.75));
  presets.push_back(MakeColor("Cold", zorvappsupport::presets::kPresetFlagDefault, 1, 0.25));
}

namespace {

namespace fs = std::filesystem;
using zorvappsupport::presets::DirBasedStorage;

using zorvappsupport::presets::FileBasedStorage;
using zorvappsupport::presets::PresetCache;

// The storage is a template parameter, so both kinds go through identical steps and must behave
// alike behind the cache.
template <template <typename> class Storage>
void ExpectDefaultsThenOwnPresetSurviveReload() {
  // Both tests use this one folder and the storage name "colors", so the reset near the end also
  // clears the ground for the other test.
  const fs::path prefs = zorvtest::TestEnvironment::Root() / "host-prefs";
  zorvcore::filesupport::commondirs::SetCommonFolderOverride(zorvcore::filesupport::commondirs::CommonFolder::kPrefs,
                                                             prefs);
  zorvcore::debug::ScAssertCapture asserts;
  // Made outside the block because its Guid is the key for finding the preset again in the second
  // cache.
  const auto own = MakeColor("Mine", 0, 0, 0.5);
  {
    // The block ends this cache before the second one is made, so the saved preset can only come
    // back from disk.
    PresetCache<Color, Storage> cache(u"colors", u".color");
    cache.Reload();
    std::vector<zorvcore::UTF8String> names;
    for (const auto& preset : cache) names.push_back(preset.mName);
    // Sorted by sort order, whatever the order of the defaults.
    EXPECT_EQ(names, (std::vector<zorvcore::UTF8String>{zorvcore::UTF8String(zorvcore::AsUTF8View("Cold")),
                                                        zorvcore::UTF8String(zorvcore::AsUTF8View("Warm"))}));
    // Both defaults carry the default flag; the one that sorts first wins, so 0.25 from Cold is
    // expected and not Warm's 0.75.
    EXPECT_EQ(cache.GetDefaultPreset().mData.mRed, 0.25);
    ASSERT_TRUE(cache.SavePreset(own));
  }
  PresetCache<Color, Storage> again(u"colors", u".color");
  again.Reload();
  zorvappsupport::presets::Preset<Color> read;
  ASSERT_TRUE(again.GetPreset(own.mGuid, read));
  EXPECT_EQ(read, own);
  // Two defaults and the own preset: the second load must not double the defaults.
  EXPECT_EQ(std::distance(again.begin(), again.end()), 3);
  EXPECT_EQ(again.begin()->mName, own.mName);  // sort order 0 first
  EXPECT_TRUE(again.Reset());
  EXPECT_EQ(asserts.Count(), 0u);
  zorvcore::filesupport::commondirs::SetCommonFolderOverride(zorvcore::filesupport::commondirs::CommonFolder::kPrefs,
                                                             {});
}

TEST(HostPayload, FolderStorage) { ExpectDefaultsThenOwnPresetSurviveReload<DirBasedStorage>(); }
TEST(HostPayload, SingleFileStorage) { ExpectDefaultsThenOwnPresetSurviveReload<FileBasedStorage>(); }

}  // namespace
}  // namespace host
