/*
 * Offers path and whole-file helpers on top of the file streams and std::filesystem. Reading and
 * the existence checks report trouble through their result, while writing and creating a unique
 * file throw. The name helpers work on the text alone and never touch the disk. Opening a file in
 * its default application goes through a replaceable function guarded by a mutex, with xdg-open as
 * the fallback.
 */
#include <zorvcore/FileUtils.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <zorvcore/File.h>
#include <zorvcore/FileStream.h>
#include <zorvcore/Process.h>

#include "FileErrors.h"

namespace zorvcore::utility {
namespace {

namespace fs = std::filesystem;
using filesupport::detail::PathFromUTF16;

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }

// An empty path becomes "/", which names the root.
template <typename Char>
std::basic_string<Char> WithTrailingSlash(std::basic_string_view<Char> path) {
  std::basic_string<Char> result(path);
  if (result.empty() || result.back() != Char('/')) result.push_back(Char('/'));
  return result;
}

// Takes the text after the last slash and cuts it at the last dot, unless that dot comes first:
// "/a/b.tar.gz" gives "b.tar", "/a/.rc" gives ".rc" and "/a/" an empty title.
template <typename Char>
std::basic_string<Char> Title(std::basic_string_view<Char> path) {
  const auto slash = path.find_last_of(Char('/'));
  std::basic_string_view<Char> name = slash == path.npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of(Char('.'));
  return std::basic_string<Char>(dot == name.npos || dot == 0 ? name : name.substr(0, dot));
}

}  // namespace

std::shared_ptr<const RecycledMemory> FileUtils::SimpleReadFileIntoBuffer(std::u16string_view path) {
  try {
    filesupport::IPlatformByteStream stream{filesupport::File(PathFromUTF16(path))};
    const std::uint64_t length = stream.Length();
    // ReadExactly takes a 32-bit length, so larger files are refused with a null result, like
    // those that cannot be read.
    if (length > UINT32_MAX) return {};
    auto block = RecycledMemory::Create(static_cast<std::size_t>(length));
    stream.ReadExactly(block->GetMutableData(), static_cast<std::uint32_t>(length));
    return block;
  } catch (const std::exception&) {
    return {};
  }
}

std::shared_ptr<const RecycledMemory> FileUtils::SimpleReadFileIntoBuffer(UTF8StringView path) {
  return SimpleReadFileIntoBuffer(UTF8to16(path));
}

void FileUtils::SimpleWriteStringToFile(std::u16string_view path, std::string_view text) {
  filesupport::OPlatformByteStream stream{filesupport::File(PathFromUTF16(path))};
  while (!text.empty()) {
    // WriteBlock takes a 32-bit length, so long texts go out in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes.
    const auto block = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 1u << 30));
    stream.WriteBlock(text.data(), block);
    text.remove_prefix(block);
  }
}

void FileUtils::SimpleWriteStringToFile(std::u16string_view path, UTF8StringView text) {
  SimpleWriteStringToFile(path, AsStringView(text));
}

bool FileUtils::FileExists(std::u16string_view path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(PathFromUTF16(path), error);
}

bool FileUtils::DirectoryExists(std::u16string_view path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(PathFromUTF16(path), error);
}

bool FileUtils::EnsureDirectoryExists(std::u16string_view path) {
  if (path.empty()) return false;
  std::error_code error;
  fs::create_directories(PathFromUTF16(path), error);
  // The final check decides, so a folder that existed before or was made by another process
  // meanwhile counts as success.
  return DirectoryExists(path);
}

UTF16String FileUtils::AddTrailingSlash(std::u16string_view path) { return WithTrailingSlash(path); }
UTF8String FileUtils::AddTrailingSlash(UTF8StringView path) { return WithTrailingSlash(path); }
UTF16String FileUtils::GetPathTitle(std::u16string_view path) { return Title(path); }
UTF8String FileUtils::GetPathTitle(UTF8StringView path) { return Title(path); }

// Control characters go first, so blanks behind them are trimmed too. Blanks and dots are taken
// off the end in turn: "report. . " becomes "report". Leading dots stay, and the result may be
// empty.
UTF16String FileUtils::NormalizePathForSaving(std::u16string_view name) {
  UTF16String result;
  for (char16_t c : name) {
    if (!IsControl(c)) result.push_back(c);
  }
  while (!result.empty() && IsBlank(result.front())) result.erase(result.begin());
  while (!result.empty() && (IsBlank(result.back()) || result.back() == u'.')) result.pop_back();
  return result;
}

UTF16String FileUtils::ReplaceIllegalFileNameCharacters(std::u16string_view name, char16_t replacement) {
  static constexpr std::u16string_view kIllegal = u"/\\:*?\"<>|";
  UTF16String result(name);
  for (char16_t& c : result) {
    if (IsControl(c) || kIllegal.find(c) != kIllegal.npos) c = replacement;
  }
  // Names such as "." and ".." have a special meaning in a path, so a name made only of dots is
  // replaced whole: ".." with '_' gives "__". An empty name stays empty.
  if (result.find_first_not_of(u'.') == UTF16String::npos) result.assign(result.size(), replacement);
  return result;
}

// Tries "a.txt", then "a 2.txt", "a 3.txt" and so on. With createFile the name is claimed by
// creating an empty file; without it, another process may still take the name before the caller
// uses it.
UTF16String FileUtils::UniqueFileName(std::u16string_view path, bool createFile) {
  const fs::path original = PathFromUTF16(path);
  const fs::path folder = original.parent_path();
  const std::string stem = original.stem().native();
  const std::string extension = original.extension().native();
  for (unsigned number = 1;; ++number) {
    const fs::path candidate = number == 1 ? original : folder / (stem + " " + std::to_string(number) + extension);
    if (createFile) {
      // O_EXCL makes check and creation one step, so two callers cannot get the same name.
      const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor >= 0) {
        ::close(descriptor);
        return filesupport::detail::PathToUTF16(candidate);
      }
      // Only a taken name is worth another number; an error such as a missing folder would recur
      // with every candidate.
      if (errno != EEXIST) filesupport::detail::ThrowFileError(candidate, "create", errno);
    } else {
      std::error_code error;
      // The link itself is examined, so a symbolic link with a missing target still counts as
      // taken.
      if (!fs::exists(fs::symlink_status(candidate, error))) return filesupport::detail::PathToUTF16(candidate);
    }
  }
}

namespace {

// A local static is built on first use, so the opener can also be set while other globals are
// being initialised.
std::mutex& OpenerMutex() {
  static std::mutex mutex;
  return mutex;
}

DefaultApplicationOpener& InstalledOpener() {
  static DefaultApplicationOpener opener;
  return opener;
}

}  // namespace

bool OpenFileInDefaultApplication(std::u16string_view path) {
  DefaultApplicationOpener opener;
  {
    std::lock_guard lock(OpenerMutex());
    // Copied under the lock and called after it is released, so an opener may itself call
    // SetDefaultApplicationOpener without a deadlock.
    opener = InstalledOpener();
  }
  if (opener) return opener(path);
  return LaunchProcess(u"/usr/bin/xdg-open", {UTF16String(path)}, true, kLaunchPreferenceDefault, {});
}

// Returns the previous opener, so the caller can put it back later; an empty one brings back
// xdg-open.
DefaultApplicationOpener SetDefaultApplicationOpener(DefaultApplicationOpener opener) {
  std::lock_guard lock(OpenerMutex());
  return std::exchange(InstalledOpener(), std::move(opener));
}

}  // namespace zorvcore::utility
