#include "zorvappsupport/analytics/SDMMachineID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Folders.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Log.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {
namespace {

namespace fs = std::filesystem;
using zorvcore::UTF8String;

// An id is a GUID text; anything much longer is not an id file.
constexpr std::size_t kMaxIDFileSize = 4096;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

class ScFileDescriptor {
 public:
  explicit ScFileDescriptor(int fd) : mFd(fd) {}
  ~ScFileDescriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  ScFileDescriptor(const ScFileDescriptor&) = delete;
  ScFileDescriptor& operator=(const ScFileDescriptor&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

// The file's text without its line end. Throws when it cannot be opened or read, or is too large.
UTF8String ReadIDFile(const fs::path& path) {
  const ScFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) ThrowErrno("open");
  std::string content;
  char buffer[512];
  for (;;) {
    const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ThrowErrno("read");
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > kMaxIDFileSize) throw std::runtime_error("the file is larger than an id can be");
  }
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
  return zorvcore::Std8ToUTF8String(content);
}

void FsyncFolder(const fs::path& folder) {
  const ScFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
}

// A complete copy of the new id beside the id file, removed when it goes out of scope unless it was renamed.
class ScIDFileDraft {
 public:
  ScIDFileDraft(const fs::path& target, const UTF8String& id) : mPath(target) {
    mPath += ".tmp-" + std::to_string(::getpid()) + "-" + zorvcore::UTF8ToStd8String(id);
    const ScFileDescriptor file(::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.Get() < 0) ThrowErrno("open");
    mCreated = true;
    const std::string line = zorvcore::UTF8ToStd8String(id) + "\n";
    for (std::size_t written = 0; written < line.size();) {
      const ssize_t count = ::write(file.Get(), line.data() + written, line.size() - written);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) ThrowErrno("write");
      written += static_cast<std::size_t>(count);
    }
    if (::fsync(file.Get()) != 0) ThrowErrno("fsync");
  }
  ~ScIDFileDraft() {
    if (mCreated) ::unlink(mPath.c_str());
  }
  ScIDFileDraft(const ScIDFileDraft&) = delete;
  ScIDFileDraft& operator=(const ScIDFileDraft&) = delete;

  // Puts the draft in place only when no file has that name. False when another file was there first.
  bool LinkIfAbsent(const fs::path& target) const {
    if (::link(mPath.c_str(), target.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    ThrowErrno("link");
  }
  // Puts the draft in place of whatever file has that name.
  void Replace(const fs::path& target) {
    if (::rename(mPath.c_str(), target.c_str()) != 0) ThrowErrno("rename");
    mCreated = false;
  }

 private:
  fs::path mPath;
  bool mCreated = false;
};

// Logs the exception being handled and reports it as a failure to read or write the file.
void ReportFileFailure(const char* what, const fs::path& path) {
  const std::string description = zorvcore::logging::LogException("zorvappsupport.analytics.GetCreateMachineID");
  SDM_ASSERT_FROM("zorvappsupport::analytics::GetCreateMachineID", "false",
                  std::string(what) + path.filename().string() + ": " + description);
}

// The id another process stored while this one was making its own; empty when there is none to read.
UTF8String StoredIDOrEmpty(const fs::path& path) {
  try {
    return ReadIDFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

// Makes a new id and stores it: as a new file when none existed (`replace` false), else over the unreadable
// one. The file is written aside and moved into place whole, so it never holds a partial id. When another
// process created the file first, its id is the answer.
UTF8String CreateIDFile(const fs::path& folder, const fs::path& path, bool replace) {
  const UTF8String id = zorvcore::utility::Guid::CreateUnique().AsUTF8String();
  try {
    fs::create_directories(folder);
    ScIDFileDraft draft(path, id);
    if (!replace) {
      if (draft.LinkIfAbsent(path)) {
        FsyncFolder(folder);
        return id;
      }
      if (UTF8String stored = StoredIDOrEmpty(path); !stored.empty()) return stored;
    }
    draft.Replace(path);
    FsyncFolder(folder);
    // A process that replaced the same unreadable file a moment later wins; answer what stands now.
    if (UTF8String stored = StoredIDOrEmpty(path); !stored.empty()) return stored;
    return id;
  } catch (const std::exception&) {
    ReportFileFailure("Exception writing file ", path);
    return {};
  }
}

struct CachedID {
  std::mutex fillMutex;
  std::atomic<bool> filled{false};
  UTF8String value;  // written once, under fillMutex, before `filled` is set
};

}  // namespace

UTF8String GetCreateMachineID(bool salt) {
  // The company name comes from the host: as one path component it cannot climb out of the folder.
  const fs::path folder = zorvcore::filesupport::commondirs::GetCommonFolderPath(
                              zorvcore::filesupport::commondirs::CommonFolder::kGlobalPrefs) /
                          zorvcore::UTF16ToStd8String(zorvcore::utility::FileUtils::ReplaceIllegalFileNameCharacters(
                              zorvcore::config::GetCompanyName(), u'-'));
  const fs::path path = folder / (salt ? "zorvAnalyticsPS.dat" : "zorvAnalyticsID.dat");
  std::error_code statError;
  const bool exists = fs::exists(path, statError) || statError;
  UTF8String result;
  if (exists) {
    try {
      result = ReadIDFile(path);
    } catch (const std::exception&) {
      ReportFileFailure("Exception reading file ", path);
    }
  }
  if (result.empty()) result = CreateIDFile(folder, path, exists);
  return result;
}

UTF8String GetCachedMachineID(bool salt) {
  static CachedID* const sCaches = new CachedID[2];  // never destroyed: events may be made as the process ends
  CachedID& cache = sCaches[salt ? 1 : 0];
  if (cache.filled.load(std::memory_order_acquire)) return cache.value;
  const std::lock_guard lock(cache.fillMutex);
  if (!cache.filled.load(std::memory_order_relaxed)) {
    UTF8String id = GetCreateMachineID(salt);
    if (id.empty()) return id;
    cache.value = std::move(id);
    cache.filled.store(true, std::memory_order_release);
  }
  return cache.value;
}

}  // namespace zorvappsupport::analytics
