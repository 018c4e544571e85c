#pragma once
// MyPresetData: the payload of the library's own preset self-tests: {"Bool", "UInt32", "String"}, all three
// required when read. Its one default preset is "Default" (kMyPresetDefaultGuid, kPresetFlagDefault).

#include <cstdint>
#include <vector>

#include <zorvcore/Guid.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/presets/PresetSerialization.h"

namespace zorvappsupport::presets {

// "f3db5240-cd30-46d5-b8ab-394609eb5311"
inline constexpr zorvcore::Guid kMyPresetDefaultGuid(zorvcore::Guid::Bytes{
    0xf3, 0xdb, 0x52, 0x40, 0xcd, 0x30, 0x46, 0xd5, 0xb8, 0xab, 0x39, 0x46, 0x09, 0xeb, 0x53, 0x11});
// "e000cebb-1a8f-4522-b388-c82f37119bf1"
inline constexpr zorvcore::Guid kMyPresetTypeGuid(zorvcore::Guid::Bytes{
    0xe0, 0x00, 0xce, 0xbb, 0x1a, 0x8f, 0x45, 0x22, 0xb3, 0x88, 0xc8, 0x2f, 0x37, 0x11, 0x9b, 0xf1});

struct MyPresetData {
  bool mBool = false;
  std::uint32_t mUInt32 = 0;
  zorvcore::UTF8String mString;

  friend bool operator==(const MyPresetData&, const MyPresetData&) = default;

  // Appends the one default preset: "Default", flags kPresetFlagDefault, payload {true, 17, "Default"}.
  static void AppendDefaultPresets(std::vector<Preset<MyPresetData>>& presets);
};

}  // namespace zorvappsupport::presets

namespace zorvcore::serialization {

template <>
struct JSONConvert<zorvappsupport::presets::MyPresetData> {
  static std::any ToJSON(const zorvappsupport::presets::MyPresetData& data);
  static zorvappsupport::presets::MyPresetData FromJSON(const std::any& json);
};

}  // namespace zorvcore::serialization
