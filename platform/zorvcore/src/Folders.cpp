/*
 * Works out where well-known folders lie on Linux and returns them as paths, Dir objects or a
 * File. GetCommonFolderPath looks in the mutex-guarded override table first and otherwise falls to
 * ConventionalPath, which draws on environment variables, the password database, user-dirs.dirs
 * and /proc/self/exe. Some folders are derived by calling GetCommonFolderPath again, so overriding
 * one folder also moves those built on it. Computed paths are not cached, so a changed environment
 * shows in the next call.
 */
#include <zorvcore/Folders.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Dir.h>
#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>

namespace zorvcore::filesupport::commondirs {
namespace {

namespace fs = std::filesystem;

struct FolderSettings {
  std::mutex mutex;
  std::map<CommonFolder, fs::path> overrides;
};

FolderSettings& Settings() {
  // Built on first use, so static initializers in other source files can already set or read
  // overrides.
  static FolderSettings settings;
  return settings;
}

// An XDG variable counts only when it holds an absolute path.
fs::path AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return fs::path(value);
}

// Tries $HOME, then the password entry of the real user id, then /tmp, so the result is never
// empty.
fs::path HomeFolder() {
  if (fs::path home = AbsoluteFromEnvironment("HOME"); !home.empty()) return home;
  // Backs the strings that `entry` points to, so pw_dir must be copied into a path before this
  // buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return fs::path(found->pw_dir);
  }
  return fs::path("/tmp");
}

fs::path XdgFolder(const char* variable, const char* homeRelative) {
  if (fs::path folder = AbsoluteFromEnvironment(variable); !folder.empty()) return folder;
  return HomeFolder() / homeRelative;
}

fs::path ExecutablePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs; an absolute path or one relative to $HOME.
fs::path DocumentsFromUserDirs() {
  std::ifstream file(XdgFolder("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    // The key ends with the opening quote, so the size test stops that quote from passing as the
    // closing one on a line that holds nothing after it.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      // "$HOMEwork/x" names some other variable and is passed over; "$HOME" alone or "$HOME/..."
      // goes on.
      if (!rest.empty() && rest[0] != '/') continue;
      // relative_path() drops the leading slash: joining "/Documents" as it stands would replace
      // the home folder instead of extending it.
      return HomeFolder() / fs::path(rest).relative_path();
    }
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return {};
}

// A host-given name as one path component: it cannot climb out of the folder or into a sub-folder.
std::string SafeComponent(const UTF16String& name) {
  return UTF16ToStd8String(utility::FileUtils::ReplaceIllegalFileNameCharacters(name, u'-'));
}

fs::path ApplicationFolder(const fs::path& base) {
  return base / SafeComponent(config::GetCompanyName()) / SafeComponent(config::GetClientShortName());
}

// Must be called without the settings mutex held, because several cases go back through
// GetCommonFolderPath, which locks it.
fs::path ConventionalPath(CommonFolder folder) {
  switch (folder) {
    case CommonFolder::kGlobalPrefs:
      return XdgFolder("XDG_CONFIG_HOME", ".config");
    case CommonFolder::kPrefs:
      return ApplicationFolder(GetCommonFolderPath(CommonFolder::kGlobalPrefs));
    case CommonFolder::kResources:
      // With the executable at /opt/app/bin/tool the package folder is /opt/app/bin, so resources
      // lie under /opt/app/share, followed by the company and client names.
      return ApplicationFolder(GetCommonFolderPath(CommonFolder::kPackage).parent_path() / "share");
    case CommonFolder::kPackage:
      return GetCommonFolderPath(CommonFolder::kMainExecutable).parent_path();
    case CommonFolder::kUserDocuments: {
      if (fs::path documents = AbsoluteFromEnvironment("XDG_DOCUMENTS_DIR"); !documents.empty()) return documents;
      if (fs::path documents = DocumentsFromUserDirs(); !documents.empty()) return documents;
      return HomeFolder() / "Documents";
    }
    case CommonFolder::kMainExecutable:
      return ExecutablePath();
    case CommonFolder::kCommonFiles:
      return "/opt";
  }
  return {};
}

}  // namespace

fs::path GetCommonFolderPath(CommonFolder folder) {
  {
    // The lock ends with this block: ConventionalPath may re-enter this function, and std::mutex
    // is not recursive.
    auto& settings = Settings();
    std::lock_guard lock(settings.mutex);
    if (auto found = settings.overrides.find(folder); found != settings.overrides.end()) return found->second;
  }
  return ConventionalPath(folder).lexically_normal();
}

void SetCommonFolderOverride(CommonFolder folder, const fs::path& path) {
  auto& settings = Settings();
  std::lock_guard lock(settings.mutex);
  // An empty path removes the override, which brings the conventional path back.
  if (path.empty()) {
    settings.overrides.erase(folder);
  } else {
    // A relative path is resolved against the working directory of this moment, so a later change
    // of directory does not move the override.
    settings.overrides[folder] = fs::absolute(path).lexically_normal();
  }
}

void ClearCommonFolderOverrides() {
  auto& settings = Settings();
  std::lock_guard lock(settings.mutex);
  settings.overrides.clear();
}

Dir GlobalPrefDir() { return Dir(GetCommonFolderPath(CommonFolder::kGlobalPrefs)); }
Dir PrefDir() { return Dir(GetCommonFolderPath(CommonFolder::kPrefs)); }
Dir ResourcesDir() { return Dir(GetCommonFolderPath(CommonFolder::kResources)); }
Dir PackageDir() { return Dir(GetCommonFolderPath(CommonFolder::kPackage)); }
Dir UserDocumentsDir() { return Dir(GetCommonFolderPath(CommonFolder::kUserDocuments)); }
File MainExecutableFile() { return File(GetCommonFolderPath(CommonFolder::kMainExecutable)); }

}  // namespace zorvcore::filesupport::commondirs
