#pragma once
// DirBasedStorage<T>: the presets of one cache as one JSON file per preset, in a folder of their own below
// GetLocalPresetsBaseDir() (PresetStorage.h).
//
// Contract:
// - The folder is the storage's name made one safe path component; the constructor makes it. A name that
//   cleans to nothing, or a folder that is a symbolic link, makes every operation refuse (reported, false).
// - RetrieveAllPresets lists the preset files with the storage's extension, in the order of the folder walk:
//   unreadable files are reported and skipped (left on disk untouched), a file with the nil Guid is reported
//   and skipped, a file whose Guid an earlier file holds is repaired (new Guid, "@0 copy" name, rewritten and
//   traced on "zorvcore.presets" at level 2). When no preset file exists the list is left as it was.
// - The storage maps each accepted or written preset's Guid to its file; StorePreset rewrites the mapped file
//   or writes a new one named after the localized name; ErasePreset deletes only mapped files.
// - RetrieveAllPresets and StorePreset first remove what saves that died left in the folder (SafeSave.h).
// - Reset deletes the folder with its content, only when it lies strictly below the presets folder; a folder
//   that is a link loses only the link. The Guid map is kept.
// - No locks: one thread at a time (the cache's caller).

#include <map>
#include <string>
#include <vector>

#include <zorvcore/Errors.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/SafeSave.h>
#include <zorvcore/Trace.h>

#include "zorvappsupport/presets/PresetStorage.h"

namespace zorvappsupport::presets {

template <typename T>
class DirBasedStorage {
 public:
  DirBasedStorage(std::u16string_view name, std::u16string_view extension)
      : mExtension(zorvcore::utility::FileUtils::ReplaceIllegalFileNameCharacters(extension, u'-')) {
    const zorvcore::UTF16String folderName = CleanPresetFileName(name);
    if (folderName.empty()) return;
    mDir = zorvcore::filesupport::Dir(GetLocalPresetsBaseDir(), folderName, false);
    zorvcore::utility::FileUtils::EnsureDirectoryExists(mDir.FullPath());
  }

  bool RetrieveAllPresets(std::vector<Preset<T>>& out) {
    mGuidToFileMap.clear();
    if (!IsUsable(__LINE__)) return false;
    zorvcore::filesupport::SafeSave::RemoveAbandonedIn(mDir);
    std::vector<zorvcore::filesupport::File> files;
    if (!CollectFiles(mDir, mExtension, files)) return false;
    std::vector<Preset<T>> presets;
    for (const zorvcore::filesupport::File& file : files) {
      Preset<T> preset;
      if (!DeserializeFromFileJSON(preset, file)) continue;
      if (preset.mName == zorvcore::AsUTF8View(kDefaultPresetName)) preset.mFlags |= kPresetFlagDefault;
      if (preset.mGuid == zorvcore::Guid()) {
        detail::ReportPresetAssert("presets/DirBasedStorage", __LINE__, __PRETTY_FUNCTION__,
                                   "preset.mGuid != zorvcore::Guid()", "Preset has invalid Guid (ignored)");
        continue;
      }
      if (mGuidToFileMap.contains(preset.mGuid)) RepairDuplicate(preset, file);
      mGuidToFileMap.insert_or_assign(preset.mGuid, file);
      presets.push_back(std::move(preset));
    }
    out = std::move(presets);
    return true;
  }

  bool StorePreset(const Preset<T>& preset) {
    if (!IsUsable(__LINE__)) return false;
    zorvcore::filesupport::SafeSave::RemoveAbandonedIn(mDir);
    if (const auto it = mGuidToFileMap.find(preset.mGuid); it != mGuidToFileMap.end()) {
      return SerializeToFileJSON(preset, it->second);
    }
    const zorvcore::UTF16String name =
        zorvcore::config::Localizer::Get().Localize(zorvcore::UTF8StringView(preset.mName));
    const zorvcore::filesupport::File file = GetFileWithUniqueName(mDir, name, mExtension);
    if (!SerializeToFileJSON(preset, file)) return false;
    mGuidToFileMap.insert_or_assign(preset.mGuid, file);
    return true;
  }

  bool ErasePreset(const zorvcore::Guid& guid) {
    if (!IsUsable(__LINE__)) return false;
    const auto it = mGuidToFileMap.find(guid);
    if (it == mGuidToFileMap.end()) {
      detail::ReportPresetAssert("presets/DirBasedStorage", __LINE__, __PRETTY_FUNCTION__, "it != mGuidToFileMap.end()",
                                 "Can't find preset file to erase");
      return false;
    }
    try {
      it->second.Delete();
    } catch (const zorvcore::filesupport::file_exception&) {
      detail::ReportPresetAssert("presets/DirBasedStorage", __LINE__, __PRETTY_FUNCTION__, "false",
                                 "ErasePreset failed to delete the preset file");
      return false;
    }
    mGuidToFileMap.erase(it);
    return true;
  }

  bool Reset() {
    if (mDir.IsEmpty() || !detail::IsStrictlyBelow(mDir.GetPath(), GetLocalPresetsBaseDir().GetPath())) {
      ReportRefusal(__LINE__);
      return false;
    }
    try {
      // Removing a link removes the link alone, never what it points at.
      mDir.Delete();
    } catch (const zorvcore::filesupport::dir_exception&) {
      detail::ReportPresetAssert("presets/DirBasedStorage", __LINE__, __PRETTY_FUNCTION__, "false",
                                 "Reset failed to delete preset directory");
      return false;
    }
    return true;
  }

 protected:
  zorvcore::filesupport::Dir mDir;
  zorvcore::UTF16String mExtension;
  std::map<zorvcore::Guid, zorvcore::filesupport::File> mGuidToFileMap;

 private:
  static constexpr const char* kChannel = "zorvcore.presets";

  bool IsUsable(int line) const {
    if (!mDir.IsEmpty() && !detail::IsSymbolicLink(mDir.GetPath())) return true;
    ReportRefusal(line);
    return false;
  }

  void ReportRefusal(int line) const {
    detail::ReportPresetAssert("presets/DirBasedStorage", line, "DirBasedStorage", "IsUsable()",
                               mDir.IsEmpty() ? "The preset storage has no valid folder name"
                                              : "The preset folder is not a folder below the presets folder");
  }

  static zorvcore::UTF8String TraceLine(const char* text, const zorvcore::UTF8String& path) {
    zorvcore::UTF8String line(zorvcore::AsUTF8View(text));
    line += path;
    line += zorvcore::AsUTF8View("\r\n");
    return line;
  }

  // The later of two files with one Guid becomes a copy of its own: new Guid and name, on disk as well.
  void RepairDuplicate(Preset<T>& preset, const zorvcore::filesupport::File& file) {
    const zorvcore::UTF8String path = file.FullPathUTF8();
    zorvcore::debug::Trace(2, kChannel, TraceLine("Fixing preset with duplicate GUID: ", path));
    preset = CopyPreset(preset);
    if (!SerializeToFileJSON(preset, file)) {
      zorvcore::debug::Trace(2, kChannel, TraceLine("Error writing preset file: ", path));
    }
  }
};

}  // namespace zorvappsupport::presets
