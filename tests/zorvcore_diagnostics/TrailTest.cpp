// The breadcrumb trail: receivers get their own copies of every entry, in order, in batches on their
// executor; disconnecting stops them; assertions and markers leave entries.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Trail.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace zorvcore::debug::trovel {
namespace {

// Records what a receiver gets, and whether two of its deliveries ever overlapped. The record is shared
// with the receiver's function, so a delivery still running when the test ends finds it alive.
struct Record {
  // Guards entries and batches. The two atomics stay outside it, because they have to notice
  // deliveries that run at the same time, before the lock would put them in line.
  std::mutex mutex;
  TrailBatch entries;
  std::size_t batches = 0;
  // How many deliveries are running at this moment.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

struct Recorder {
  // Must stay declared before receiver: members are initialized in this order, and the receiver's
  // function copies this pointer.
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<TrailReceiver> receiver;

  explicit Recorder(threads::AsyncExecutorRef executor = {})
      : receiver(ReceiverWithFunctionOnExecutor(
            [record = record](const TrailBatch& batch) {
              // fetch_add returns the value before the addition, so anything but 0 means another
              // delivery is still inside. This has to come before the lock: a second delivery
              // would otherwise wait there and the overlap would go unseen.
              if (record->inside.fetch_add(1) != 0) record->overlapped = true;
              {
                std::lock_guard lock(record->mutex);
                record->entries.insert(record->entries.end(), batch.begin(), batch.end());
                ++record->batches;
              }
              // Counted down only after the lock is released, so the whole delivery is covered.
              record->inside.fetch_sub(1);
            },
            std::move(executor))) {}

  // The entries of this test only (other code of the process may leave entries meanwhile).
  std::vector<std::string> Names(const std::string& prefix) const {
    std::lock_guard lock(record->mutex);
    std::vector<std::string> names;
    for (const auto& entry : record->entries) {
      // An entry with no name, or with one that is not a string, is skipped; other code's entries
      // need not have one.
      const auto* name = entry.mData.Find(utility::Dictionary::MakeKey(kCheckpointName));
      if (name == nullptr || name->GetString() == nullptr) continue;
      const std::string text(name->GetString()->AsStringView());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (text.rfind(prefix, 0) == 0) names.push_back(text);
    }
    return names;
  }

