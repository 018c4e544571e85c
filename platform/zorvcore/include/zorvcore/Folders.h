#pragma once
// The common folders of the process, after the XDG base-directory conventions:
//   GlobalPrefDir     $XDG_CONFIG_HOME (else $HOME/.config): shared by every application of every company
//   PrefDir           GlobalPrefDir/<company>/<short name>
//   ResourcesDir      <folder of the main executable>/../share/<company>/<short name>
//   PackageDir        the folder of the main executable
//   UserDocumentsDir  $XDG_DOCUMENTS_DIR, else its entry in $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents
//   MainExecutableFile  the running executable (/proc/self/exe)
//   CommonFiles       /opt: where programs shared by several applications install
// The company and short name are the client identity's (zorvcore/ClientIdentity.h). The host and tests may
// override each folder. Nothing here creates a folder. Thread-safe.

#include <filesystem>

#include <zorvcore/Strings.h>

namespace zorvcore::filesupport {

class Dir;
class File;

namespace commondirs {

enum class CommonFolder { kGlobalPrefs, kPrefs, kResources, kPackage, kUserDocuments, kMainExecutable, kCommonFiles };

// The folder (the file for kMainExecutable) as an absolute path: the override when one is set, else the
// conventional location.
std::filesystem::path GetCommonFolderPath(CommonFolder folder);
// Replaces the conventional location; an empty path removes the override.
void SetCommonFolderOverride(CommonFolder folder, const std::filesystem::path& path);
void ClearCommonFolderOverrides();

Dir GlobalPrefDir();
Dir PrefDir();
Dir ResourcesDir();
Dir PackageDir();
Dir UserDocumentsDir();
File MainExecutableFile();

}  // namespace commondirs
}  // namespace zorvcore::filesupport
