// ScRegistryReadTransaction: a thread's reads see one committed state while other threads commit, until the
// outermost scope ends or the thread writes itself.
#include <future>
#include <string>
#include <vector>

#include "RegistryTestHives.h"

namespace {

using namespace zorvcore;
using RegistryReadTransactionTest = zorvtest::RegistryTestHives;

// Commits on another thread (another connection): value "a" becomes `a`, sub key "Y" goes, "Z" comes.
void ChangeElsewhere(std::uint32_t a) {
  std::async(std::launch::async, [a] {
    const RegistryKey key = zorvtest::RegistryTestHives::CreateKey("Snap");
    EXPECT_EQ(key.SetUInt32Value(zorvtest::RegistryTestHives::U8("a"), a), kResultSuccess);
    EXPECT_EQ(key.DeleteSubKey(zorvtest::RegistryTestHives::U8("Y")), kResultSuccess);
    zorvtest::RegistryTestHives::CreateKey("Snap\\Z");
  }).get();
}

std::string SubKeys() {
  RegistryKey key;
  std::string names;
  EXPECT_EQ(key.Open(RegistryRootKey::kUser, zorvtest::RegistryTestHives::U8("Snap")), kResultSuccess);
  key.EnumerateSubKeys([&](RegistryKey& sub) {
    names += zorvcore::UTF8ToStd8String(sub.GetParentKeyPath()) + ";";
    return true;
  });
  return names;
}

class SnapshotTest : public RegistryReadTransactionTest {
 protected:
  SnapshotTest() {
    CreateKey("Snap").SetUInt32Value(U8("a"), 1);
    CreateKey("Snap\\X");
    CreateKey("Snap\\Y").SetUInt32Value(U8("y"), 9);
  }
};

TEST_F(SnapshotTest, ReadsInAScopeSeeOneStateUntilTheOutermostEnds) {
  {
    ScRegistryReadTransaction outer;
    EXPECT_EQ(ReadUInt32("Snap", "a"), 1u);
    ChangeElsewhere(2);
    {
      ScRegistryReadTransaction inner;
      EXPECT_EQ(ReadUInt32("Snap", "a"), 1u);
    }
    EXPECT_EQ(ReadUInt32("Snap", "a"), 1u);
    EXPECT_EQ(SubKeys(), "Snap\\X;Snap\\Y;");
    EXPECT_EQ(ReadUInt32("Snap\\Y", "y"), 9u);
  }
  EXPECT_EQ(ReadUInt32("Snap", "a"), 2u);
  EXPECT_EQ(SubKeys(), "Snap\\X;Snap\\Z;");
  EXPECT_EQ(ReadUInt32("Snap\\Y", "y"), UINT32_MAX);
}

// Inside a read scope: the first read's state until the thread writes, then the state its write left.
void ExpectTheThreadsWriteToEndTheSnapshot() {
  EXPECT_EQ(zorvtest::RegistryTestHives::ReadUInt32("Snap", "a"), 1u);
  ChangeElsewhere(2);
  EXPECT_EQ(zorvtest::RegistryTestHives::ReadUInt32("Snap", "a"), 1u);
  EXPECT_EQ(zorvtest::RegistryTestHives::CreateKey("Snap").SetUInt32Value(zorvtest::RegistryTestHives::U8("b"), 5),
            kResultSuccess);
  EXPECT_EQ(zorvtest::RegistryTestHives::ReadUInt32("Snap", "a"), 2u);
  EXPECT_EQ(zorvtest::RegistryTestHives::ReadUInt32("Snap", "b"), 5u);
  EXPECT_EQ(SubKeys(), "Snap\\X;Snap\\Z;");
}

TEST_F(SnapshotTest, TheThreadsOwnWriteEndsTheSnapshot) {
  ScRegistryReadTransaction scope;
  ExpectTheThreadsWriteToEndTheSnapshot();
}

TEST_F(SnapshotTest, InsideABatchReadsSeeTheBatchOnceItWrites) {
  ScDelayFlushingChangesToOS batch;
  ScRegistryReadTransaction scope;
  ExpectTheThreadsWriteToEndTheSnapshot();
  const std::uint32_t elsewhere =
      std::async(std::launch::async, [] { return zorvtest::RegistryTestHives::ReadUInt32("Snap", "b"); }).get();
  EXPECT_EQ(elsewhere, UINT32_MAX);  // still held by the batch
}

}  // namespace
