#pragma once
// File helpers that take paths as text. Paths are UTF-16 or UTF-8 text of native paths ("/" separated).

#include <cstdint>
#include <functional>
#include <memory>

#include <zorvcore/RecycledMemory.h>
#include <zorvcore/Strings.h>

namespace zorvcore::utility {

class FileUtils {
 public:
  // The whole file in one block; empty pointer when it cannot be read.
  static std::shared_ptr<const RecycledMemory> SimpleReadFileIntoBuffer(std::u16string_view path);
  static std::shared_ptr<const RecycledMemory> SimpleReadFileIntoBuffer(UTF8StringView path);
  // Replaces the file's content by `text` (creating the file). Throws filesupport::file_exception.
  static void SimpleWriteStringToFile(std::u16string_view path, std::string_view text);
  static void SimpleWriteStringToFile(std::u16string_view path, UTF8StringView text);

  // Whether a regular file (or a link to one) exists there.
  static bool FileExists(std::u16string_view path);
  static bool DirectoryExists(std::u16string_view path);
  // Makes the folder and its missing parents; true when it exists afterwards.
  static bool EnsureDirectoryExists(std::u16string_view path);

  // The path with one "/" at its end.
  static UTF16String AddTrailingSlash(std::u16string_view path);
  static UTF8String AddTrailingSlash(UTF8StringView path);
  // The last component of the path without its last extension ("/a/b/MyApp.bin" gives "MyApp").
  static UTF16String GetPathTitle(std::u16string_view path);
  static UTF8String GetPathTitle(UTF8StringView path);

  // A file name made fit for saving: control characters removed, blanks trimmed at both ends and dots and
  // blanks trimmed at the end.
  static UTF16String NormalizePathForSaving(std::u16string_view name);
  // Every character a file name may not hold on the usual file systems (/ \ : * ? " < > | and control
  // characters) replaced by `replacement`; a name that is only dots has its dots replaced too.
  static UTF16String ReplaceIllegalFileNameCharacters(std::u16string_view name, char16_t replacement);
  // `path` when nothing exists there, else the first free "<title> <n><extension>" (n = 2, 3, ...) in the
  // same folder. With `createFile` the file is made at once (exclusively), so that no one else takes the name.
  static UTF16String UniqueFileName(std::u16string_view path, bool createFile);
};

// Opens `path` (a file or an address) with the desktop's default handler: xdg-open started through
// LaunchProcess in a session of its own, the path as its one argument. Returns false when the opener could
// not be started; what the handler does later is not reported. Thread-safe.
bool OpenFileInDefaultApplication(std::u16string_view path);

// What OpenFileInDefaultApplication calls instead of xdg-open while installed (tests record with it). An empty
// function restores xdg-open. Returns the opener it replaced.
using DefaultApplicationOpener = std::function<bool(std::u16string_view path)>;
DefaultApplicationOpener SetDefaultApplicationOpener(DefaultApplicationOpener opener);

}  // namespace zorvcore::utility
