// ScDelayFlushingChangesToOS: a thread's changes are held together until its outermost scope ends; threads
// writing at once lose nothing.
#include <future>
#include <thread>
#include <vector>

#include "RegistryTestHives.h"

namespace {

using namespace zorvcore;
using RegistryBatchTest = zorvtest::RegistryTestHives;

// What another thread (another connection) reads.
std::uint32_t ReadElsewhere(const std::string& path, const std::string& name) {
  // std::launch::async forces a new thread. A deferred call would run on the caller's thread
  // inside get and see its uncommitted changes. Waiting in get also keeps the captured references
  // valid.
  return std::async(std::launch::async, [&] { return zorvtest::RegistryTestHives::ReadUInt32(path, name); }).get();
}

TEST_F(RegistryBatchTest, NestedScopesCommitTogetherAtTheOutermostEnd) {
  // Created before the scope opens, so the key itself is not among the changes held back.
  const RegistryKey key = CreateKey("State");
  {
    ScDelayFlushingChangesToOS outer;
    key.SetUInt32Value(U8("AppState"), 5);
    {
      ScDelayFlushingChangesToOS inner;
      key.SetUInt32Value(U8("ShutdownStarted"), 0);
    }
    EXPECT_EQ(ReadUInt32("State", "AppState"), 5u);  // the writer sees its own changes
    // UINT32_MAX is what the helper gives for a value it cannot find. inner has ended by now, yet
    // neither value shows outside, as the end of an inner scope commits nothing.
    EXPECT_EQ(ReadElsewhere("State", "AppState"), UINT32_MAX);
    EXPECT_EQ(ReadElsewhere("State", "ShutdownStarted"), UINT32_MAX);
  }
  EXPECT_EQ(ReadElsewhere("State", "AppState"), 5u);
  // The stored 0 differs from the UINT32_MAX of a missing value, so this proves that the write
  // arrived.
  EXPECT_EQ(ReadElsewhere("State", "ShutdownStarted"), 0u);
}

TEST_F(RegistryBatchTest, ForceFlushCommitsAtOnceAndTheScopeGoesOn) {
  const RegistryKey key = CreateKey("Issues");
  ScDelayFlushingChangesToOS scope;
  key.SetBooleanValue(U8("ForceQuitOccured"), true);
  key.SetUInt32Value(U8("flagged"), 1);
  // A static call: it commits what this thread has held back so far, without needing the scope
  // object.
  ScDelayFlushingChangesToOS::ForceFlushChangesToOS();
  EXPECT_EQ(ReadElsewhere("Issues", "flagged"), 1u);
  key.SetUInt32Value(U8("later"), 2);
  // The flush did not end the scope, so changes made after it are held back again.
  EXPECT_EQ(ReadElsewhere("Issues", "later"), UINT32_MAX);
}

TEST_F(RegistryBatchTest, FailedChangeInsideAScopeSpoilsNothingElse) {
  const RegistryKey key = CreateKey("Kept");
  RegistryKey gone = CreateKey("Gone");
  {
    ScDelayFlushingChangesToOS scope;
    key.SetUInt32Value(U8("before"), 1);
    // An empty path gives the root key. The deletion goes through that handle while gone still
    // refers to the deleted key.
    CreateKey("").DeleteSubKey(U8("Gone"));
    // The failing write stands between good ones. It must not undo the batch: the value before it,
    // the deletion and the key made after it all have to arrive.
    EXPECT_EQ(gone.SetUInt32Value(U8("v"), 1), kResultRegistryNotFound);
    RegistryKey created;
    EXPECT_EQ(created.Create(RegistryRootKey::kUser, U8("Made\\Inside")), kResultSuccess);
    created.SetUInt32Value(U8("after"), 2);
  }
  EXPECT_EQ(ReadElsewhere("Kept", "before"), 1u);
  EXPECT_EQ(ReadElsewhere("Made\\Inside", "after"), 2u);
  RegistryKey check;
  EXPECT_EQ(check.Open(RegistryRootKey::kUser, U8("Gone")), kResultRegistryNotFound);
}

TEST_F(RegistryBatchTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 6;
  constexpr int kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread uses its own handle; whichever comes first creates Shared and the others open
      // it.
      RegistryKey shared;
      shared.Create(RegistryRootKey::kUser, zorvcore::Std8ToUTF8String("Shared"));
      for (int i = 0; i < kValues; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        // True for 0 to 4, 10 to 14 and so on, which is 20 of the 40 values. Batched and direct
        // writes thus take turns in runs of five.
        if (i % 10 < 5) {
          ScDelayFlushingChangesToOS batch;  // half of the values go in small batches
          // The batch spans two keys, one of this thread alone and one that all threads write to.
          // It is committed when this pass of the loop ends.
          RegistryKey own;
          own.Create(RegistryRootKey::kUser, zorvcore::Std8ToUTF8String("Thread" + std::to_string(t)));
          own.SetUInt32Value(zorvcore::Std8ToUTF8String(name), static_cast<std::uint32_t>(i));
          shared.SetUInt32Value(zorvcore::Std8ToUTF8String(name), static_cast<std::uint32_t>(i));
        } else {
          shared.SetUInt32Value(zorvcore::Std8ToUTF8String(name), static_cast<std::uint32_t>(i));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int found = 0;
  // The comma expression counts the value and then gives true, which keeps the enumeration going.
  // Names are distinct, so 6 * 40 = 240 values are expected and a lost write lowers the count.
  CreateKey("Shared").EnumerateValues([&](const RegistryValueInfo&) { return ++found, true; });
  EXPECT_EQ(found, kThreads * kValues);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      ASSERT_EQ(ReadUInt32("Shared", name), static_cast<std::uint32_t>(i)) << name;
      // Repeats the writers' condition, because only batched values went to the thread's own key
      // as well.
      if (i % 10 < 5) {
        ASSERT_EQ(ReadUInt32("Thread" + std::to_string(t), name), static_cast<std::uint32_t>(i));
      }
    }
  }
}

}  // namespace
