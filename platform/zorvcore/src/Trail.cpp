/*
 * Records trail entries and passes them in batches to connected receivers. Leave stamps an entry,
 * numbers it and queues it with each live receiver under the channel lock, then schedules delivery
 * for those that asked for it. A function receiver posts one task to its executor, and that task
 * hands over everything queued by then. The channel holds receivers weakly, so whoever connects
 * one must keep it alive.
 */
#include <zorvcore/Trail.h>

#include <algorithm>
#include <utility>

#include <zorvcore/Executors.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::debug::trovel {
namespace {

constexpr std::size_t kTrailCallstackDepth = 32;

class FunctionReceiver final : public TrailReceiver, public std::enable_shared_from_this<FunctionReceiver> {
 public:
  FunctionReceiver(std::function<void(const TrailBatch&)> function, threads::AsyncExecutorRef executor)
      : mFunction(std::move(function)), mExecutor(std::move(executor)) {}

  void DeliverQueued() override { Deliver(); }

 private:
  // Returns true only when a delivery has to be scheduled. Of three entries left before the task
  // runs, the first returns true and the others false, and one batch carries all three.
  bool Queue(const TrailEntry& entry) override {
    std::lock_guard lock(mMutex);
    mPending.push_back(entry);
    if (mScheduled) return false;
    mScheduled = true;
    return true;
  }

  void ScheduleDelivery() override {
    // The task holds the receiver weakly, so a queued delivery does not prolong its life; if it is
    // gone by then, its entries go with it.
    std::weak_ptr<FunctionReceiver> weak = weak_from_this();
    const bool queued = threads::CallAsync(mExecutor, [weak] {
      if (auto self = weak.lock()) self->Deliver();
    });
    // Without resetting mScheduled, Queue would go on returning false and no later entry would get
    // a delivery. The pending entries are dropped, so they do not pile up behind a refusing
    // executor.
    if (!queued) {
      std::lock_guard lock(mMutex);
      mPending.clear();
      mScheduled = false;
    }
  }

  // One delivery at a time, each taking every entry queued so far: a later task finds the later entries.
  void Deliver() {
    std::lock_guard delivering(mDeliveryMutex);
    TrailBatch batch;
    {
      std::lock_guard lock(mMutex);
      // Swapping under the short lock lets new entries queue while the function runs. Clearing the
      // flag in the same step makes the next entry schedule its own task.
      batch.swap(mPending);
      mScheduled = false;
    }
    // The batch is empty when DeliverQueued has already taken the entries of a scheduled task.
    if (!batch.empty() && mFunction) mFunction(batch);
  }

  const std::function<void(const TrailBatch&)> mFunction;
  const threads::AsyncExecutorRef mExecutor;
  std::mutex mMutex;
  TrailBatch mPending;
  bool mScheduled = false;
  // Keeps two deliveries on a shared, non-serial executor from overlapping and so from reordering batches.
  std::mutex mDeliveryMutex;
};

}  // namespace

std::shared_ptr<TrailReceiver> ReceiverWithFunctionOnExecutor(std::function<void(const TrailBatch&)> function,
                                                              threads::AsyncExecutorRef executor) {
  // Without an executor the receiver gets a serial one.
  if (!executor) executor = threads::CreateSerialExecutor();
  return std::make_shared<FunctionReceiver>(std::move(function), std::move(executor));
}

TrailChannel::ConnectionID TrailChannel::Connect(std::shared_ptr<TrailReceiver> receiver) {
  if (!receiver) return 0;
  std::lock_guard lock(mMutex);
  mReceivers.push_back({++mLastConnection, receiver});
  return mLastConnection;
}

bool TrailChannel::Disconnect(ConnectionID connection) {
  std::lock_guard lock(mMutex);
  const auto found = std::find_if(mReceivers.begin(), mReceivers.end(),
                                  [connection](const Connected& c) { return c.id == connection; });
  if (found == mReceivers.end()) return false;
  mReceivers.erase(found);
  return true;
}

std::size_t TrailChannel::ReceiverCount() const {
  std::lock_guard lock(mMutex);
  // Expired receivers stay in the list until the next Leave removes them, so they are skipped
  // here.
  return static_cast<std::size_t>(std::count_if(mReceivers.begin(), mReceivers.end(),
                                                [](const Connected& c) { return !c.receiver.expired(); }));
}

std::uint64_t TrailChannel::LastSequence() const {
  std::lock_guard lock(mMutex);
  return mLastSequence;
}

void TrailChannel::Leave(utility::Dictionary data, bool withCallstack) {
  TrailEntry entry;
  entry.mTime = utility::GetSystemTimeTicks();
  entry.mThreadID = threads::GetCurrentThreadID();
  entry.mData = std::move(data);
  if (withCallstack) entry.mCallstack = GenerateCallstack(kTrailCallstackDepth, 1);

  // Receivers are scheduled after the lock is let go: scheduling posts work, which may assert, which leaves
  // an entry of its own.
  std::vector<std::shared_ptr<TrailReceiver>> toSchedule;
  {
    std::lock_guard lock(mMutex);
    // Numbering and queueing share one lock, so each receiver gets entries in sequence order. The
    // time was taken before the lock, so entries from two threads may have times in the opposite
    // order.
    entry.mSequence = ++mLastSequence;
    std::erase_if(mReceivers, [](const Connected& c) { return c.receiver.expired(); });
    for (const Connected& connected : mReceivers) {
      // A receiver can still expire between the cleanup above and this point, as its owner does
      // not take the channel lock.
      if (auto receiver = connected.receiver.lock()) {
        if (receiver->Queue(entry)) toSchedule.push_back(std::move(receiver));
      }
    }
  }
  for (const auto& receiver : toSchedule) receiver->ScheduleDelivery();
}

TrailChannel& GetTrailChannel() {
  static TrailChannel* const sChannel = new TrailChannel();  // never destroyed, see the header
  return *sChannel;
}

void LeaveTrail(utility::Dictionary data, bool withCallstack) {
  try {
    GetTrailChannel().Leave(std::move(data), withCallstack);
  } catch (...) {
    // Out of memory while copying an entry: the trail is a best-effort record and must not fail its caller.
  }
}

namespace {
utility::Dictionary MarkerData(std::string_view name) {
  utility::Dictionary data;
  data.Set(kCheckpointLevel, kCheckpointLevel_Info);
  data.Set(kCheckpointName, name);
  data.Set(kCheckpointCategory, kCheckpointCategory_Marker);
  return data;
}
}  // namespace

// Markers go through LeaveTrail, so running out of memory there loses the marker instead of
// throwing; building the data happens outside that protection.
void TrailMarker(std::string_view name) { LeaveTrail(MarkerData(name)); }

void TrailMarker(std::string_view name, std::string_view value) {
  utility::Dictionary data = MarkerData(name);
  data.Set(kCheckpointValue, value);
  LeaveTrail(std::move(data));
}

}  // namespace zorvcore::debug::trovel
