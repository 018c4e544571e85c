#pragma once
// PresetCache<T, Storage>: the sorted list of the presets of payload type `T`, kept in step with a storage
// (DirBasedStorage or FileBasedStorage, used as Storage<T>; the cache is that storage, so Reset is called on
// the cache).
//
// Contract:
// - The list is empty until Reload; after Reload, SavePreset and RemovePreset it is in ComparePresets order
//   and holds what the storage accepted: a change the storage refuses leaves the list as it was.
// - Reload stores the payload's default presets when the storage lists none.
// - A listed preset with kPresetFlagDefault or kPresetFlagPinned is protected: SavePreset and RemovePreset of
//   it answer false without a report and change nothing.
// - mPresetsChanged fires once after each successful change and after every Reload, synchronously on the
//   calling thread, once the new list is in place; a refused or failed change fires nothing.
// - No lock of its own: all calls, iteration included, from one thread at a time.

#include <algorithm>
#include <vector>

#include <zorvcore/Signal.h>

#include "zorvappsupport/presets/PresetSerialization.h"

namespace zorvappsupport::presets {

template <typename T, template <typename> class Storage>
class PresetCache : public Storage<T> {
 public:
  using PresetList = std::vector<Preset<T>>;
  using const_iterator = typename PresetList::const_iterator;

  PresetCache(std::u16string_view name, std::u16string_view extension) : Storage<T>(name, extension) {}

  const_iterator begin() const { return mPresets.begin(); }
  const_iterator end() const { return mPresets.end(); }

  // The first default preset; the first preset when none is a default; a default-constructed one when empty.
  Preset<T> GetDefaultPreset() const {
    const auto it = std::find_if(mPresets.begin(), mPresets.end(),
                                 [](const Preset<T>& p) { return (p.mFlags & kPresetFlagDefault) != 0; });
    if (it != mPresets.end()) return *it;
    return mPresets.empty() ? Preset<T>() : mPresets.front();
  }

  bool GetPreset(const zorvcore::Guid& guid, Preset<T>& out) const {
    const auto it = Find(mPresets, guid);
    if (it == mPresets.end()) return false;
    out = *it;
    return true;
  }

  void Reload() {
    this->RetrieveAllPresets(mPresets);
    if (mPresets.empty()) {
      PresetList defaults;
      T::AppendDefaultPresets(defaults);
      for (const Preset<T>& preset : defaults) {
        const bool success = this->StorePreset(preset);
        if (success) {
          mPresets.push_back(preset);
        } else {
          detail::ReportPresetAssert("presets/PresetCache", __LINE__, __PRETTY_FUNCTION__, "success",
                                     "Couldn't save default presets");
        }
      }
    }
    Sort(mPresets);
    mPresetsChanged();
  }

  bool SavePreset(const Preset<T>& inPreset) {
    if (inPreset.mGuid == zorvcore::Guid()) {
      detail::ReportPresetAssert("presets/PresetCache", __LINE__, __PRETTY_FUNCTION__,
                                 "inPreset.mGuid != zorvcore::Guid()", "Preset has invalid Guid (ignored)");
      return false;
    }
    PresetList newPresets = mPresets;
    const auto it = Find(newPresets, inPreset.mGuid);
    if (it != newPresets.end()) {
      if (IsProtectedPreset(*it)) return false;
      *it = inPreset;
    } else {
      newPresets.push_back(inPreset);
    }
    if (!this->StorePreset(inPreset)) return false;
    Sort(newPresets);
    mPresets = std::move(newPresets);
    mPresetsChanged();
    return true;
  }

  bool RemovePreset(const zorvcore::Guid& inPresetGuid) {
    if (inPresetGuid == zorvcore::Guid()) {
      detail::ReportPresetAssert("presets/PresetCache", __LINE__, __PRETTY_FUNCTION__,
                                 "inPresetGuid != zorvcore::Guid()", "Preset has invalid Guid (ignored)");
      return false;
    }
    PresetList newPresets = mPresets;
    const auto it = Find(newPresets, inPresetGuid);
    if (it == newPresets.end()) {
      detail::ReportPresetAssert("presets/PresetCache", __LINE__, __PRETTY_FUNCTION__, "it != newPresets.end()",
                                 "Can't find preset in mPresets");
      return false;
    }
    if (IsProtectedPreset(*it)) return false;
    newPresets.erase(it);
    if (!this->ErasePreset(inPresetGuid)) return false;
    mPresets = std::move(newPresets);
    mPresetsChanged();
    return true;
  }

  // Fired after each change of the list and after each Reload.
  zorvcore::messaging::Signal<void()> mPresetsChanged;

 protected:
  PresetList mPresets;

 private:
  template <typename List>
  static auto Find(List& presets, const zorvcore::Guid& guid) {
    return std::find_if(presets.begin(), presets.end(), [&](const Preset<T>& p) { return p.mGuid == guid; });
  }
  static void Sort(PresetList& presets) { std::stable_sort(presets.begin(), presets.end(), ComparePresets<T>); }
};

}  // namespace zorvappsupport::presets
