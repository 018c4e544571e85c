// The secondary asset manager on real folders: registration by case-insensitive extension, the folder path
// and its cleaning, the walk and its hash, the refusals and the time-out of the folder wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/File.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Folders.h>
#include <zorvcore/HashMixer.h>
#include <zorvcore/TimeScale.h>

#include "TestEnvironment.h"
#include "zorvappsupport/presets/SecondaryAssetManager.h"

namespace zorvtest {
namespace {

namespace fs = std::filesystem;
namespace assets = zorvappsupport::SecondaryAssetManager;
using zorvcore::AsUTF8View;
using zorvcore::UTF8String;

// The walks hash on pool threads, and libcrypto keeps state per thread that it frees when the thread ends. The
// pools must therefore end before libcrypto's own clean-up at exit, as a host's shut-down does; otherwise
// that state is reported as leaked.
class ShutdownExecutorsAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { zorvcore::threads::ShutdownExecutors(); }
};
// Registered while the file's globals are set up, since the environment must be known before the
// tests start. The test framework owns the object and deletes it, so nothing here may.
[[maybe_unused]] const auto* const sShutdown = ::testing::AddGlobalTestEnvironment(new ShutdownExecutorsAtEnd);

UTF8String U8(const std::string& text) { return UTF8String(AsUTF8View(text)); }
std::string Std(const UTF8String& text) { return zorvcore::UTF8ToStd8String(text); }

// Makes missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of the statement, so the content is written out before the caller lists the
// folder or sets the file's time.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Works out the expected hash apart from the manager: the seed first, then the modification time
// of each file as raw tick bytes, in the order given. Names and contents do not enter. The times
// are read from disk at the call, so the files must still exist and already have their final
// times.
zorvcore::Guid HashOf(const std::vector<fs::path>& files) {
  zorvcore::utility::HashValueMixerState state;
  const char seed[] = "Secondary Asset Manager: asset hash";
  // strlen leaves out the terminating null; feeding that byte too would change every hash.
  zorvcore::utility::UpdateHashState(state, seed, std::strlen(seed));
  for (const fs::path& file : files) {
    const std::int64_t ticks = zorvcore::utility::TimePointToTicks(zorvcore::filesupport::File(file).Modified());
    zorvcore::utility::UpdateHashState(state, &ticks, sizeof ticks);
  }
  zorvcore::Guid hash;
  zorvcore::utility::GetHashResult(state, hash);
  return hash;
}

// Waits for the listing to finish, so the tests can compare results straight after changing files.
assets::Assets Collect(const std::string& extension) { return assets::GetAssets(AsUTF8View(extension)).Get(); }

std::vector<fs::path> Paths(const assets::Assets& found) {
  std::vector<fs::path> paths;
  for (const UTF8String& path : found.mAssetPaths) paths.emplace_back(Std(path));
  return paths;
}

// Each test has its own documents folder and its own extensions, since registrations last for the process.
class SecondaryAssetManagerTest : public ::testing::Test {
 protected:
  // The first test gets "documents-1" and ".t1", the next "documents-2" and ".t2". The letter in
  // the extension is what lets Upper() differ from it. The override must be in place before a test
  // registers a type, because the asset folder is made below the documents folder.
  SecondaryAssetManagerTest() {
    static std::atomic<int> sCount{0};
    const int number = ++sCount;
    mDocuments = TestEnvironment::Root() / ("documents-" + std::to_string(number));
    fs::create_directories(mDocuments);
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kUserDocuments, mDocuments);
    mExtension = ".t" + std::to_string(number);
  }
  ~SecondaryAssetManagerTest() override {
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kUserDocuments, {});
  }

  // A listing of no files: nothing but the seed in the hash.
  static void ExpectSeedOnly(const std::string& extension) {
    const assets::Assets found = Collect(extension);
    EXPECT_TRUE(found.mAssetPaths.empty());
    EXPECT_EQ(found.mAssetHash, HashOf({}));
  }

  // The first component is the company name of the client identity, so a test that changes the
  // identity has to build its own path.
  fs::path AssetFolder(const std::string& name) const { return mDocuments / "Morvex" / "Common" / "Assets" / name; }
  std::string Upper() const {
    std::string upper = mExtension;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    return upper;
  }

  fs::path mDocuments;
  std::string mExtension;
  // Set up before the constructor's body and destroyed after the destructor's, so it covers the
  // whole test and Count() starts at 0 in each.
  zorvcore::debug::ScAssertCapture mAsserts;
};

