#pragma once
// Presets: named sets of settings of one payload type `T`, and their JSON form.
//
// A Preset<T> is an identity (`mGuid`; the nil Guid marks a preset that no store accepts), the Guid of its
// kind, a display name (plain text or a "$$$/" localization key), flag bits, an explicit rank and the payload.
// Its JSON form is an object:
//   "Version" 1 (written, never read), "Type" and "Guid" (Guid texts), "Name", "PresetData" (the payload's
//   object, through JSONConvert<T>), "Flags" and "SortOrder" (written only when not 0, read as 0 when absent).
// A list of presets is a JSON array of these objects in list order.
//
// What `T` provides: default construction, copy, move and equality; JSONConvert<T> (ToJSON, FromJSON), which
// may be called on several threads at once for different elements; and a static
// `AppendDefaultPresets(std::vector<Preset<T>>&)` that appends the payload's default presets.
//
// Lists of more than 512 presets convert in parallel: blocks of 32 on the CPU-bound executor, the rest on the
// calling thread, which blocks until every element is done; each element keeps its index. The first exception
// of any element reaches the caller once all running blocks have ended. Shorter lists convert on the caller.
// Nothing here keeps state or takes a lock.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Guid.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Strings.h>

namespace zorvappsupport::presets {

// A default preset of its payload; also set for a folder-stored preset named kDefaultPresetName.
inline constexpr std::uint32_t kPresetFlagDefault = 1;
// Listed before every preset without this bit.
inline constexpr std::uint32_t kPresetFlagPinned = 2;

// The name that marks a folder-stored preset as a default one.
inline constexpr const char* kDefaultPresetName = "$$$/app/Presets/DefaultPresetName=(Default)";

template <typename T>
struct Preset {
  zorvcore::Guid mGuid;
  zorvcore::Guid mTypeGuid;
  zorvcore::UTF8String mName;
  std::uint32_t mFlags = 0;  // bits other than the two above are carried through unchanged
  std::uint32_t mSortOrder = 0;
  T mData{};

  friend bool operator==(const Preset&, const Preset&) = default;
};

// Whether a stored preset is protected from being replaced or removed through a cache.
template <typename T>
bool IsProtectedPreset(const Preset<T>& preset) {
  return (preset.mFlags & (kPresetFlagDefault | kPresetFlagPinned)) != 0;
}

// True when `a` is listed before `b`: pinned first, then the smaller sort order, then the localized names
// compared code unit by code unit (a name before every longer name that starts with it). Case-sensitive; the
// user's collation plays no part.
template <typename T>
bool ComparePresets(const Preset<T>& a, const Preset<T>& b) {
  const bool aPinned = (a.mFlags & kPresetFlagPinned) != 0;
  const bool bPinned = (b.mFlags & kPresetFlagPinned) != 0;
  if (aPinned != bPinned) return aPinned;
  if (a.mSortOrder != b.mSortOrder) return a.mSortOrder < b.mSortOrder;
  const auto& localizer = zorvcore::config::Localizer::Get();
  // char16_t compares as an unsigned 16-bit value.
  return localizer.Localize(zorvcore::UTF8StringView(a.mName)) < localizer.Localize(zorvcore::UTF8StringView(b.mName));
}

// A copy of `preset` with a new Guid and the localized name "<old name> copy".
template <typename T>
Preset<T> CopyPreset(const Preset<T>& preset) {
  Preset<T> copy = preset;
  copy.mGuid = zorvcore::Guid::CreateUnique();
  const auto& localizer = zorvcore::config::Localizer::Get();
  copy.mName = localizer.LocalizeUTF8("$$$/zorvappsupport/preset/CopiedPresetName=@0 copy",
                                      {localizer.LocalizeUTF8(zorvcore::UTF8StringView(preset.mName))});
  return copy;
}

namespace detail {

inline constexpr std::size_t kParallelPresetListThreshold = 512;
inline constexpr std::size_t kPresetListBlockSize = 32;

// Converts input[i] into output[i] (sized like the input) for every i, by the rule above.
template <class Input, class Output, class Convert>
void ConvertPresetList(const Input& input, Output& output, Convert convert) {
  if (input.size() <= kParallelPresetListThreshold) {
    for (std::size_t i = 0; i < input.size(); ++i) convert(input[i], output[i]);
    return;
  }
  zorvcore::threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(input, output, convert,
                                                                            kPresetListBlockSize);
}

// Reports a failed check of this module with the given condition text and message, and goes on.
inline void ReportPresetAssert(const char* file, int line, const char* function, const char* condition,
                               std::string_view message) {
  if (zorvcore::debug::DoSimpleAssert(file, line, function, condition, message) &&
      zorvcore::debug::IsDebuggerAttached()) {
    __builtin_trap();
  }
}

}  // namespace detail
}  // namespace zorvappsupport::presets

