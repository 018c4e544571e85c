// The broker lookup with its environment variables, the common files folder, files in temporary folders and
// the machine hive of the test's own registry.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <zorvcore/Folders.h>
#include <zorvcore/RegistryKey.h>

#include "TestEnvironment.h"
#include "zorvappsupport/desktop/IPCBrokerLocator.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvappsupport::desktop;
using zorvcore::filesupport::commondirs::CommonFolder;

constexpr const char* kKey = "SOFTWARE\\Morvex\\Tessor\\5.0";
constexpr const char* kRelative = "Morvex/Morvex Desktop Common/Hubnest/MorvexIPCBroker.exe";

// The parent folders come first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the file is complete when Touch returns.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "broker";
}

// Gives each test a folder named after it, no variables, a common files folder without a broker,
// and no registered path. TearDown leaves the folder on disk; SetUp clears it when the same test
// runs again.
class IPCBrokerLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = zorvtest::TestEnvironment::Root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "common");
    unsetenv("CommonProgramFiles(x86)");
    unsetenv("CommonProgramFiles");
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(CommonFolder::kCommonFiles, mRoot / "common");
    RemoveKey();
  }
  void TearDown() override {
    unsetenv("CommonProgramFiles(x86)");
    unsetenv("CommonProgramFiles");
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(CommonFolder::kCommonFiles, {});
    RemoveKey();
  }
  // A subkey is deleted through its parent, hence the opening of SOFTWARE. The result of the
  // deletion is ignored, because there may be no key yet.
  static void RemoveKey() {
    zorvcore::RegistryKey software;
    if (zorvcore::ResultSucceeded(software.Open(zorvcore::RegistryRootKey::kMachine, zorvcore::AsUTF8View("SOFTWARE")))) {
      software.DeleteSubKey(zorvcore::AsUTF8View("Morvex"));
    }
  }
  // A failed ASSERT here leaves Register and not the calling test, though the failure is still
  // recorded.
  static void Register(const std::string& path) {
    zorvcore::RegistryKey key;
    ASSERT_TRUE(zorvcore::ResultSucceeded(key.Create(zorvcore::RegistryRootKey::kMachine, zorvcore::AsUTF8View(kKey))));
    ASSERT_TRUE(zorvcore::ResultSucceeded(
        key.SetStringValue(zorvcore::AsUTF8View("MorvexIPCBroker"), zorvcore::AsUTF8View(path))));
  }

  fs::path mRoot;
};

// No broker file is made, so the path is built without looking for one. The argument true selects
// CommonProgramFiles(x86) and false CommonProgramFiles, which shows once the two differ.
TEST_F(IPCBrokerLocatorTest, DefaultPathFromTheVariablesOrTheCommonFilesFolder) {
  EXPECT_EQ(GetDefaultIPCBrokerPath(true), zorvcore::Std8ToUTF16String((mRoot / "common").string() + "/" + kRelative));
  EXPECT_EQ(GetDefaultIPCBrokerPath(false), GetDefaultIPCBrokerPath(true));
  setenv("CommonProgramFiles(x86)", "/x86", 1);
  setenv("CommonProgramFiles", "", 1);  // set but empty: taken unchanged
  EXPECT_EQ(GetDefaultIPCBrokerPath(true), zorvcore::Std8ToUTF16String(std::string("/x86/") + kRelative));
  EXPECT_EQ(GetDefaultIPCBrokerPath(false), zorvcore::Std8ToUTF16String(std::string("/") + kRelative));
}

