#include <zorvcore/SafeSave.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <zorvcore/Dir.h>

#include "FileErrors.h"

namespace zorvcore::filesupport {
namespace {

using detail::ThrowFileError;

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
  const std::string suffix = ".safesave";
  std::string pattern = (target.GetPath().parent_path() / ("." + target.GetPath().filename().native() + ".XXXXXX"))
                            .native() + suffix;
  const int descriptor = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (descriptor < 0) ThrowFileError(target.GetPath(), "safe save (temporary file)", errno);
  ::close(descriptor);
  mTempFile = File(std::filesystem::path(pattern));
}

SafeSave::~SafeSave() {
  if (!mCommitted) Discard();
}

void SafeSave::Commit() {
  if (mCommitted) return;
  const std::filesystem::path& temp = mTempFile.GetPath();
  {
    Descriptor file(temp, O_RDWR);
    struct stat existing {};
    const mode_t mode = ::stat(mTarget.GetPath().c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    if (::fchmod(file.Get(), mode) != 0) ThrowFileError(temp, "safe save (permissions)", errno);
    if (::fsync(file.Get()) != 0) ThrowFileError(temp, "safe save (sync)", errno);
  }
  if (::rename(temp.c_str(), mTarget.GetPath().c_str()) != 0) ThrowFileError(mTarget.GetPath(), "safe save (rename)", errno);
  mCommitted = true;
  // The new name must reach the disk too, or a power cut could bring back the old file.
  Descriptor folder(mTarget.GetPath().parent_path(), O_RDONLY | O_DIRECTORY);
  if (::fsync(folder.Get()) != 0) ThrowFileError(mTarget.GetPath().parent_path(), "safe save (sync folder)", errno);
}

void SafeSave::Discard() noexcept {
  if (!mCommitted && !mTempFile.IsEmpty()) ::unlink(mTempFile.GetPath().c_str());
  mTempFile = File();
}

}  // namespace zorvcore::filesupport
