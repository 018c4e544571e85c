// Self-test cases of the preset cache over both storages, run by the host ("test.run=PresetTests"). They work
// in the application's own presets folder under the name "_TestPreset_" and remove what they stored.
#include <utest/utest.h>

#include "zorvappsupport/presets/DirBasedStorage.h"
#include "zorvappsupport/presets/FileBasedStorage.h"
#include "zorvappsupport/presets/MyPresetData.h"
#include "zorvappsupport/presets/PresetCache.h"

namespace zorvappsupport::presets {
namespace {

class PresetTests : public utest::TestBase {
 protected:
  template <template <typename> class Storage>
  static void RunCacheSequence() {
    PresetCache<MyPresetData, Storage> cache(u"_TestPreset_", u".json");
    cache.Reload();
    RunSteps(cache);
    // Also after a failed step: the cache's storage takes its files away.
    EXPECT_TRUE(cache.Reset());
  }

  template <typename Cache>
  static void RunSteps(Cache& cache) {
    const auto count = [&cache] { return std::distance(cache.begin(), cache.end()); };
    ASSERT_EQ(count(), 1);
    ASSERT_EQ(cache.GetDefaultPreset().mGuid, kMyPresetDefaultGuid);
    ASSERT_FALSE(cache.RemovePreset(kMyPresetDefaultGuid));
    ASSERT_EQ(count(), 1);

    Preset<MyPresetData> preset;
    preset.mGuid = zorvcore::Guid::CreateUnique();
    preset.mTypeGuid = kMyPresetTypeGuid;
    preset.mName = zorvcore::UTF8String(zorvcore::AsUTF8View("Test1"));
    preset.mData = {true, 42, zorvcore::UTF8String(zorvcore::AsUTF8View("Test1"))};
    ASSERT_TRUE(cache.SavePreset(preset));
    ASSERT_EQ(count(), 2);

    Preset<MyPresetData> found;
    ASSERT_TRUE(cache.GetPreset(preset.mGuid, found));
    ASSERT_EQ(found, preset);

    ASSERT_TRUE(cache.RemovePreset(preset.mGuid));
    ASSERT_EQ(count(), 1);
  }
};

TEST_F(PresetTests, TestPresetCacheDirBased) { RunCacheSequence<DirBasedStorage>(); }

TEST_F(PresetTests, TestPresetCacheFileBased) { RunCacheSequence<FileBasedStorage>(); }

}  // namespace
}  // namespace zorvappsupport::presets