TEST_F(SecondaryAssetManagerTest, RegisteredTypeHasItsFolderInTheDocuments) {
  assets::RegisterType(AsUTF8View(mExtension), AsUTF8View("My Assets"));
  // Registered in lower case and asked for in upper case: both spellings must lead to the same
  // entry.
  const UTF8String directory = assets::GetDirectory(AsUTF8View(Upper()));
  // The manager's path ends with a slash, which the path built here lacks.
  EXPECT_EQ(Std(directory), AssetFolder("My Assets").string() + "/");
  EXPECT_TRUE(fs::is_directory(AssetFolder("My Assets")));
  const fs::path file = AssetFolder("My Assets") / ("Test" + mExtension);
  WriteText(file, "Test");
  const assets::Assets first = Collect(Upper());
  EXPECT_EQ(first.mAssetPaths, std::vector<UTF8String>{U8(file.string())});
  fs::remove(file);
  const assets::Assets second = Collect(mExtension);
  EXPECT_TRUE(second.mAssetPaths.empty());
  // The removed file's time was part of the first hash; what is left is the seed alone.
  EXPECT_NE(second.mAssetHash, first.mAssetHash);
  EXPECT_EQ(second.mAssetHash, HashOf({}));
  EXPECT_EQ(mAsserts.Count(), 0u);
}

// Builds up one folder step by step; each listing is compared with an earlier one, so the order of
// the steps matters.
TEST_F(SecondaryAssetManagerTest, HashFollowsModificationTimesInWalkOrder) {
  assets::RegisterType(AsUTF8View(mExtension), AsUTF8View("hashed"));
  const fs::path folder = AssetFolder("hashed");
  // Asking for the directory waits for the folder task, so the files below are written once the
  // folder is ready.
  ASSERT_FALSE(assets::GetDirectory(AsUTF8View(mExtension)).empty());
  // "b" is written before "a", so the listing cannot match by following the order of creation.
  WriteText(folder / ("b" + mExtension), "b");
  WriteText(folder / ("a" + Upper()), "a");
  WriteText(folder / "sub" / "deeper" / ("c" + mExtension), "c");
  WriteText(folder / "other.txt", "not an asset");
  // Only the last extension counts: a name ending in ".t2.bak" is no match for ".t2".
  WriteText(folder / ("noext" + mExtension + ".bak"), "not an asset");
  // Fixed times, 1000 ticks for "a" and 2000 for "b", make the two files differ for certain; with
  // equal times a swapped order would go unnoticed in the hash. "c" keeps the time it was written.
  for (const auto& name : {"a", "b"}) {
    zorvcore::filesupport::File(folder / (name + (name[0] == 'a' ? Upper() : mExtension)))
        .SetModified(zorvcore::utility::TicksToTimePoint(name[0] == 'a' ? 1000 : 2000));
  }

  const assets::Assets first = Collect(mExtension);
  const std::vector<fs::path> expected = {folder / ("a" + Upper()), folder / ("b" + mExtension),
                                          folder / "sub" / "deeper" / ("c" + mExtension)};
  EXPECT_EQ(Paths(first), expected);
  EXPECT_EQ(first.mAssetHash, HashOf(expected));
  EXPECT_EQ(Collect(mExtension).mAssetHash, first.mAssetHash);

  // Other extensions change nothing.
  WriteText(folder / "more.txt", "x");
  EXPECT_EQ(Collect(mExtension).mAssetHash, first.mAssetHash);

  // Renaming keeps the hash: only times and their order count.
  fs::rename(folder / ("b" + mExtension), folder / ("d" + mExtension));
  // "d" still stands between "a" and "sub", so the times go into the hash in the same order as
  // before: 1000, 2000, then that of "c".
  const assets::Assets renamed = Collect(mExtension);
  EXPECT_EQ(renamed.mAssetHash, first.mAssetHash);
  EXPECT_NE(Paths(renamed), expected);

  zorvcore::filesupport::File(folder / ("d" + mExtension)).SetModified(zorvcore::utility::TicksToTimePoint(3000));
  const assets::Assets touched = Collect(mExtension);
  EXPECT_NE(touched.mAssetHash, first.mAssetHash);

  WriteText(folder / ("e" + mExtension), "e");
  const assets::Assets added = Collect(mExtension);
  EXPECT_NE(added.mAssetHash, touched.mAssetHash);
  // a, d, e and sub/deeper/c.
  EXPECT_EQ(added.mAssetPaths.size(), 4u);

  fs::remove(folder / ("e" + mExtension));
  const assets::Assets removed = Collect(mExtension);
  // Back to the earlier value: the hash depends only on the files found now, not on earlier
  // listings or on the folder's own time.
  EXPECT_EQ(removed.mAssetHash, touched.mAssetHash);
  EXPECT_NE(removed.mAssetHash, added.mAssetHash);
  EXPECT_EQ(mAsserts.Count(), 0u);
}

