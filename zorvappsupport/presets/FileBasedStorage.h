#pragma once
// FileBasedStorage<T>: the presets of one cache as one JSON array in a single file, "<name><extension>" in
// GetLocalPresetsBaseDir() (PresetStorage.h).
//
// Contract:
// - The file name is the storage's name and extension made one safe path component; a name that cleans to
//   nothing (as "", "." or "..") makes every operation refuse (reported, false). The constructor creates
//   nothing.
// - RetrieveAllPresets gives the list as the file holds it (no checks, no repair); a missing file answers
//   false without a report, an unreadable one with the reader's report; the list is then left as it was.
// - StorePreset and ErasePreset read the whole file, change the list and write it back by a safe save. An
//   existing file that cannot be read or parsed is never overwritten: both answer false, the reader having
//   reported why, and the file keeps every byte. ErasePreset of a Guid the file lacks writes nothing.
// - Reset deletes the file (a link loses only the link).
// - Every operation but Reset first removes what saves of the file that died left beside it (SafeSave.h).
// - No locks and no state in memory: one thread at a time (the cache's caller).

#include <algorithm>
#include <vector>

#include <zorvcore/Errors.h>
#include <zorvcore/SafeSave.h>

#include "zorvappsupport/presets/PresetStorage.h"

namespace zorvappsupport::presets {

template <typename T>
class FileBasedStorage {
 public:
  FileBasedStorage(std::u16string_view name, std::u16string_view extension) {
    zorvcore::UTF16String fileName = CleanPresetFileName(name);
    if (fileName.empty()) return;
    fileName += extension;
    mFile = zorvcore::filesupport::File(GetLocalPresetsBaseDir(), CleanPresetFileName(fileName));
  }

  bool RetrieveAllPresets(std::vector<Preset<T>>& out) {
    if (!IsUsable(__LINE__)) return false;
    zorvcore::filesupport::SafeSave::RemoveAbandoned(mFile);
    return DeserializeFromFileJSON(out, mFile);
  }

  bool StorePreset(const Preset<T>& preset) {
    std::vector<Preset<T>> presets;
    if (!ReadForChange(presets, __LINE__)) return false;
    const auto it = FindPreset(presets, preset.mGuid);
    if (it != presets.end()) {
      *it = preset;
    } else {
      presets.push_back(preset);
    }
    return SerializeToFileJSON(presets, mFile);
  }

  bool ErasePreset(const zorvcore::Guid& guid) {
    std::vector<Preset<T>> presets;
    if (!ReadForChange(presets, __LINE__)) return false;
    const auto it = FindPreset(presets, guid);
    if (it == presets.end()) return false;
    presets.erase(it);
    return SerializeToFileJSON(presets, mFile);
  }

  bool Reset() {
    if (!IsUsable(__LINE__)) return false;
    try {
      mFile.Delete();
    } catch (const zorvcore::filesupport::file_exception&) {
      detail::ReportPresetAssert("presets/FileBasedStorage", __LINE__, __PRETTY_FUNCTION__, "false",
                                 "Reset failed to delete preset directory");
      return false;
    }
    return true;
  }

 protected:
  zorvcore::filesupport::File mFile;

 private:
  bool IsUsable(int line) const {
    if (!mFile.IsEmpty()) return true;
    detail::ReportPresetAssert("presets/FileBasedStorage", line, "FileBasedStorage", "!mFile.IsEmpty()",
                               "The preset storage has no valid file name");
    return false;
  }

  // The file's list, empty when there is no file yet. False when the file exists but cannot be read.
  bool ReadForChange(std::vector<Preset<T>>& presets, int line) const {
    if (!IsUsable(line)) return false;
    zorvcore::filesupport::SafeSave::RemoveAbandoned(mFile);
    if (!mFile.Exists() && !detail::IsSymbolicLink(mFile.GetPath())) return true;
    return DeserializeFromFileJSON(presets, mFile);
  }

  static typename std::vector<Preset<T>>::iterator FindPreset(std::vector<Preset<T>>& presets,
                                                              const zorvcore::Guid& guid) {
    return std::find_if(presets.begin(), presets.end(), [&](const Preset<T>& p) { return p.mGuid == guid; });
  }
};

}  // namespace zorvappsupport::presets
