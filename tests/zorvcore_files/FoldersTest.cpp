// The common folders: XDG conventions, the client identity's names, and overrides.
#include <cstdlib>
#include <optional>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Dir.h>
#include <zorvcore/Folders.h>

#include "FilesTestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvcore::filesupport;
using commondirs::CommonFolder;

// Sets an environment variable for one scope.
class ScEnvironment {
 public:
  // Copies the former value into a string before changing anything, since setenv and unsetenv may
  // invalidate the pointer that getenv returned. An empty optional removes the variable instead of
  // setting it to an empty text.
  ScEnvironment(const char* name, const std::optional<std::string>& value) : mName(name) {
    if (const char* former = std::getenv(name)) mFormer = former;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // Restores the variable, or removes it if it was not set before. Nested scopes on one name
  // therefore unwind correctly only in reverse order, as block scoping gives.
  ~ScEnvironment() { mFormer ? ::setenv(mName, mFormer->c_str(), 1) : ::unsetenv(mName); }

 private:
  // Kept as a bare pointer and used again in the destructor, so the name must outlive the object;
  // the tests pass string literals.
  const char* mName;
  std::optional<std::string> mFormer;
};

class FoldersTest : public zorvtest::FilesTestFolder {
 protected:
  // Overrides outlive the test body that sets them, so they are dropped here, which also happens
  // when an assertion ends a test early.
  ~FoldersTest() override { commondirs::ClearCommonFolderOverrides(); }
  // Needs HOME to be set, because a path cannot be built from a null pointer.
  fs::path Home() const { return std::getenv("HOME"); }
};

TEST_F(FoldersTest, FollowsXdgConventionsAndClientIdentity) {
  zorvcore::config::ClientIdentity identity;
  identity.companyName = u"Acme";
  identity.shortName = u"Rocket";
  zorvcore::config::ScClientIdentity scoped(identity);
  // The variable must be set and absolute here: a relative value would be ignored and the
  // expectations below would not hold.
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  const fs::path executable = fs::read_symlink("/proc/self/exe");

  EXPECT_EQ(Dir::GlobalPrefDir().GetPath(), config);
  EXPECT_EQ(Dir::PrefDir().GetPath(), config / "Acme" / "Rocket");
  EXPECT_EQ(commondirs::MainExecutableFile().GetPath(), executable);
  EXPECT_EQ(Dir::PackageDir().GetPath(), executable.parent_path());
  // Resources sit beside the executable's folder: for /opt/x/bin/app this is
  // /opt/x/share/Acme/Rocket.
  EXPECT_EQ(Dir::ResourcesDir().GetPath(), executable.parent_path().parent_path() / "share" / "Acme" / "Rocket");
}

TEST_F(FoldersTest, IdentityNamesCannotLeaveThePreferencesFolder) {
  zorvcore::config::ClientIdentity identity;
  identity.companyName = u"..";
  identity.shortName = u"a/../../b";
  zorvcore::config::ScClientIdentity scoped(identity);
  const fs::path prefs = Dir::PrefDir().GetPath();
  // parent_path works on the text of the path alone, so this checks that exactly two components
  // follow the global folder. Slashes left in the short name would add more.
  EXPECT_EQ(prefs.parent_path().parent_path(), Dir::GlobalPrefDir().GetPath());
  // Each slash becomes a dash while the dots stay, which keeps the whole name a single component.
  EXPECT_EQ(prefs.filename(), "a-..-..-b");
}

TEST_F(FoldersTest, RelativeXdgVariableIsIgnored) {
  ScEnvironment config("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(Dir::GlobalPrefDir().GetPath(), Home() / ".config");
}

TEST_F(FoldersTest, DocumentsFolderFromEnvironmentUserDirsOrHome) {
  // Points the configuration folder at the test's own folder, so the user-dirs.dirs read below is
  // the one this test writes.
  ScEnvironment config("XDG_CONFIG_HOME", mFolder.string());
  {
    ScEnvironment documents("XDG_DOCUMENTS_DIR", (mFolder / "Docs").string());
    EXPECT_EQ(commondirs::UserDocumentsDir().GetPath(), mFolder / "Docs");
  }
  // Unset explicitly, because the end of the block above restored whatever value the surrounding
  // environment had.
  ScEnvironment documents("XDG_DOCUMENTS_DIR", std::nullopt);
  // No user-dirs.dirs exists yet, so the lookup falls back to the home folder.
  EXPECT_EQ(commondirs::UserDocumentsDir().GetPath(), Home() / "Documents");
  // The comment and the desktop entry must be skipped, and $HOME expanded. The changed answer also
  // shows that the file is read again after an earlier lookup.
  WriteText(mFolder / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                        "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  EXPECT_EQ(commondirs::UserDocumentsDir().GetPath(), Home() / "Papiere");
  WriteText(mFolder / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(commondirs::UserDocumentsDir().GetPath(), fs::path("/srv/docs"));
}

TEST_F(FoldersTest, EveryFolderCanBeOverriddenAndRestored) {
  const CommonFolder folders[] = {CommonFolder::kGlobalPrefs, CommonFolder::kPrefs,
                                  CommonFolder::kResources,   CommonFolder::kPackage,
                                  CommonFolder::kUserDocuments, CommonFolder::kMainExecutable};
  for (CommonFolder folder : folders) {
    // Taken before the override is set, so that the last check of the loop can compare against it.
    const fs::path conventional = commondirs::GetCommonFolderPath(folder);
    const fs::path replacement = mFolder / ("override-" + std::to_string(static_cast<int>(folder)));
    commondirs::SetCommonFolderOverride(folder, replacement);
    EXPECT_EQ(commondirs::GetCommonFolderPath(folder), replacement);
    // An empty path removes the override rather than setting an empty folder.
    commondirs::SetCommonFolderOverride(folder, {});
    EXPECT_EQ(commondirs::GetCommonFolderPath(folder), conventional);
  }
  // The loop asked only GetCommonFolderPath; these lines check that the individual accessors
  // honour the same overrides. None of the replacement paths exist on disk.
  commondirs::SetCommonFolderOverride(CommonFolder::kPackage, mFolder / "pkg");
  commondirs::SetCommonFolderOverride(CommonFolder::kResources, mFolder / "res");
  commondirs::SetCommonFolderOverride(CommonFolder::kUserDocuments, mFolder / "docs");
  commondirs::SetCommonFolderOverride(CommonFolder::kMainExecutable, mFolder / "pkg" / "app");
  EXPECT_EQ(Dir::PackageDir().GetPath(), mFolder / "pkg");
  EXPECT_EQ(Dir::ResourcesDir().GetPath(), mFolder / "res");
  EXPECT_EQ(commondirs::UserDocumentsDir().GetPath(), mFolder / "docs");
  EXPECT_EQ(commondirs::MainExecutableFile().GetPath(), mFolder / "pkg" / "app");
}

TEST_F(FoldersTest, PrefsFolderFollowsOverriddenGlobalFolder) {
  commondirs::SetCommonFolderOverride(CommonFolder::kGlobalPrefs, mFolder);
  // The company and short names are still appended, hence two steps up to reach the overridden
  // folder.
  EXPECT_EQ(Dir::PrefDir().GetParent().GetParent().GetPath(), mFolder);
}

}  // namespace
