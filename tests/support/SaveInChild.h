#pragma once
// A child process caught in the middle of a safe save (zorvcore/SafeSave.h): it has made and written the
// temporary file and waits, holding it, until the test kills it; the file then stays behind, as after a crash.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/SafeSave.h>

namespace zorvtest {

class SaveInChild {
 public:
  explicit SaveInChild(const zorvcore::filesupport::File& target) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    mPid = ::fork();
    if (mPid == 0) {
      ::close(ready[0]);
      zorvcore::filesupport::SafeSave save(target);
      zorvcore::utility::FileUtils::SimpleWriteStringToFile(save.GetTempFile().FullPath(), "half of the new");
      const std::string path = save.GetTempFile().GetPath().native();
      (void)::write(ready[1], path.data(), path.size());
      ::close(ready[1]);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char buffer[4096];
    std::string path;
    for (ssize_t count; (count = ::read(ready[0], buffer, sizeof buffer)) > 0;) {
      path.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(ready[0]);
    mTempFile = path;
  }
  ~SaveInChild() { Kill(); }
  SaveInChild(const SaveInChild&) = delete;
  SaveInChild& operator=(const SaveInChild&) = delete;

  // The temporary file the save made (empty when the child could not start).
  const std::filesystem::path& TempFile() const { return mTempFile; }

  // Ends the child by SIGKILL; its temporary file stays.
  void Kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
  }

  // Dates a file two minutes back: older than the minute in which a temporary file is always left alone.
  static void Age(const std::filesystem::path& path) {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::minutes(2));
  }

 private:
  pid_t mPid = -1;
  std::filesystem::path mTempFile;
};

}  // namespace zorvtest
