// RegistryKey: keys and paths, case-insensitive names, typed values, enumeration and recursive deletion.
#include <fstream>
#include <vector>

#include <zorvcore/ClientIdentity.h>

#include "RegistryTestHives.h"

namespace {

using namespace zorvcore;
using RegistryKeyTest = zorvtest::RegistryTestHives;

// Checks RegistryKey on the hives that the RegistryTestHives fixture provides: opening and
// creating keys by path, typed values, enumeration, deletion and the result codes of failures.
// Tests make keys with CreateKey and often read back through a second handle or ReadUInt32, which
// gives UINT32_MAX for a missing value. SubKeyNames collects the full paths of a key's direct
// subkeys, returning true from its visitor to go on to the next. A handle whose key has been
// deleted reports not found, while one that was never opened reports not open.
std::vector<std::string> SubKeyNames(const RegistryKey& key) {
  std::vector<std::string> names;
  EXPECT_EQ(key.EnumerateSubKeys([&](RegistryKey& sub) {
    names.push_back(UTF8ToStd8String(sub.GetParentKeyPath()));
    return true;
  }),
            kResultSuccess);
  return names;
}

TEST_F(RegistryKeyTest, OpenNeedsAnExistingKeyCreateMakesParents) {
  RegistryKey key;
  EXPECT_EQ(key.Open(RegistryRootKey::kUser, U8("Software\\Morvex")), kResultRegistryNotFound);
  EXPECT_FALSE(key.IsOpen());
  // One call makes all four levels, which the Open of Software\Morvex below relies on.
  EXPECT_EQ(key.Create(RegistryRootKey::kUser, U8("Software\\Morvex\\MyApp\\3.1\\")), kResultSuccess);
  // GetParentKeyPath gives the path of the open key itself, here without the trailing backslash.
  EXPECT_EQ(key.GetParentKeyPath(), U8("Software\\Morvex\\MyApp\\3.1"));
  EXPECT_EQ(key.Open(RegistryRootKey::kUser, U8("Software\\Morvex")), kResultSuccess);
  // Leading, doubled and trailing backslashes are ignored, and the path read back is the tidy one.
  EXPECT_EQ(key.Open(RegistryRootKey::kUser, U8("\\Software\\\\Morvex\\MyApp\\")), kResultSuccess);
  EXPECT_EQ(key.GetParentKeyPath(), U8("Software\\Morvex\\MyApp"));
  EXPECT_EQ(key.Open(RegistryRootKey::kUser, U8("")), kResultSuccess);  // the root
  EXPECT_EQ(key.GetParentKeyPath(), U8(""));
  // A root outside the enumeration is refused with a code, even though the path is a good one.
  EXPECT_EQ(key.Open(static_cast<RegistryRootKey>(7), U8("Software")), kResultRegistryInvalidName);
}

TEST_F(RegistryKeyTest, NamesIgnoreCaseAndKeepTheirFirstCase) {
  CreateKey("Software\\Morvex\\Ärger").SetUInt32Value(U8("AppState"), 3);
  RegistryKey key;
  // Folding goes beyond ASCII: Ä and ä count as the same letter.
  ASSERT_EQ(key.Open(RegistryRootKey::kUser, U8("SOFTWARE\\morvex\\äRGER")), kResultSuccess);
  std::uint32_t state = 0;
  EXPECT_EQ(key.GetUInt32Value(U8("appstate"), state), kResultSuccess);
  EXPECT_EQ(state, 3u);
  // Writing under another case changes the existing value instead of adding a second one. The
  // enumeration below finds a single value, still spelled as it was first written.
  EXPECT_EQ(key.SetUInt32Value(U8("APPSTATE"), 4), kResultSuccess);

  std::vector<std::string> values;
  key.EnumerateValues([&](const RegistryValueInfo& value) {
    values.push_back(UTF8ToStd8String(value.mName));
    return true;
  });
  EXPECT_EQ(values, std::vector<std::string>{"AppState"});
  EXPECT_EQ(ReadUInt32("software\\MORVEX\\ärger", "AppState"), 4u);
  // CreateKey opens the key if it exists. The resulting path mixes two spellings: software\morvex
  // as this call gave it, and Ärger as it was first created.
  EXPECT_EQ(SubKeyNames(CreateKey("software\\morvex")), std::vector<std::string>{"software\\morvex\\Ärger"});
}

TEST_F(RegistryKeyTest, TypedValuesReadBackAndKeepTheirType) {
  const RegistryKey key = CreateKey("Types");
  // The length 24 takes in the zero byte inside the literal and the one that ends it. All 1048
  // bytes must survive, though C string handling would stop at the first zero.
  const std::string text = std::string("Symbol ()*&^%$#@!~`\"\0:'", 24) + std::string(1024, '7');
  ASSERT_EQ(key.SetUInt32Value(U8("u32"), UINT32_MAX), kResultSuccess);
  ASSERT_EQ(key.SetUInt64Value(U8("u64"), UINT64_MAX), kResultSuccess);
  ASSERT_EQ(key.SetStringValue(U8("text"), U8(text)), kResultSuccess);
  ASSERT_EQ(key.SetStringValue(U8("empty"), U8("")), kResultSuccess);
  ASSERT_EQ(key.SetBooleanValue(U8("flag"), true), kResultSuccess);

  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  UTF8String string;
  bool flag = false;
  // Result code and value are checked apart, because UINT32_MAX is a real value here and cannot
  // also stand for a missing one.
  EXPECT_EQ(key.GetUInt32Value(U8("u32"), u32), kResultSuccess);
  EXPECT_EQ(u32, UINT32_MAX);
  EXPECT_EQ(key.GetUInt64Value(U8("u64"), u64), kResultSuccess);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(key.GetStringValue(U8("text"), string), kResultSuccess);
  EXPECT_EQ(string, U8(text));
  // string still holds the long text from the read before, so reading an empty value must clear
  // it.
  EXPECT_EQ(key.GetStringValue(U8("empty"), string), kResultSuccess);
  EXPECT_EQ(string, U8(""));
  EXPECT_EQ(key.GetBooleanValue(U8("flag"), flag), kResultSuccess);
  EXPECT_TRUE(flag);

  // Another type, or no value at all, leaves the output alone.
  u64 = 42;
  // A stored 32-bit value is not widened to 64 bits: the type asked for must be the type stored.
  EXPECT_EQ(key.GetUInt64Value(U8("u32"), u64), kResultRegistryWrongType);
  EXPECT_EQ(key.GetUInt64Value(U8("absent"), u64), kResultRegistryNotFound);
  EXPECT_EQ(u64, 42u);
  RegistryValueType type{};
  EXPECT_EQ(key.GetValueType(U8("FLAG"), type), kResultSuccess);
  EXPECT_EQ(type, RegistryValueType::kBoolean);
  // Writing replaces the value whatever its type was.
  EXPECT_EQ(key.SetStringValue(U8("u32"), U8("now text")), kResultSuccess);
  EXPECT_EQ(key.GetUInt32Value(U8("u32"), u32), kResultRegistryWrongType);
}

TEST_F(RegistryKeyTest, DeleteValueRemovesOnlyThatValue) {
  const RegistryKey key = CreateKey("Session");
  key.SetUInt32Value(U8("ShutdownStarted"), 0);
  key.SetUInt32Value(U8("AppState"), 5);
  EXPECT_EQ(key.DeleteValue(U8("shutdownstarted")), kResultSuccess);
  // Failing under the original spelling proves that the lower-case call above removed this very
  // value.
  EXPECT_EQ(key.DeleteValue(U8("ShutdownStarted")), kResultRegistryNotFound);
  EXPECT_EQ(ReadUInt32("Session", "ShutdownStarted"), UINT32_MAX);
  EXPECT_EQ(ReadUInt32("Session", "AppState"), 5u);
}

TEST_F(RegistryKeyTest, EnumeratesSubKeysInOrderAndVisitorMayUseTheRegistry) {
  // Created out of order, so the sorted result below cannot come from the order of creation.
  for (const char* id : {"c-session", "A-session", "b-session"}) {
    CreateKey(std::string("App\\AppStates\\") + id).SetStringValue(U8("AppStateMaruvoSessionID"), U8(id));
  }
  // A grandchild that must not be visited. It has no ID value, so the read in the visitor would
  // fail on it too.
  CreateKey("App\\AppStates\\b-session\\deeper");
  const RegistryKey root = CreateKey("App\\AppStates");
  std::vector<std::string> ids;
  EXPECT_EQ(root.EnumerateSubKeys([&](RegistryKey& sub) {
    UTF8String id;
    // Reads from the hive while the enumeration is still running, which a visitor is allowed to
    // do.
    EXPECT_EQ(sub.GetStringValue(U8("AppStateMaruvoSessionID"), id), kResultSuccess);
    ids.push_back(UTF8ToStd8String(id));
    return true;
  }),
            kResultSuccess);
  EXPECT_EQ(ids, (std::vector<std::string>{"A-session", "b-session", "c-session"}));
  EXPECT_EQ(SubKeyNames(root).front(), "App\\AppStates\\A-session");

  int visited = 0;
  // Returning false stops the enumeration. The first call gives 1 < 2 and goes on, the second
  // gives 2 < 2 and ends it, so the third key is not visited.
  root.EnumerateSubKeys([&](RegistryKey&) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

TEST_F(RegistryKeyTest, DeleteSubKeyRemovesTheWholeTreeAndNothingBeside) {
  CreateKey("App\\FeatureCache_X\\f1").SetStringValue(U8("Payload"), U8("p"));
  // Puts a value two levels below f1, so the deletion has to reach further than direct subkeys.
  CreateKey("App\\FeatureCache_X\\f1\\deep\\er").SetUInt32Value(U8("v"), 1);
  CreateKey("App\\FeatureCache_X").SetUInt64Value(U8("Expiry"), 9);
  // Siblings whose folded names sort right next to the deleted key's descendants.
  for (const char* sibling : {"FeatureCache_X[", "FeatureCache_X]", "FeatureCache_XX", "FeatureCache_X y"}) {
    // The backslash that separates names is 0x5C, right between [ (0x5B) and ] (0x5D). A deletion
    // by name range that was one step too wide would take one of these siblings along.
    CreateKey(std::string("App\\") + sibling).SetUInt32Value(U8("v"), 2);
  }
  const RegistryKey app = CreateKey("App");
  EXPECT_EQ(app.DeleteSubKey(U8("featurecache_x")), kResultSuccess);
  EXPECT_EQ(app.DeleteSubKey(U8("FeatureCache_X")), kResultRegistryNotFound);
  // An empty name would mean App itself, and a lone backslash comes down to the same. Both are
  // refused, so the key cannot delete itself this way.
  EXPECT_EQ(app.DeleteSubKey(U8("")), kResultRegistryInvalidName);
  EXPECT_EQ(app.DeleteSubKey(U8("\\")), kResultRegistryInvalidName);
  // Sorted by folded name: the space (0x20) comes first, then the brackets, then the folded x
  // (0x78). An unfolded X (0x58) would have come before the brackets.
  EXPECT_EQ(SubKeyNames(app), (std::vector<std::string>{"App\\FeatureCache_X y", "App\\FeatureCache_X[",
                                                        "App\\FeatureCache_X]", "App\\FeatureCache_XX"}));
  // A new key of the same name starts empty.
  const RegistryKey again = CreateKey("App\\FeatureCache_X");
  std::uint64_t expiry = 0;
  EXPECT_EQ(again.GetUInt64Value(U8("Expiry"), expiry), kResultRegistryNotFound);
  EXPECT_TRUE(SubKeyNames(again).empty());
  // Bringing the parent back must not bring its old descendants back with it.
  EXPECT_EQ(ReadUInt32("App\\FeatureCache_X\\f1\\deep\\er", "v"), UINT32_MAX);
}

TEST_F(RegistryKeyTest, HandlesOfDeletedOrClosedKeysFail) {
  const RegistryKey doomed = CreateKey("Doomed");
  // Deletes through another handle, so doomed learns of it only when it is next used.
  CreateKey("").DeleteSubKey(U8("Doomed"));
  std::uint32_t value = 0;
  EXPECT_EQ(doomed.SetUInt32Value(U8("v"), 1), kResultRegistryNotFound);
  EXPECT_EQ(doomed.GetUInt32Value(U8("v"), value), kResultRegistryNotFound);
  // Enumerating a deleted key is an error, not an empty list.
  EXPECT_EQ(doomed.EnumerateSubKeys([](RegistryKey&) { return true; }), kResultRegistryNotFound);

  // Never opened, so it reports a code of its own, different from that of a deleted key.
  RegistryKey closed;
  EXPECT_EQ(closed.SetUInt32Value(U8("v"), 1), kResultRegistryNotOpen);
  EXPECT_EQ(closed.GetUInt32Value(U8("v"), value), kResultRegistryNotOpen);
  EXPECT_EQ(closed.DeleteSubKey(U8("x")), kResultRegistryNotOpen);
  EXPECT_EQ(closed.EnumerateValues([](const RegistryValueInfo&) { return true; }), kResultRegistryNotOpen);
}

TEST_F(RegistryKeyTest, UserAndMachineHivesAreSeparate) {
  CreateKey("Shared").SetUInt32Value(U8("where"), 1);
  RegistryKey machine;
  ASSERT_EQ(machine.Create(RegistryRootKey::kMachine, U8("Shared")), kResultSuccess);
  std::uint32_t value = 0;
  // The same path exists under both roots, but the value written under the user root must not show
  // here.
  EXPECT_EQ(machine.GetUInt32Value(U8("where"), value), kResultRegistryNotFound);
  EXPECT_TRUE(std::filesystem::exists(mFolder / "machine.sqlite3"));
}

TEST_F(RegistryKeyTest, ApplicationKeyFollowsTheClientIdentity) {
  config::ClientIdentity identity;
  identity.companyName = u"Morvex";
  // A backslash in the name would split the path into one more level, so it becomes a dash: My\App
  // gives My-App.
  identity.shortName = u"My\\App";
  config::ScClientIdentity scoped(identity);
  // The path ends in a backslash, so a subkey name can be appended directly.
  EXPECT_EQ(RegistryKey::GetApplicationKey(), U8("Software\\Morvex\\My-App\\"));
}

TEST_F(RegistryKeyTest, DamagedHiveFileGivesAStorageError) {
  std::filesystem::create_directories(mFolder);
  // 8192 times the letter G is no SQLite database. The stream is a temporary, so the file is
  // written out and closed at the end of this statement, before Create opens it.
  std::ofstream(mFolder / "user.sqlite3") << std::string(8192, 'G');
  RegistryKey key;
  EXPECT_EQ(key.Create(RegistryRootKey::kUser, U8("Software")), kResultRegistryStorage);
  // A failed Create leaves the handle closed.
  EXPECT_FALSE(key.IsOpen());
}

}  // namespace
