/*
 * Points the process-wide global preferences folder at a directory of the test's own while a
 * ScPrefsFolder lives, and reads or writes whole files there. The constructor creates the
 * directory and sets the override, and the destructor resets it. The path accessors only compute
 * paths from the root and the current company name; they create nothing. Since the override is
 * shared by the whole process, lifetimes should not overlap.
 */
#pragma once
// A fresh global preferences folder for one test, and the paths of the analytics id files inside it.

#include <unistd.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Folders.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestEnvironment.h"

namespace zorvtest {

class ScPrefsFolder {
 public:
  // A new folder inside the test's private root.
  ScPrefsFolder() : ScPrefsFolder(NewRoot()) {}
  // The given folder.
  explicit ScPrefsFolder(const std::filesystem::path& root) : mRoot(root) {
    std::filesystem::create_directories(mRoot);
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kGlobalPrefs, mRoot);
  }
  // Sets an empty path, not the override that held before, and leaves the files on disk.
  ~ScPrefsFolder() {
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kGlobalPrefs, {});
  }
  ScPrefsFolder(const ScPrefsFolder&) = delete;
  ScPrefsFolder& operator=(const ScPrefsFolder&) = delete;

  std::filesystem::path CompanyFolder() const {
    return mRoot / zorvcore::UTF16ToStd8String(zorvcore::utility::FileUtils::ReplaceIllegalFileNameCharacters(
                       zorvcore::config::GetCompanyName(), u'-'));
  }
  std::filesystem::path DeviceIDFile() const { return CompanyFolder() / "zorvAnalyticsID.dat"; }
  std::filesystem::path SaltFile() const { return CompanyFolder() / "zorvAnalyticsPS.dat"; }
  const std::filesystem::path& Root() const { return mRoot; }

 private:
  // The process id keeps processes under one root apart, and the counter keeps objects within a
  // process apart, as in "prefs-4711-1" and "prefs-4711-2".
  static std::filesystem::path NewRoot() {
    static std::atomic<int> sCount{0};
    return TestEnvironment::Root() / ("prefs-" + std::to_string(::getpid()) + "-" + std::to_string(++sCount));
  }

  std::filesystem::path mRoot;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the function returns. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace zorvtest
