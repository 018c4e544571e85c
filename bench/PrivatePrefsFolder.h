#pragma once
// A private preferences folder for the analytics id files that new events read, removed when the run ends.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <zorvcore/Folders.h>

namespace zorvbench {

class ScPrivatePrefsFolder {
 public:
  ScPrivatePrefsFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) mRoot = pattern;
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kGlobalPrefs, mRoot);
  }
  ~ScPrivatePrefsFolder() {
    std::error_code ignored;
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot, ignored);
  }
  ScPrivatePrefsFolder(const ScPrivatePrefsFolder&) = delete;
  ScPrivatePrefsFolder& operator=(const ScPrivatePrefsFolder&) = delete;

 private:
  std::filesystem::path mRoot;
};

}  // namespace zorvbench