namespace zorvcore::serialization {

template <typename T>
struct JSONConvert<zorvappsupport::presets::Preset<T>> {
  using Preset = zorvappsupport::presets::Preset<T>;

  static std::any ToJSON(const Preset& preset) {
    std::any object = MakeJSONObject();
    AddToObject(object, "Version", std::uint64_t{1});
    AddToObject(object, "Type", preset.mTypeGuid.AsUTF8String());
    AddToObject(object, "Guid", preset.mGuid.AsUTF8String());
    AddToObject(object, "Name", preset.mName);
    AddToObject(object, "PresetData", JSONConvert<T>::ToJSON(preset.mData));
    if (preset.mFlags != 0) AddToObject(object, "Flags", preset.mFlags);
    if (preset.mSortOrder != 0) AddToObject(object, "SortOrder", preset.mSortOrder);
    return object;
  }

  // A value that is not an object is reported and gives a default preset (nil Guid); a missing required key
  // is reported by the extraction and leaves its field at its default. A wrong kind throws std::bad_any_cast.
  static Preset FromJSON(const std::any& json) {
    Preset preset;
    if (!IsJSONObject(json)) {
      zorvappsupport::presets::detail::ReportPresetAssert("presets/PresetSerialization", __LINE__, __PRETTY_FUNCTION__,
                                                          "object", "");
      return preset;
    }
    UTF8String text;
    if (ExtractPropertyFromObject(json, "Guid", text)) preset.mGuid = Guid::FromString(text).value_or(Guid());
    if (ExtractPropertyFromObject(json, "Type", text)) preset.mTypeGuid = Guid::FromString(text).value_or(Guid());
    ExtractPropertyFromObject(json, "Name", preset.mName);
    ReadOptional(json, "Flags", preset.mFlags);
    ReadOptional(json, "SortOrder", preset.mSortOrder);
    ExtractPropertyFromObject(json, "PresetData", preset.mData);
    return preset;
  }

 private:
  static void ReadOptional(const std::any& json, const char* key, std::uint32_t& out) {
    if (ObjectHasProperty(json, key, true)) out = JSONConvert<std::uint32_t>::FromJSON(*GetVariantInObject(json, key));
  }
};

template <typename T, typename Allocator>
struct JSONConvert<std::vector<zorvappsupport::presets::Preset<T>, Allocator>> {
  using Preset = zorvappsupport::presets::Preset<T>;
  using List = std::vector<Preset, Allocator>;

  static std::any ToJSON(const List& presets) {
    grammar::array array(presets.size());
    zorvappsupport::presets::detail::ConvertPresetList(presets, array, [](const Preset& preset, grammar::value& out) {
      out = std::make_shared<std::any>(JSONConvert<Preset>::ToJSON(preset));
    });
    return array;
  }

  // Throws std::bad_any_cast when `json` is not an array.
  static List FromJSON(const std::any& json) {
    const auto& array = std::any_cast<const grammar::array&>(json);
    List presets(array.size());
    zorvappsupport::presets::detail::ConvertPresetList(array, presets, [](const grammar::value& element, Preset& out) {
      out = JSONConvert<Preset>::FromJSON(detail::ElementValue(element));
    });
    return presets;
  }
};

}  // namespace zorvcore::serialization