// Following "to-outside" would list a file from outside the asset folder, and following "loop",
// which points at its own parent, would find the same file again at each level. The one expected
// path rules out both.
TEST_F(SecondaryAssetManagerTest, WalkFollowsNoLinkToAFolder) {
  assets::RegisterType(AsUTF8View(mExtension), AsUTF8View("linked"));
  const fs::path folder = AssetFolder("linked");
  ASSERT_FALSE(assets::GetDirectory(AsUTF8View(mExtension)).empty());
  const fs::path outside = mDocuments / "outside";
  WriteText(outside / ("secret" + mExtension), "outside");
  WriteText(folder / ("own" + mExtension), "own");
  fs::create_directory_symlink(outside, folder / "to-outside");
  fs::create_directory_symlink(folder, folder / "loop");
  const assets::Assets found = Collect(mExtension);
  EXPECT_EQ(Paths(found), std::vector<fs::path>{folder / ("own" + mExtension)});
}

TEST_F(SecondaryAssetManagerTest, RegisteringAgainKeepsTheFirstName) {
  assets::RegisterType(AsUTF8View(mExtension), AsUTF8View("first"));
  // The same name under the other spelling of the extension is a harmless repeat and raises no
  // assert.
  assets::RegisterType(AsUTF8View(Upper()), AsUTF8View("first"));
  EXPECT_EQ(mAsserts.Count(), 0u);
  assets::RegisterType(AsUTF8View(Upper()), AsUTF8View("second"));
  ASSERT_EQ(mAsserts.Count(), 1u);
  const auto report = *mAsserts.Last();
  // This is the text of the asserted expression in the manager, so renaming a variable there
  // breaks this check.
  EXPECT_EQ(report.condition, "iter->second.mName == inName");
  EXPECT_EQ(report.message, U8("This asset type was already registered with a different name."));
  EXPECT_NE(report.details.find("extension: " + Upper()), std::string::npos);
  EXPECT_NE(report.details.find("inName: second"), std::string::npos);
  EXPECT_FALSE(report.callstack.empty());
  EXPECT_EQ(Std(assets::GetDirectory(AsUTF8View(mExtension))), AssetFolder("first").string() + "/");
  // The refused name leaves no trace on disk either.
  EXPECT_FALSE(fs::exists(AssetFolder("second")));
}

TEST_F(SecondaryAssetManagerTest, UnregisteredTypeIsReportedAndHasOnlyTheSeedHash) {
  EXPECT_TRUE(assets::GetDirectory(AsUTF8View(mExtension)).empty());
  ASSERT_EQ(mAsserts.Count(), 1u);
  EXPECT_EQ(mAsserts.Last()->message, U8("You are asking for an asset type which was not registered successfully."));
  // The extension was passed in lower case but is reported in upper case, the form the manager
  // works with.
  EXPECT_NE(mAsserts.Last()->details.find("inExtension: " + Upper()), std::string::npos);
  ExpectSeedOnly(mExtension);
  // The listing raises an assert of its own, on top of the one from GetDirectory.
  EXPECT_EQ(mAsserts.Count(), 2u);
}