// The comparison is case-sensitive, runs to the end of the path and needs a separator in front, so
// a bare file name is refused.
TEST(IPCBrokerPath, AcceptsOnlyTheExactFileNameAfterASeparator) {
  const struct {
    std::u16string_view path;
    bool accepted;
  } cases[] = {
      {u"C:\\Program Files\\MorvexIPCBroker.exe", true},
      {u"/opt/hub/MorvexIPCBroker.exe", true},
      {u"C:\\dir\\sub/MorvexIPCBroker.exe", true},  // fails after "\", passes after "/"
      {u"/opt/hub/morvexipcbroker.exe", false},
      {u"/opt/hub/MorvexIPCBroker.exe.bak", false},
      {u"/opt/hub/MorvexIPCBroker.ex", false},
      {u"MorvexIPCBroker.exe", false},
      {u"", false},
      {u"/", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(IsIPCBrokerPath(row.path), row.accepted) << zorvcore::UTF16ToStd8String(zorvcore::UTF16String(row.path));
  }
}

// Where the broker is (or is not), and the code the lookup gives.
TEST_F(IPCBrokerLocatorTest, LooksAtTheDefaultPlacesThenTheRegisteredPath) {
  struct Case {
    const char* name;
    std::optional<std::string> variable32;  // relative to the case's folder
    std::optional<std::string> variable;
    std::optional<std::string> brokerAt;    // file made, relative to the case's folder
    std::optional<std::string> registered;  // relative to the case's folder unless it starts with "="
    std::int32_t expected;
  };
  const std::string relative = kRelative;
  // In the backslash row the file system sees one file name that contains a backslash, while the
  // path check takes it as a separator. The upper-case row does make its file, so it is the name
  // that is refused.
  const Case cases[] = {
      {"unset variable, common files folder", std::nullopt, std::nullopt, "common/" + relative, std::nullopt, 0},
      {"32-bit variable", "x86", "x64", "x86/" + relative, std::nullopt, 0},
      {"64-bit variable", "x86", "x64", "x64/" + relative, std::nullopt, 0},
      {"nothing anywhere, no key", "x86", "x64", std::nullopt, std::nullopt, 6},
      {"registered with forward slashes", "x86", "x64", "reg/MorvexIPCBroker.exe", "reg/MorvexIPCBroker.exe", 0},
      {"registered with a backslash", "x86", "x64", "reg\\MorvexIPCBroker.exe", "reg\\MorvexIPCBroker.exe", 0},
      {"registered, upper-case file name", "x86", "x64", "reg/MORVEXIPCBROKER.EXE", "reg/MORVEXIPCBROKER.EXE", 6},
      {"registered but missing", "x86", "x64", std::nullopt, "reg/MorvexIPCBroker.exe", 6},
      {"registered bare name", "x86", "x64", "MorvexIPCBroker.exe", "=MorvexIPCBroker.exe", 6},
      {"registered, empty", "x86", "x64", std::nullopt, "=", 6},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The distance from the start of the array is the row's index: the fourth row works in folder
    // "3" and cannot find a broker made for another row.
    const fs::path folder = mRoot / std::to_string(&row - cases);
    fs::create_directories(folder);
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(CommonFolder::kCommonFiles, folder / "common");
    if (row.variable32) setenv("CommonProgramFiles(x86)", (folder / *row.variable32).c_str(), 1);
    else unsetenv("CommonProgramFiles(x86)");
    if (row.variable) setenv("CommonProgramFiles", (folder / *row.variable).c_str(), 1);
    else unsetenv("CommonProgramFiles");
    if (row.brokerAt) Touch(folder / *row.brokerAt);
    RemoveKey();
    if (row.registered) {
      // A leading "=" registers the rest unchanged: "=" alone gives an empty value.
      Register(row.registered->starts_with("=") ? row.registered->substr(1) : (folder / *row.registered).string());
    }
    EXPECT_EQ(LocateIPCBroker(), row.expected);
  }
}

// The registered path and its terminating zero must fit in 260 UTF-16 units (not bytes).
TEST_F(IPCBrokerLocatorTest, ARegisteredPathOf260UnitsDoesNotFit) {
  for (const std::size_t units : {259u, 260u}) {
    SCOPED_TRACE(units);
    const std::string prefix = mRoot.string() + "/" + std::to_string(units) + "/";
    const std::string file = "MorvexIPCBroker.exe";
    // Each "é" is one UTF-16 unit and two UTF-8 bytes.
    const std::size_t fill = units - zorvcore::Std8ToUTF16String(prefix + "/" + file).size();
    // With a prefix of 60 units and 20 for "/" and the file name, 259 units leave a fill of 179:
    // 178 "é" and one "/". That path has 437 bytes and is still found. The "/" after every 99
    // letters keeps a folder name at 198 bytes, below the usual limit of 255.
    std::string middle;
    for (std::size_t i = 0; i < fill; ++i) middle += i % 100 == 99 ? "/" : "\xC3\xA9";
    // A fill that is a multiple of 100 would end in "/" and put two separators before the file
    // name. The "a" keeps the unit count. The root must be short enough to leave a fill of at
    // least 1.
    if (middle.back() == '/') middle.back() = 'a';
    const std::string path = prefix + middle + "/" + file;
    ASSERT_EQ(zorvcore::Std8ToUTF16String(path).size(), units);
    Touch(path);
    Register(path);
    EXPECT_EQ(LocateIPCBroker(), units == 259u ? 0 : 6);
  }
}

// The key and the value name are right, but the value holds a number, and the code is the same 6
// as for no key.
TEST_F(IPCBrokerLocatorTest, AValueOfAnotherTypeIsNotFound) {
  zorvcore::RegistryKey key;
  ASSERT_TRUE(zorvcore::ResultSucceeded(key.Create(zorvcore::RegistryRootKey::kMachine, zorvcore::AsUTF8View(kKey))));
  ASSERT_TRUE(zorvcore::ResultSucceeded(key.SetUInt32Value(zorvcore::AsUTF8View("MorvexIPCBroker"), 7)));
  EXPECT_EQ(LocateIPCBroker(), 6);
}

}  // namespace
