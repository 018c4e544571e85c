#include <zorvcore/SafeSave.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <zorvcore/Dir.h>

#include "FileErrors.h"

namespace zorvcore::filesupport {
namespace {

using detail::ThrowFileError;

constexpr std::string_view kSuffix = ".safesave";
constexpr std::size_t kRandomPart = 6;  // the XXXXXX of the name
// An unlocked temporary file younger than this is left alone.
constexpr auto kAbandonedAfter = std::chrono::minutes(1);

// Whether `name` is the temporary file of a safe save of `target` (of any file when `target` is empty).
bool IsTempFileName(std::string_view name, std::string_view target) {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  if (name.size() < kRandomPart + 2 || name[name.size() - kRandomPart - 1] != '.') return false;
  return target.empty() || name.substr(0, name.size() - kRandomPart - 1) == target;
}

// Removes the temporary files in `folder` that IsTempFileName accepts and no safe save holds.
void RemoveAbandonedFiles(const std::filesystem::path& folder, std::string_view target) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : entries) {
    const std::filesystem::path& path = entry.path();
    if (!IsTempFileName(path.filename().native(), target)) continue;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0) continue;
    struct stat status {};
    const bool abandoned = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                           now - std::filesystem::last_write_time(path, error) >= kAbandonedAfter && !error &&
                           ::flock(file, LOCK_EX | LOCK_NB) == 0;
    if (abandoned) ::unlink(path.c_str());
    ::close(file);
  }
}

// The mode a newly created file gets: 0666 less the process's umask (read without changing it).
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0644;
}

class Descriptor {
 public:
  Descriptor(const std::filesystem::path& path, int flags) : mValue(::open(path.c_str(), flags | O_CLOEXEC)) {
    if (mValue < 0) ThrowFileError(path, "open", errno);
  }
  ~Descriptor() { ::close(mValue); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return mValue; }

 private:
  int mValue;
};

}  // namespace

SafeSave::SafeSave(const File& target) : mTarget(target) {
  if (target.IsEmpty()) ThrowFileError(target.GetPath(), "safe save (empty path)", 0);
  target.GetParentDir().Create();
  std::string pattern = (target.GetPath().parent_path() / ("." + target.GetPath().filename().native() + ".XXXXXX"))
                            .native() + std::string(kSuffix);
  mLock = ::mkostemps(pattern.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  if (mLock < 0) ThrowFileError(target.GetPath(), "safe save (temporary file)", errno);
  mTempFile = File(std::filesystem::path(pattern));
  if (::flock(mLock, LOCK_EX) != 0) {
    const int error = errno;
    Discard();
    ThrowFileError(target.GetPath(), "safe save (lock)", error);
  }
}

SafeSave::~SafeSave() {
  if (!mCommitted) Discard();
  if (mLock >= 0) ::close(mLock);
}

void SafeSave::RemoveAbandoned(const File& target) {
  RemoveAbandonedFiles(target.GetPath().parent_path(), target.GetPath().filename().native());
}

void SafeSave::RemoveAbandonedIn(const Dir& folder) { RemoveAbandonedFiles(folder.GetPath(), {}); }

void SafeSave::Commit() {
  if (mCommitted) return;
  const std::filesystem::path& temp = mTempFile.GetPath();
  struct stat existing {};
  const mode_t mode = ::stat(mTarget.GetPath().c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
  if (::fchmod(mLock, mode) != 0) ThrowFileError(temp, "safe save (permissions)", errno);
  if (::fsync(mLock) != 0) ThrowFileError(temp, "safe save (sync)", errno);
  if (::rename(temp.c_str(), mTarget.GetPath().c_str()) != 0) ThrowFileError(mTarget.GetPath(), "safe save (rename)", errno);
  mCommitted = true;
  ::close(mLock);  // the lock has done its work: the file is the target now
  mLock = -1;
  // The new name must reach the disk too, or a power cut could bring back the old file.
  Descriptor folder(mTarget.GetPath().parent_path(), O_RDONLY | O_DIRECTORY);
  if (::fsync(folder.Get()) != 0) ThrowFileError(mTarget.GetPath().parent_path(), "safe save (sync folder)", errno);
}

void SafeSave::Discard() noexcept {
  if (!mCommitted && !mTempFile.IsEmpty()) ::unlink(mTempFile.GetPath().c_str());
  mTempFile = File();
  if (mLock >= 0) ::close(mLock);
  mLock = -1;
}

}  // namespace zorvcore::filesupport