// Such a type counts as registered, so unlike an unknown one it raises no assert; it just has no
// folder and lists nothing.
TEST_F(SecondaryAssetManagerTest, NamesThatCleanToNothingActAsEmptyNames) {
  int index = 0;
  for (const char* name : {"", ".", "..", " .. "}) {
    SCOPED_TRACE(name);
    // Each name gets its own extension, such as ".t6n0" and ".t6n1", because a second name for the
    // same one would raise the assert for a differing name.
    const std::string extension = mExtension + "n" + std::to_string(index++);
    assets::RegisterType(AsUTF8View(extension), AsUTF8View(name));
    EXPECT_TRUE(assets::GetDirectory(AsUTF8View(extension)).empty());
    ExpectSeedOnly(extension);
  }
  EXPECT_EQ(mAsserts.Count(), 0u);
  // Not even the company folder is made when the type's name comes out empty.
  EXPECT_FALSE(fs::exists(mDocuments / "Morvex"));
}

// Slashes become dashes, so "../../../x/y" turns into the single folder name "..-..-..-x-y". The
// dots may stay, since they are no longer a component of their own.
TEST_F(SecondaryAssetManagerTest, HostileTypeAndCompanyNamesStayOneComponent) {
  zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
  identity.companyName = u"../../Evil/Co";
  // Must be in force before the type is registered, as the company name is part of the folder
  // path.
  zorvcore::config::ScClientIdentity scoped(identity);
  assets::RegisterType(AsUTF8View(mExtension), AsUTF8View("../../../x/y"));
  const fs::path expected = mDocuments / "..-..-Evil-Co" / "Common" / "Assets" / "..-..-..-x-y";
  EXPECT_EQ(Std(assets::GetDirectory(AsUTF8View(mExtension))), expected.string() + "/");
  EXPECT_TRUE(fs::is_directory(expected));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mDocuments)) ++entries;
  // Everything made in the documents folder hangs below one entry, the cleaned company name.
  EXPECT_EQ(entries, 1u);

  // A company name that cleans to nothing leaves the type without a folder, even though the type's
  // own name is fine.
  identity.companyName = u"..";
  zorvcore::config::ScClientIdentity empty(identity);
  const std::string other = mExtension + "c";
  assets::RegisterType(AsUTF8View(other), AsUTF8View("fine"));
  EXPECT_TRUE(assets::GetDirectory(AsUTF8View(other)).empty());
  EXPECT_EQ(mAsserts.Count(), 0u);
}

TEST_F(SecondaryAssetManagerTest, FolderNotReadyInTimeGivesNothing) {
  zorvcore::threads::ScopedTimeScale fast(0.01);  // the 5 s wait becomes 50 ms
  // Set before registering, which starts the folder task, and reset right after so that later
  // registrations are not slowed down.
  assets::SetDirectoryTaskDelayForTesting(60000);  // 600 ms, scaled
  assets::RegisterType(AsUTF8View(mExtension), AsUTF8View("slow"));
  assets::SetDirectoryTaskDelayForTesting(0);
  EXPECT_TRUE(assets::GetDirectory(AsUTF8View(mExtension)).empty());
  ASSERT_EQ(mAsserts.Count(), 1u);
  EXPECT_EQ(mAsserts.Last()->message, U8("Timeout expired when fetching directory"));
  EXPECT_NE(mAsserts.Last()->details.find("extension: " + Upper()), std::string::npos);
  // A second wait of about 50 ms, still well inside the 600 ms delay.
  ExpectSeedOnly(mExtension);

  // Once the folder task has run, the folder is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each early try can time out again and add an assert, so the number of asserts is not checked
  // after this loop. The 20 s deadline is real time, not scaled.
  UTF8String directory;
  while (directory.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    directory = assets::GetDirectory(AsUTF8View(mExtension));
  }
  EXPECT_EQ(Std(directory), AssetFolder("slow").string() + "/");
}

TEST_F(SecondaryAssetManagerTest, ConcurrentRegistrationsAndListings) {
  // Writing the file first also makes the folder, so the registrations meet one that already
  // exists.
  WriteText(AssetFolder("shared") / ("one" + mExtension), "1");
  std::vector<std::thread> threads;
  std::atomic<int> listedOne{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads use the lower-case and even ones the upper-case spelling, all with the same
      // name, so no order of arrival may raise an assert.
      assets::RegisterType(AsUTF8View(i % 2 ? mExtension : Upper()), AsUTF8View("shared"));
      // Each thread lists right after its own registration and must find the file, whichever
      // thread came first.
      if (Collect(mExtension).mAssetPaths.size() == 1) ++listedOne;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(listedOne.load(), 8);
  EXPECT_EQ(mAsserts.Count(), 0u);
}

}  // namespace
}  // namespace zorvtest
