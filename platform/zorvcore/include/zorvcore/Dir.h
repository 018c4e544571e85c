#pragma once
// Dir: a value naming one folder by its absolute path, with the operations on it and a file iterator.
// Operations that fail throw dir_exception (zorvcore/Errors.h) naming the path. The default Dir is empty.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <zorvcore/File.h>
#include <zorvcore/Strings.h>

namespace zorvcore::filesupport {

// Iterates over the files that Dir::BeginFiles listed, in name order (code-unit order); when recursing, the
// files of a folder come before those of its sub-folders. The list is taken when BeginFiles is called.
class FileIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = File;
  using difference_type = std::ptrdiff_t;
  using pointer = const File*;
  using reference = const File&;

  FileIterator() = default;  // the end
  explicit FileIterator(std::shared_ptr<const std::vector<File>> files);

  reference operator*() const { return (*mFiles)[mIndex]; }
  pointer operator->() const { return &(*mFiles)[mIndex]; }
  FileIterator& operator++();
  FileIterator operator++(int);
  friend bool operator==(const FileIterator& left, const FileIterator& right) {
    return left.AtEnd() == right.AtEnd() && (left.AtEnd() || left.mIndex == right.mIndex);
  }

 private:
  bool AtEnd() const { return !mFiles || mIndex >= mFiles->size(); }

  std::shared_ptr<const std::vector<File>> mFiles;
  std::size_t mIndex = 0;
};

class Dir {
 public:
  // Returns true to stop the listing.
  using CancelFunction = std::function<bool()>;
  // Returns true to keep the file.
  using FilterFunction = std::function<bool(const File&)>;

  Dir() = default;
  explicit Dir(const std::filesystem::path& path);
  Dir(std::u16string_view path, int storageType);
  Dir(UTF8StringView path, int storageType);
  // The sub-folder `name` of `parent`; made on disk (with its parents) when `create`.
  Dir(const Dir& parent, std::u16string_view name, bool create);

  static Dir GlobalPrefDir();
  static Dir PrefDir();
  static Dir ResourcesDir();
  static Dir PackageDir();

  bool IsEmpty() const noexcept { return mPath.empty(); }
  const std::filesystem::path& GetPath() const noexcept { return mPath; }
  // The path without a trailing separator.
  UTF16String FullPath() const;
  UTF8String FullPathUTF8() const;
  UTF16String GetName() const;
  Dir GetParent() const;

  bool Exists() const;
  // Makes the folder and its missing parents; an existing folder is no error.
  void Create() const;
  // Removes the folder with everything in it; a folder that is already gone is no error.
  void Delete() const;

  // Lists the regular files of the folder (and of all its sub-folders when `recursive`), keeping those the
  // filter accepts, until `cancel` returns true. A missing or unreadable folder lists nothing.
  FileIterator BeginFiles(bool recursive = false, const CancelFunction& cancel = {},
                          const FilterFunction& filter = {}) const;
  FileIterator EndFiles() const { return {}; }
  // The immediate sub-folders, in name order.
  std::vector<Dir> ListSubDirs() const;

  friend bool operator==(const Dir&, const Dir&) = default;

 private:
  std::filesystem::path mPath;
};

}  // namespace zorvcore::filesupport
