/*
 * Represents a folder by an absolute, normalized path and creates, deletes and lists it. Listing
 * reads each folder in name order through ReadFolder; CollectFiles adds the recursion, filter and
 * cancel check, and BeginFiles hands the finished list to a FileIterator. Listing skips what it
 * can't read, whereas Create and Delete throw on failure.
 */
#include <zorvcore/Dir.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <zorvcore/Folders.h>

#include "FileErrors.h"

namespace zorvcore::filesupport {
namespace {

namespace fs = std::filesystem;

struct FolderEntries {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
};

// The entries of one folder, each list in name order; links are followed. Unreadable entries are left out.
FolderEntries ReadFolder(const fs::path& folder) {
  FolderEntries entries;
  std::error_code error;
  // A folder that can't be opened gives empty lists, and an error while advancing ends the loop
  // with the entries read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) {
      entries.files.push_back(it->path());
    } else if (it->is_directory(typeError)) {
      entries.folders.push_back(it->path());
    }
  }
  // Directory order is unspecified; sorting makes the listing repeatable.
  std::sort(entries.files.begin(), entries.files.end());
  std::sort(entries.folders.begin(), entries.folders.end());
  return entries;
}

// Returns false when cancelled.
bool CollectFiles(const fs::path& folder, bool recursive, const Dir::CancelFunction& cancel,
                  const Dir::FilterFunction& filter, std::vector<File>& files, int depthLeft) {
  const FolderEntries entries = ReadFolder(folder);
  for (const fs::path& path : entries.files) {
    // Asked before each file, so folders without files don't ask. Files already collected stay in
    // the list.
    if (cancel && cancel()) return false;
    File file(path);
    if (!filter || filter(file)) files.push_back(std::move(file));
  }
  if (!recursive || depthLeft == 0) return true;
  for (const fs::path& sub : entries.folders) {
    std::error_code error;
    if (fs::is_symlink(sub, error)) continue;  // no cycles through links
    if (!CollectFiles(sub, recursive, cancel, filter, files, depthLeft - 1)) return false;
  }
  return true;
}

// Bounds the recursion: files up to 256 levels below the starting folder are listed, deeper ones
// left out.
constexpr int kMaxFolderDepth = 256;

}  // namespace

// Copies of an iterator share the list, and each keeps its own index.
FileIterator::FileIterator(std::shared_ptr<const std::vector<File>> files) : mFiles(std::move(files)) {}

FileIterator& FileIterator::operator++() {
  ++mIndex;
  return *this;
}

FileIterator FileIterator::operator++(int) {
  FileIterator previous = *this;
  ++mIndex;
  return previous;
}

// An empty path stays empty and is not made absolute. With "/a" as the current folder, "x/../b/"
// becomes "/a/b/" and then "/a/b". The root has no relative part, so its slash is kept.
Dir::Dir(const fs::path& path) : mPath(path.empty() ? path : fs::absolute(path).lexically_normal()) {
  // "/a/b/" and "/a/b" are the same folder.
  if (mPath.has_relative_path() && !mPath.has_filename()) mPath = mPath.parent_path();
}
Dir::Dir(std::u16string_view path, int) : Dir(detail::PathFromUTF16(path)) {}
Dir::Dir(UTF8StringView path, int) : Dir(detail::PathFromUTF8(path)) {}
// An absolute `name` replaces the parent's path altogether, as path's `/` operator does.
Dir::Dir(const Dir& parent, std::u16string_view name, bool create)
    : Dir(parent.GetPath() / detail::PathFromUTF16(name)) {
  if (create) Create();
}

Dir Dir::GlobalPrefDir() { return commondirs::GlobalPrefDir(); }
Dir Dir::PrefDir() { return commondirs::PrefDir(); }
Dir Dir::ResourcesDir() { return commondirs::ResourcesDir(); }
Dir Dir::PackageDir() { return commondirs::PackageDir(); }

UTF16String Dir::FullPath() const { return detail::PathToUTF16(mPath); }
UTF8String Dir::FullPathUTF8() const { return detail::PathToUTF8(mPath); }
UTF16String Dir::GetName() const { return detail::PathToUTF16(mPath.filename()); }
// The parent of the root is the root again, so a loop going upwards must not wait for an empty
// path.
Dir Dir::GetParent() const { return IsEmpty() ? Dir() : Dir(mPath.parent_path()); }

bool Dir::Exists() const {
  std::error_code error;
  return !IsEmpty() && fs::is_directory(mPath, error);
}

void Dir::Create() const {
  if (IsEmpty()) detail::ThrowDirError(mPath, "create (empty path)", 0);
  std::error_code error;
  fs::create_directories(mPath, error);
  // An existing folder counts as success. ENOTDIR is reported when no error was set but the path
  // still isn't a folder.
  if (error || !Exists()) detail::ThrowDirError(mPath, "create", error ? error.value() : ENOTDIR);
}

// Removes the whole tree. A missing folder is no error, and if the path is itself a link, the link
// goes and its target stays.
void Dir::Delete() const {
  if (IsEmpty()) return;
  std::error_code error;
  fs::remove_all(mPath, error);
  if (error && error != std::errc::no_such_file_or_directory) detail::ThrowDirError(mPath, "delete", error.value());
}

// The walk finishes before this returns, so the iterator doesn't see later changes on disk. After
// a cancel it covers the files found until then.
FileIterator Dir::BeginFiles(bool recursive, const CancelFunction& cancel, const FilterFunction& filter) const {
  auto files = std::make_shared<std::vector<File>>();
  if (!IsEmpty()) CollectFiles(mPath, recursive, cancel, filter, *files, kMaxFolderDepth);
  return FileIterator(std::move(files));
}

std::vector<Dir> Dir::ListSubDirs() const {
  std::vector<Dir> folders;
  if (IsEmpty()) return folders;
  for (const fs::path& path : ReadFolder(mPath).folders) folders.emplace_back(path);
  return folders;
}

}  // namespace zorvcore::filesupport
