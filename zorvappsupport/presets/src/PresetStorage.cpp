#include "zorvappsupport/presets/PresetStorage.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <zorvcore/FileStream.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/SafeSave.h>

namespace zorvappsupport::presets {
namespace {

namespace fs = std::filesystem;
using zorvcore::UTF16String;
using zorvcore::filesupport::Dir;
using zorvcore::filesupport::File;
using zorvcore::utility::FileUtils;

// A path with its folder resolved (links followed where the folders exist) and its last component kept.
fs::path ResolveParent(const fs::path& path) {
  std::error_code error;
  const fs::path parent = fs::weakly_canonical(path.parent_path(), error);
  if (error) return {};
  return parent / path.filename();
}

}  // namespace

UTF16String GetPresetsBaseDirName() { return u"Presets"; }

Dir GetLocalPresetsBaseDir() { return Dir(Dir::PrefDir(), GetPresetsBaseDirName(), false); }

bool CollectFiles(const Dir& dir, std::u16string_view extension, std::vector<File>& out) {
  std::vector<File> files;
  for (auto it = dir.BeginFiles(false, {}, {}); it != dir.EndFiles(); ++it) {
    if (it->GetExtension(true) == extension) files.push_back(*it);
  }
  if (files.empty()) return false;
  out = std::move(files);
  return true;
}

File GetFileWithUniqueName(const Dir& dir, std::u16string_view name, std::u16string_view extension) {
  UTF16String fileName = CleanPresetFileName(name);
  // A name with nothing usable left still names a file of its own, never the folder or a hidden dot file.
  if (fileName.empty()) fileName = u"-";
  fileName += extension;
  UTF16String path = FileUtils::AddTrailingSlash(dir.FullPath());
  path += fileName;
  // UniqueFileName gives the path itself when nothing exists there.
  return File(FileUtils::UniqueFileName(path, false), zorvcore::filesupport::kStorageTypeNative);
}

UTF16String CleanPresetFileName(std::u16string_view name) {
  return FileUtils::ReplaceIllegalFileNameCharacters(FileUtils::NormalizePathForSaving(name), u'-');
}

namespace detail {

zorvcore::UTF8String ReadPresetFileText(const File& file) {
  zorvcore::filesupport::IPlatformByteStream stream(file, zorvcore::filesupport::kByteStreamDefault);
  const std::uint64_t length = stream.Length();
  if (length > kMaxPresetFileSize) throw std::length_error("preset file larger than 64 MiB");
  zorvcore::UTF8String text(static_cast<std::size_t>(length), 0);
  // The file may have shrunk since its length was taken: only the bytes read count.
  text.resize(stream.ReadBlock(text.data(), static_cast<std::uint32_t>(length)));
  return text;
}

void WritePresetFileText(const File& file, zorvcore::UTF8StringView text) {
  // No empty file is made first: the old file, or no file, stays until the commit replaces it whole, and a
  // first save that fails leaves nothing that would later read as a corrupt preset.
  zorvcore::filesupport::SafeSave save(file);
  FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), text);
  save.Commit();
}

bool IsStrictlyBelow(const fs::path& path, const fs::path& folder) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code error;
  const fs::path resolvedFolder = fs::weakly_canonical(folder, error);
  if (error || resolvedFolder.empty()) return false;
  const fs::path resolved = ResolveParent(path);
  if (resolved.empty()) return false;
  const auto [folderEnd, pathAt] = std::mismatch(resolvedFolder.begin(), resolvedFolder.end(), resolved.begin(),
                                                 resolved.end());
  return folderEnd == resolvedFolder.end() && pathAt != resolved.end();
}

bool IsSymbolicLink(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

}  // namespace detail
}  // namespace zorvappsupport::presets
