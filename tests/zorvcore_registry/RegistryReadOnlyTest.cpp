// A hive this process may not write (0444 files in a 0555 folder, as a machine hive is to a user) is read all
// the same, whether its last writer closed it or still has changes in its log; every write to it fails cleanly.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include "ChildProcess.h"
#include "RegistryTestHives.h"

namespace {

using namespace zorvcore;
namespace fs = std::filesystem;
using RegistryReadOnlyTest = zorvtest::RegistryTestHives;
using zorvtest::RegistryTestHives;

// Takes from this process what lets it write where the file rights forbid (root bypasses them otherwise).
bool DropFileRightOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    const std::uint32_t bit = 1u << (capability % 32);
    data[capability / 32].effective &= ~bit;
    data[capability / 32].permitted &= ~bit;
    data[capability / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

void SetRights(const fs::path& folder, fs::perms files, fs::perms self) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::permissions(entry.path(), files);
  fs::permissions(folder, self);
}

// Child side: what the machine hive reads as, and what a write to it gives.
std::string ReadTheMachineHive(const fs::path& folder) {
  if (!DropFileRightOverrides()) return "cannot drop the rights to write";
  const int probe = ::open((folder / "probe").c_str(), O_CREAT | O_WRONLY, 0600);
  if (probe >= 0 || errno != EACCES) return "the folder can still be written";
  std::string seen;
  RegistryKey key;
  const auto U8 = RegistryTestHives::U8;
  if (key.Open(RegistryRootKey::kMachine, U8("SOFTWARE\\Morvex\\Tessor\\5.0")) != kResultSuccess) return "no key";
  UTF8String broker;
  std::uint32_t count = 0;
  seen += key.GetStringValue(U8("MorvexIPCBroker"), broker) == kResultSuccess ? UTF8ToStd8String(broker) : "?";
  seen += key.GetUInt32Value(U8("Count"), count) == kResultSuccess ? " " + std::to_string(count) : " ?";
  key.EnumerateSubKeys([&](RegistryKey& subKey) {
    seen += " " + UTF8ToStd8String(subKey.GetParentKeyPath());
    return true;
  });
  seen += key.SetUInt32Value(U8("Count"), 8) == kResultRegistryStorage ? " write refused" : " write taken";
  RegistryKey made;
  seen += made.Create(RegistryRootKey::kMachine, U8("SOFTWARE\\New")) == kResultRegistryStorage ? " create refused"
                                                                                                : " create taken";
  return seen;
}

TEST_F(RegistryReadOnlyTest, AHiveThisProcessMayNotWriteIsReadAndNeverWritten) {
  struct Case {
    const char* name;
    bool writerStillOpen;  // the writer's changes are still in the hive's log, beside the file
  };
  for (const Case c : {Case{"closed by its writer", false}, Case{"writer still open", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = mFolder / (c.writerStillOpen ? "open" : "closed");
    const fs::path machine = folder / "machine.sqlite3";
    registry::SetHiveFile(RegistryRootKey::kMachine, machine);
    RegistryKey key;
    ASSERT_EQ(key.Create(RegistryRootKey::kMachine, U8("SOFTWARE\\Morvex\\Tessor\\5.0")), kResultSuccess);
    ASSERT_EQ(key.SetStringValue(U8("MorvexIPCBroker"), U8("/opt/broker")), kResultSuccess);
    ASSERT_EQ(key.SetUInt32Value(U8("Count"), 7), kResultSuccess);
    RegistryKey sub;
    ASSERT_EQ(sub.Create(RegistryRootKey::kMachine, U8("SOFTWARE\\Morvex\\Tessor\\5.0\\Sub")), kResultSuccess);
    if (!c.writerStillOpen) {
      // Pointing the hive elsewhere closes its connections; the last one merges the log into the file.
      registry::SetHiveFile(RegistryRootKey::kMachine, mFolder / "elsewhere.sqlite3");
      ASSERT_FALSE(fs::exists(machine.string() + "-wal"));
    } else {
      ASSERT_TRUE(fs::exists(machine.string() + "-wal"));
    }
    SetRights(folder, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
              fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    registry::SetHiveFile(RegistryRootKey::kMachine, machine);
    const std::string seen = zorvtest::RunInChild([&] { return ReadTheMachineHive(folder); });
    SetRights(folder, fs::perms::owner_read | fs::perms::owner_write, fs::perms::owner_all);
    EXPECT_EQ(seen, "/opt/broker 7 SOFTWARE\\Morvex\\Tessor\\5.0\\Sub write refused create refused");
    // The writer's hive is as it was.
    std::uint32_t count = 0;
    EXPECT_EQ(key.GetUInt32Value(U8("Count"), count), kResultSuccess);
    EXPECT_EQ(count, 7u);
  }
}

}  // namespace
