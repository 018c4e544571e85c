#pragma once
// File: a value naming one file by its absolute path, with the operations on that file. Operations that fail
// throw file_exception (zorvcore/Errors.h) naming the path; Exists and Size of a missing file give false and
// 0, its times throw. A default-constructed File is the empty File: it names nothing.

#include <compare>
#include <cstdint>
#include <filesystem>

#include <zorvcore/Clock.h>
#include <zorvcore/Strings.h>

namespace zorvcore::filesupport {

class Dir;

// How a path given as text is to be read. Only native paths exist on this platform.
enum StorageType : int { kStorageTypeNative = 0 };

class File {
 public:
  File() = default;
  // A relative path is taken relative to the current folder.
  explicit File(const std::filesystem::path& path);
  File(std::u16string_view path, int storageType);
  File(UTF8StringView path, int storageType);
  // The file `name` inside `folder`.
  File(const Dir& folder, std::u16string_view name);

  bool IsEmpty() const noexcept { return mPath.empty(); }
  const std::filesystem::path& GetPath() const noexcept { return mPath; }
  UTF16String FullPath() const;
  UTF8String FullPathUTF8() const;
  // The file name with its extension.
  UTF16String GetName() const;
  UTF8String GetNameUTF8() const;
  // The file name without its last extension.
  UTF16String GetTitle() const;
  // The text after the last dot of the name, with the dot when `withDot`; empty when the name has none.
  UTF16String GetExtension(bool withDot) const;
  UTF8String GetExtensionUTF8(bool withDot) const;
  Dir GetParentDir() const;

  // Whether a regular file (or a link to one) exists at the path.
  bool Exists() const;
  // Makes an empty file, with its missing parent folders; an existing file is kept as it is, or raises
  // file_exception when `failIfExists`.
  void Create(bool failIfExists) const;
  // Removes the file; a file that is already gone is no error.
  void Delete() const;
  // Renames the file inside its folder, replacing a file of that name; this File then names the new file.
  void Rename(std::u16string_view newName);
  std::uint64_t Size() const;
  // Creation (birth) time where the file system records it, else the modification time.
  utility::SystemTimePoint Created() const;
  utility::SystemTimePoint Modified() const;
  void SetModified(utility::SystemTimePoint time) const;

  friend bool operator==(const File&, const File&) = default;
  friend auto operator<=>(const File& left, const File& right) { return left.mPath <=> right.mPath; }

 private:
  std::filesystem::path mPath;
};

}  // namespace zorvcore::filesupport