  // Entries arrive on the executor, possibly after LeaveTrail has returned, so the tests poll for
  // them. Reaching the count is enough here; a test that needs the exact set compares Names
  // afterwards.
  bool WaitForCount(const std::string& prefix, std::size_t count) const {
    return zorvtest::WaitUntil([&] { return Names(prefix).size() >= count; });
  }
};

// Builds an entry in which only the name varies. Each test uses a prefix of its own in it, which
// is how Names tells its entries from others.
utility::Dictionary Named(const std::string& name) {
  utility::Dictionary data;
  data.Set(kCheckpointLevel, kCheckpointLevel_Info);
  data.Set(kCheckpointName, name);
  data.Set(kCheckpointCategory, kCheckpointCategory_Signal);
  return data;
}

TEST(Trail, ReceiversGetOwnCopiesInOrderAndStopAfterDisconnect) {
  Recorder first;
  Recorder second;
  // Connected by hand, because the test needs the ID to disconnect this receiver halfway through
  // while the second stays connected.
  const auto firstID = GetTrailChannel().Connect(first.receiver);
  ScTrailConnection secondConnection(second.receiver);
  for (int i = 0; i < 50; ++i) LeaveTrail(Named("order." + std::to_string(i)));
  ASSERT_TRUE(first.WaitForCount("order.", 50));
  ASSERT_TRUE(second.WaitForCount("order.", 50));
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back("order." + std::to_string(i));
  EXPECT_EQ(first.Names("order."), expected);
  EXPECT_EQ(second.Names("order."), expected);

  EXPECT_TRUE(GetTrailChannel().Disconnect(firstID));
  // The ID is used up by the first call, so a repeat reports false.
  EXPECT_FALSE(GetTrailChannel().Disconnect(firstID));
  LeaveTrail(Named("after.disconnect"));
  // The second receiver serves as the control: once it has the entry, the trail has handed it
  // over, and an empty list at the first one means that disconnecting worked.
  ASSERT_TRUE(second.WaitForCount("after.", 1));
  EXPECT_TRUE(first.Names("after.").empty());
}

TEST(Trail, SequenceNumbersRiseByOneAcrossThreadsAndDeliveriesNeverOverlap) {
  // A shared pool that runs many tasks at once: the receiver must still deliver one batch at a time.
  Recorder recorder(threads::GetCPUBoundExecutor());
  ScTrailConnection connection(recorder.receiver);
  constexpr int kThreads = 6;
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) LeaveTrail(Named("threads." + std::to_string(t) + "." + std::to_string(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  // All 6 * 300 = 1800 entries must arrive; none may be lost when threads leave them at once.
  ASSERT_TRUE(recorder.WaitForCount("threads.", kThreads * kEach));
  EXPECT_FALSE(recorder.record->overlapped);

  std::lock_guard lock(recorder.record->mutex);
  for (std::size_t i = 1; i < recorder.record->entries.size(); ++i) {
    // Compares neighbours in the full record, not just this test's entries: other code's entries
    // take numbers too, so filtering first would show gaps that are not there.
    ASSERT_EQ(recorder.record->entries[i].mSequence, recorder.record->entries[i - 1].mSequence + 1) << i;
  }
  // Each thread's own entries keep the order it left them in.
  std::vector<int> next(kThreads, 0);
  for (const auto& entry : recorder.record->entries) {
    const auto* name = entry.mData.Find(utility::Dictionary::MakeKey(kCheckpointName));
    const std::string text(name->GetString()->AsStringView());
    if (text.rfind("threads.", 0) != 0) continue;
    // The prefix "threads." has 8 characters. For "threads.3.17", substr(8) is "3.17" and stoi
    // stops at the dot, giving thread 3; the next dot is at position 9, so the index is read from
    // "17".
    const int thread = std::stoi(text.substr(8));
    const int index = std::stoi(text.substr(text.find('.', 8) + 1));
    // next holds the index expected from each thread. Entries of different threads may mix freely,
    // but within one thread a skipped, repeated or swapped entry fails here.
    ASSERT_EQ(index, next[thread]++) << text;
  }
  EXPECT_LT(recorder.record->batches, recorder.record->entries.size()) << "entries left in a burst come in batches";
}

TEST(Trail, LastSequenceIsTheNumberOfTheEntryLeftLast) {
  Recorder recorder;
  ScTrailConnection connection(recorder.receiver);
  // Read on both sides of LeaveTrail. Other code may leave entries in between, so the test can
  // only require the new entry's number to lie above the first reading and not above the second.
  const std::uint64_t before = GetTrailChannel().LastSequence();
  LeaveTrail(Named("last.one"));
  const std::uint64_t after = GetTrailChannel().LastSequence();
  EXPECT_GT(after, before);
  ASSERT_TRUE(recorder.WaitForCount("last.", 1));
  std::lock_guard lock(recorder.record->mutex);
  for (const auto& entry : recorder.record->entries) {
    const auto* name = entry.mData.Find(utility::Dictionary::MakeKey(kCheckpointName));
    if (name != nullptr && name->GetString() != nullptr && name->GetString()->AsStringView() == "last.one") {
      EXPECT_GT(entry.mSequence, before);
      EXPECT_LE(entry.mSequence, after);
    }
  }
}

TEST(Trail, AssertionsAndMarkersLeaveEntries) {
  Recorder recorder;
  ScTrailConnection connection(recorder.receiver);
  {
    ScAssertCapture capture;
    DoSimpleAssert("file.cpp", 12, "Function", "trail.assert.condition", std::string_view("the message"));
  }
  TrailMarker("trail.marker.B_42");
  ASSERT_TRUE(recorder.WaitForCount("trail.", 2));

  std::lock_guard lock(recorder.record->mutex);
  auto text = [](const TrailEntry& entry, const char* key) {
    const auto* value = entry.mData.Find(utility::Dictionary::MakeKey(key));
    return value && value->GetString() ? std::string(value->GetString()->AsStringView()) : std::string("<none>");
  };
  // These pointers lead into the record's vector, which a further delivery could reallocate; they
  // stay valid because the lock is held to the end of the test.
  std::vector<const TrailEntry*> ours;
  for (const auto& entry : recorder.record->entries) {
    if (text(entry, kCheckpointName).rfind("trail.", 0) == 0) ours.push_back(&entry);
  }
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(text(*ours[0], kCheckpointCategory), kCheckpointCategory_Assert);
  EXPECT_EQ(text(*ours[0], kCheckpointLevel), kCheckpointLevel_Error);
  EXPECT_EQ(text(*ours[0], kCheckpointAssertFile), "file.cpp");
  EXPECT_EQ(text(*ours[0], kCheckpointAssertFunction), "Function");
  EXPECT_EQ(text(*ours[0], kCheckpointAssertMessage), "the message");
  EXPECT_EQ(ours[0]->mData.Find(utility::Dictionary::MakeKey(kCheckpointAssertLine))->GetInt64(), 12);
  EXPECT_EQ(text(*ours[1], kCheckpointCategory), kCheckpointCategory_Marker);
  EXPECT_EQ(text(*ours[1], kCheckpointName), "trail.marker.B_42");
  EXPECT_LT(ours[0]->mSequence, ours[1]->mSequence);
}

TEST(Trail, AReceiverDisconnectedWithEntriesQueuedCanStillHaveThemNow) {
  const auto executor = threads::CreateThreadedExecutor("trail.blocked");
  std::promise<void> unblock;
  std::promise<void> blocked;
  // This task occupies the executor until unblock is set, so a delivery scheduled meanwhile stays
  // queued behind it.
  ASSERT_TRUE(threads::CallAsync(executor, [&] {
    blocked.set_value();
    unblock.get_future().wait();
  }));
  // Waits until the task is really running; only then is the executor known to be held up.
  blocked.get_future().wait();
  Recorder recorder(executor);
  const auto id = GetTrailChannel().Connect(recorder.receiver);
  for (int i = 0; i < 3; ++i) LeaveTrail(Named("queued." + std::to_string(i)));
  // Disconnecting keeps new entries out but leaves the three already queued with the receiver.
  ASSERT_TRUE(GetTrailChannel().Disconnect(id));
  LeaveTrail(Named("queued.after"));

  recorder.receiver->DeliverQueued();  // the executor is still blocked: this thread delivers
  EXPECT_EQ(recorder.Names("queued."), (std::vector<std::string>{"queued.0", "queued.1", "queued.2"}));
  unblock.set_value();
  std::promise<void> drained;
  // Queued behind the scheduled delivery, so once this task has run, that delivery has had its
  // turn and the batch count is final.
  ASSERT_TRUE(threads::CallAsync(executor, [&] { drained.set_value(); }));
  drained.get_future().wait();
  std::lock_guard lock(recorder.record->mutex);
  EXPECT_EQ(recorder.record->batches, 1u) << "the scheduled delivery found nothing left";
}

TEST(Trail, DroppedReceiverIsLetGoAndNullIsRefused) {
  // 0 is the answer for a refused receiver, not a usable ID.
  EXPECT_EQ(GetTrailChannel().Connect(nullptr), 0u);
  const std::size_t before = GetTrailChannel().ReceiverCount();
  {
    auto recorder = std::make_unique<Recorder>();
    GetTrailChannel().Connect(recorder->receiver);
    EXPECT_EQ(GetTrailChannel().ReceiverCount(), before + 1);
    // The channel must not keep the receiver alive: once the owner lets go, the count has to fall
    // back without a call to Disconnect.
    recorder->receiver.reset();
    recorder.reset();
  }
  EXPECT_EQ(GetTrailChannel().ReceiverCount(), before);
  LeaveTrail(Named("nobody.listens"));  // must not reach the destroyed recorder
}

}  // namespace
}  // namespace zorvcore::debug::trovel
