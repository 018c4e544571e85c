#pragma once
// Preset files: writing and reading the JSON text of a preset or of a list of presets, and the folder helpers
// that the storages (DirBasedStorage.h, FileBasedStorage.h) and the host share.
//
// Preset files live below GetLocalPresetsBaseDir(). Names that come from the host or from disk (storage
// names, preset names) become one safe path component (CleanPresetFileName) before they reach a path, so
// that no name climbs out of its folder.
//
// The readers and writers never let a standard exception through: they report it as an assertion and answer
// false. They keep no state and take no lock; one thread at a time per file.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "zorvappsupport/Export.h"
#include <zorvcore/Dir.h>
#include <zorvcore/File.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/presets/PresetSerialization.h"

namespace zorvappsupport::presets {

// "Presets".
ZORVAPPSUPPORT_API zorvcore::UTF16String GetPresetsBaseDirName();
// The folder "Presets" in the application's preferences folder.
ZORVAPPSUPPORT_API zorvcore::filesupport::Dir GetLocalPresetsBaseDir();
// The files of `dir` itself (not of its sub-folders) whose extension, with its dot, is exactly `extension`
// (case-sensitive), in the order of the folder walk. When there is at least one, they replace the content of
// `out` and the answer is true; else `out` is left as it was and the answer is false.
ZORVAPPSUPPORT_API bool CollectFiles(const zorvcore::filesupport::Dir& dir, std::u16string_view extension,
                                     std::vector<zorvcore::filesupport::File>& out);
// A file in `dir` named after `name` made safe (CleanPresetFileName) followed by `extension`; when that file
// exists, a not yet existing variant of it in the same folder. Nothing is created on disk.
ZORVAPPSUPPORT_API zorvcore::filesupport::File GetFileWithUniqueName(const zorvcore::filesupport::Dir& dir,
                                                                     std::u16string_view name,
                                                                     std::u16string_view extension);

// `name` as one file-name component: normalized for saving, with every character a file name may not hold
// (the path separators among them) replaced by "-". Empty when nothing is left (as for "", "." and "..").
ZORVAPPSUPPORT_API zorvcore::UTF16String CleanPresetFileName(std::u16string_view name);

namespace detail {

// Files larger than this are refused by the reader.
inline constexpr std::uint64_t kMaxPresetFileSize = 64ull * 1024 * 1024;

// The whole content of `file`. Throws (a standard exception) when it cannot be read or is too large.
ZORVAPPSUPPORT_API zorvcore::UTF8String ReadPresetFileText(const zorvcore::filesupport::File& file);
// Replaces the content of `file` by `text` through a safe save; the old content stays when anything fails.
// Throws a standard exception on failure.
ZORVAPPSUPPORT_API void WritePresetFileText(const zorvcore::filesupport::File& file, zorvcore::UTF8StringView text);
// Whether `path` lies strictly below `folder`, both resolved (links of existing folders followed); the last
// component of `path` itself is not followed.
ZORVAPPSUPPORT_API bool IsStrictlyBelow(const std::filesystem::path& path, const std::filesystem::path& folder);
// Whether the entry at `path` is a symbolic link.
ZORVAPPSUPPORT_API bool IsSymbolicLink(const std::filesystem::path& path);

}  // namespace detail

// Writes the JSON text of `value` (a preset or a list of presets) to `file` by a safe save. On failure the
// assertion "SerializeToFileJSON failed: " and the error's text is reported, the file keeps its old content
// (or stays absent) and the answer is false.
template <typename Value>
bool SerializeToFileJSON(const Value& value, const zorvcore::filesupport::File& file) {
  try {
    // The text first: a value that cannot be converted leaves the disk untouched.
    const zorvcore::UTF8String text =
        zorvcore::serialization::GetJSONUTF8String(zorvcore::serialization::Serializer<Value>::ToJSON(value), false);
    detail::WritePresetFileText(file, text);
    return true;
  } catch (const std::exception& error) {
    detail::ReportPresetAssert("presets/PresetStorage", __LINE__, "zorvappsupport::presets::SerializeToFileJSON",
                               "false", std::string("SerializeToFileJSON failed: ") + error.what());
    return false;
  }
}

// Reads `file` into `value`. A missing file answers false without a report. A file that cannot be read, is
// larger than 64 MiB or does not hold the value's JSON form reports "DeserializeFromFileJSON failed: " and the
// error's text and answers false. `value` changes only on success.
template <typename Value>
bool DeserializeFromFileJSON(Value& value, const zorvcore::filesupport::File& file) {
  if (!file.Exists()) return false;
  try {
    const zorvcore::UTF8String text = detail::ReadPresetFileText(file);
    value = zorvcore::serialization::Serializer<Value>::FromUTF8String(text.data(), text.size());
    return true;
  } catch (const std::exception& error) {
    detail::ReportPresetAssert("presets/PresetStorage", __LINE__, "zorvappsupport::presets::DeserializeFromFileJSON",
                               "false", std::string("DeserializeFromFileJSON failed: ") + error.what());
    return false;
  }
}

}  // namespace zorvappsupport::presets
