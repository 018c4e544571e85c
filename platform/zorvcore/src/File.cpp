/*
 * Represents a regular file by its path and asks the system anew at each query, holding no
 * descriptor or cached status. The path is made absolute and normalised once, at construction, and
 * the name, title, extension and parent are cut from it. Failing system calls are mostly raised
 * through ThrowFileError, while Exists answers false instead.
 */
#include <zorvcore/File.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <zorvcore/Dir.h>

#include "FileErrors.h"

namespace zorvcore::filesupport {
namespace {

namespace fs = std::filesystem;
using detail::PathToUTF16;
using detail::PathToUTF8;
using detail::ThrowFileError;

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Counts in 100 ns ticks, dropping the rest: 1 s and 250 ns become 10,000,002 ticks.
utility::SystemTimePoint ToTimePoint(const statx_timestamp& time) {
  return utility::TicksToTimePoint(time.tv_sec * kTicksPerSecond + time.tv_nsec / 100);
}

struct statx StatFile(const fs::path& path, unsigned int mask) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &status) != 0) ThrowFileError(path, "stat", errno);
  if (!S_ISREG(status.stx_mode)) ThrowFileError(path, "stat (not a file)", 0);
  return status;
}

}  // namespace

// Making the path absolute here keeps it valid when the working directory changes later. An empty
// path stays empty, since fs::absolute could turn it into the working directory.
File::File(const fs::path& path) : mPath(path.empty() ? path : fs::absolute(path).lexically_normal()) {}
File::File(std::u16string_view path, int) : File(detail::PathFromUTF16(path)) {}
File::File(UTF8StringView path, int) : File(detail::PathFromUTF8(path)) {}
File::File(const Dir& folder, std::u16string_view name) : File(folder.GetPath() / detail::PathFromUTF16(name)) {}

UTF16String File::FullPath() const { return PathToUTF16(mPath); }
UTF8String File::FullPathUTF8() const { return PathToUTF8(mPath); }
UTF16String File::GetName() const { return PathToUTF16(mPath.filename()); }
UTF8String File::GetNameUTF8() const { return PathToUTF8(mPath.filename()); }

// Only the last dot counts, and a leading one belongs to the name: "a.tar.gz" gives "a.tar",
// ".profile" stays whole and has no extension.
UTF16String File::GetTitle() const {
  UTF16String name = GetName();
  const auto dot = name.rfind(u'.');
  return dot == UTF16String::npos || dot == 0 ? name : name.substr(0, dot);
}

UTF16String File::GetExtension(bool withDot) const {
  const UTF16String name = GetName();
  const auto dot = name.rfind(u'.');
  if (dot == UTF16String::npos || dot == 0) return {};
  return name.substr(withDot ? dot : dot + 1);
}

UTF8String File::GetExtensionUTF8(bool withDot) const { return UTF16to8(GetExtension(withDot)); }

Dir File::GetParentDir() const { return IsEmpty() ? Dir() : Dir(mPath.parent_path()); }

bool File::Exists() const {
  std::error_code error;
  return !IsEmpty() && fs::is_regular_file(mPath, error);
}

// Missing parent folders are made first. Without failIfExists an existing file is kept with its
// content, as the open does not truncate.
void File::Create(bool failIfExists) const {
  if (IsEmpty()) ThrowFileError(mPath, "create (empty path)", 0);
  GetParentDir().Create();
  const int descriptor = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0666);
  if (descriptor < 0) ThrowFileError(mPath, "create", errno);
  ::close(descriptor);
  if (!failIfExists && !Exists()) ThrowFileError(mPath, "create (not a file)", 0);
}

void File::Delete() const {
  if (IsEmpty()) return;
  // A file that is already gone counts as deleted.
  if (::unlink(mPath.c_str()) != 0 && errno != ENOENT) ThrowFileError(mPath, "delete", errno);
}

void File::Rename(std::u16string_view newName) {
  const fs::path name = detail::PathFromUTF16(newName);
  // Only a plain name is accepted, so a rename cannot move the file to another folder.
  if (name.empty() || name.has_parent_path() || name == "." || name == "..") {
    ThrowFileError(mPath, "rename (not a file name)", 0);
  }
  const fs::path target = mPath.parent_path() / name;
  if (::rename(mPath.c_str(), target.c_str()) != 0) ThrowFileError(mPath, "rename", errno);
  // Changed only after success, so a failed rename leaves the object on the old path.
  mPath = target;
}

std::uint64_t File::Size() const {
  if (!Exists()) return 0;
  return StatFile(mPath, STATX_SIZE).stx_size;
}

utility::SystemTimePoint File::Created() const {
  const struct statx status = StatFile(mPath, STATX_BTIME | STATX_MTIME);
  // Not every file system records a creation time; the modification time stands in for it.
  return ToTimePoint((status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_mtime);
}

utility::SystemTimePoint File::Modified() const { return ToTimePoint(StatFile(mPath, STATX_MTIME).stx_mtime); }

void File::SetModified(utility::SystemTimePoint time) const {
  const std::int64_t ticks = utility::TimePointToTicks(time);
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t remainder = ticks % kTicksPerSecond;
  // Division rounds towards zero, but the nanoseconds must not be negative: -1 tick gives 0 s and
  // -1, corrected to -1 s and 9,999,999 ticks, or 999,999,900 ns.
  if (remainder < 0) {
    remainder += kTicksPerSecond;
    --seconds;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(remainder * 100)}};
  if (::utimensat(AT_FDCWD, mPath.c_str(), times, 0) != 0) ThrowFileError(mPath, "set modification time", errno);
}

}  // namespace zorvcore::filesupport
