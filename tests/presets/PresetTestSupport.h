/*
 * Gives a test an isolated place for presets and ways to look at the disk behind a storage's back.
 * The fixture redirects the preferences folder before the test body runs, so a storage made in the
 * body resolves its location below `mRoot`. Tests then plant or read files directly and compare
 * them with what the storage reports.
 */
#pragma once
// Shared pieces of the preset tests: a fresh preferences folder per test (so every storage starts empty),
// assertion capture, and small builders for presets of the self-test payload.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Folders.h>

#include "TestEnvironment.h"
#include "zorvappsupport/presets/MyPresetData.h"
#include "zorvappsupport/presets/PresetStorage.h"

namespace zorvtest {

using zorvappsupport::presets::MyPresetData;
using TestPreset = zorvappsupport::presets::Preset<MyPresetData>;

inline zorvcore::UTF8String U8(const std::string& text) { return zorvcore::UTF8String(zorvcore::AsUTF8View(text)); }

// Each call creates a new Guid, so two presets with the same name are still different presets. To
// get a duplicate Guid, copy a preset.
inline TestPreset MakePreset(const std::string& name, std::uint32_t flags = 0, std::uint32_t sortOrder = 0,
                             std::uint32_t number = 7) {
  TestPreset preset;
  preset.mGuid = zorvcore::Guid::CreateUnique();
  preset.mTypeGuid = zorvappsupport::presets::kMyPresetTypeGuid;
  preset.mName = U8(name);
  preset.mFlags = flags;
  preset.mSortOrder = sortOrder;
  // The first field follows from the number's parity: the default 7 gives false, 7 and the name.
  preset.mData = {number % 2 == 0, number, U8(name)};
  return preset;
}

// Replaces an existing file. The temporary stream closes at the end of its statement, so the text
// can be read back on return.
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so check existence separately where the difference
// matters.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each test gets its own preferences folder; assertions are captured instead of printed.
class PresetFolderTest : public ::testing::Test {
 protected:
  PresetFolderTest() {
    // Shared by all tests of the process, giving "presets-1", "presets-2" and so on.
    static std::atomic<int> sCount{0};
    mRoot = TestEnvironment::Root() / ("presets-" + std::to_string(++sCount));
    std::filesystem::create_directories(mRoot / "prefs");
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kPrefs, mRoot / "prefs");
  }
  ~PresetFolderTest() override {
    // The override outlives the fixture object, so an empty path is set to keep later tests off
    // this test's folder.
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kPrefs, {});
  }

  std::filesystem::path PresetsFolder() const { return mRoot / "prefs" / "Presets"; }

  std::filesystem::path mRoot;
  // Being a member, it captures before the constructor's body runs and until after the
  // destructor's body.
  zorvcore::debug::ScAssertCapture mAsserts;
};

}  // namespace zorvtest
