/*
 * Gives the preset cache a starting entry for this payload, which Reload requests only when the
 * storage lists no presets, and converts the payload to and from JSON under matching keys.
 */
#include "zorvappsupport/presets/MyPresetData.h"

namespace zorvappsupport::presets {

void MyPresetData::AppendDefaultPresets(std::vector<Preset<MyPresetData>>& presets) {
  Preset<MyPresetData> preset;
  // Fixed, not freshly created, so the self-test can recognise this preset by its constant.
  preset.mGuid = kMyPresetDefaultGuid;
  preset.mTypeGuid = kMyPresetTypeGuid;
  preset.mName = zorvcore::UTF8String(zorvcore::AsUTF8View("Default"));
  // With this bit set, the cache refuses to replace or remove the listed preset.
  preset.mFlags = kPresetFlagDefault;
  preset.mSortOrder = 0;
  preset.mData = {true, 17, zorvcore::UTF8String(zorvcore::AsUTF8View("Default"))};
  presets.push_back(std::move(preset));
}

}  // namespace zorvappsupport::presets

namespace zorvcore::serialization {

std::any JSONConvert<zorvappsupport::presets::MyPresetData>::ToJSON(const zorvappsupport::presets::MyPresetData& data) {
  std::any object = MakeJSONObject();
  AddToObject(object, "Bool", data.mBool);
  AddToObject(object, "UInt32", data.mUInt32);
  AddToObject(object, "String", data.mString);
  return object;
}

zorvappsupport::presets::MyPresetData JSONConvert<zorvappsupport::presets::MyPresetData>::FromJSON(
    const std::any& json) {
  zorvappsupport::presets::MyPresetData data;
  // A missing key is reported and leaves its field's initial value: {"Bool": true} alone reads as
  // {true, 0, ""}.
  ExtractPropertyFromObject(json, "Bool", data.mBool);
  ExtractPropertyFromObject(json, "UInt32", data.mUInt32);
  ExtractPropertyFromObject(json, "String", data.mString);
  return data;
}

}  // namespace zorvcore::serialization
