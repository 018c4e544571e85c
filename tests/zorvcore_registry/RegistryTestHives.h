#pragma once
// Fresh user and machine hive files per test, in the process's private test root.

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <zorvcore/RegistryKey.h>

#include "TestEnvironment.h"

namespace zorvtest {

class RegistryTestHives : public ::testing::Test {
 protected:
  RegistryTestHives() {
    static std::atomic<int> sCount{0};
    mFolder = TestEnvironment::Root() / ("registry-" + std::to_string(++sCount));
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, mFolder / "user.sqlite3");
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kMachine, mFolder / "machine.sqlite3");
  }
  ~RegistryTestHives() override {
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, {});
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kMachine, {});
  }

 public:
  static zorvcore::UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

  // A key of the user hive, created.
  static zorvcore::RegistryKey CreateKey(const std::string& path) {
    zorvcore::RegistryKey key;
    EXPECT_EQ(key.Create(zorvcore::RegistryRootKey::kUser, U8(path)), zorvcore::kResultSuccess) << path;
    return key;
  }

  // The value, or UINT32_MAX when the key or the value does not exist; any other failure fails the test.
  static std::uint32_t ReadUInt32(const std::string& path, const std::string& name) {
    zorvcore::RegistryKey key;
    std::uint32_t value = 0;
    zorvcore::Result result = key.Open(zorvcore::RegistryRootKey::kUser, U8(path));
    if (zorvcore::ResultSucceeded(result)) result = key.GetUInt32Value(U8(name), value);
    if (result == zorvcore::kResultRegistryNotFound) return UINT32_MAX;
    EXPECT_EQ(result, zorvcore::kResultSuccess) << path << " " << name;
    return value;
  }

 protected:
  std::filesystem::path mFolder;
};

}  // namespace zorvtest
