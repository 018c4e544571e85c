#pragma once
// The breadcrumb trail ("trovel"): a process-wide stream of small entries (checkpoints, markers, assertions,
// hangs) that components leave as they go and that receivers read, for crash context, session records and
// analytics of errors.
//
// Contract:
// - LeaveTrail and TrailMarker may be called from any thread, also while the caller holds locks of its own:
//   they take only the channel's lock, call no receiver and never raise. Every failed assertion leaves an
//   entry of category kCheckpointCategory_Assert.
// - Every entry gets a sequence number, one higher than the entry left before it (process-wide order).
// - A receiver gets its own copy of every entry left while it is connected, in sequence order, in batches
//   (one call may carry several entries), on its executor, one call at a time. Entries left while no
//   receiver is connected are not kept.
// - Disconnect: no entry left after it returns is handed to the receiver; a batch already queued may still
//   arrive. Dropping the last reference to a receiver does the same. An owner that needs what was left so far
//   handed over at once (before it ends, say) calls DeliverQueued.
// - A receiver function that throws is reported as an assertion by its executor; later batches still come.
//   When its executor refuses work (after ShutdownExecutors) the entries queued for it are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <zorvcore/Callstack.h>
#include <zorvcore/Clock.h>
#include <zorvcore/Dictionary.h>
#include <zorvcore/Executor.h>

namespace zorvcore::debug::trovel {

// Keys every entry may carry, and the values the platform and the library use for them.
inline constexpr const char* kCheckpointLevel = "level";
inline constexpr const char* kCheckpointName = "name";
inline constexpr const char* kCheckpointCategory = "category";
inline constexpr const char* kCheckpointValue = "value";  // of a marker left with a value

inline constexpr const char* kCheckpointLevel_Info = "info";
inline constexpr const char* kCheckpointLevel_Warning = "warning";
inline constexpr const char* kCheckpointLevel_Error = "error";

inline constexpr const char* kCheckpointCategory_Signal = "signal";
inline constexpr const char* kCheckpointCategory_Marker = "marker";
inline constexpr const char* kCheckpointCategory_Assert = "assert";
inline constexpr const char* kCheckpointCategory_Hang = "hang";

// Keys of an assertion's entry besides the three above (its name is the failed condition).
inline constexpr const char* kCheckpointAssertFile = "file";
inline constexpr const char* kCheckpointAssertLine = "line";
inline constexpr const char* kCheckpointAssertFunction = "function";
inline constexpr const char* kCheckpointAssertMessage = "message";

struct TrailEntry {
  std::uint64_t mSequence = 0;           // 1 for the first entry of the process
  utility::SystemTicks mTime = 0;        // the process clock's system time when it was left
  std::uint32_t mThreadID = 0;           // GetCurrentThreadID of the thread that left it
  utility::Dictionary mData;             // the keys above and any of the caller's own
  Callstack mCallstack;                  // empty unless asked for
};

using TrailBatch = std::vector<TrailEntry>;

// Leaves an entry with `data`; with `withCallstack` the caller's stack goes with it.
void LeaveTrail(utility::Dictionary data, bool withCallstack = false);
// Leaves a marker entry: level info, category marker, `name` as its name.
void TrailMarker(std::string_view name);
// The same, with `value` under kCheckpointValue.
void TrailMarker(std::string_view name, std::string_view value);

// Gets the entries. Made by ReceiverWithFunctionOnExecutor; shared by the channel and whoever made it.
class TrailReceiver {
 public:
  virtual ~TrailReceiver() = default;
  // Hands the entries queued so far to the function now, on the calling thread, once a delivery under way has
  // ended; the delivery already scheduled then finds nothing. Must not be called from the function itself.
  virtual void DeliverQueued() = 0;

 private:
  friend class TrailChannel;
  // Takes a copy of an entry, in sequence order, under the channel's lock; returns whether a delivery must
  // be scheduled (ScheduleDelivery, called after the lock is released).
  virtual bool Queue(const TrailEntry& entry) = 0;
  virtual void ScheduleDelivery() = 0;
};

// A receiver that calls `function` with each batch on `executor` (a new serial executor when empty). The
// executor should run one task at a time or be serial itself; deliveries never overlap in any case.
std::shared_ptr<TrailReceiver> ReceiverWithFunctionOnExecutor(std::function<void(const TrailBatch&)> function,
                                                              threads::AsyncExecutorRef executor = {});

// The process's one channel. Lives until the process ends (it is never destroyed, so that assertions during
// static destruction still find it).
class TrailChannel {
 public:
  using ConnectionID = std::uint64_t;

  // Connects a receiver (null is refused with 0); entries left from now on reach it.
  ConnectionID Connect(std::shared_ptr<TrailReceiver> receiver);
  // Returns whether the connection was there.
  bool Disconnect(ConnectionID connection);
  std::size_t ReceiverCount() const;
  // The sequence number of the entry left last (0 before the first): an entry left after this call carries
  // a higher one.
  std::uint64_t LastSequence() const;

  // What LeaveTrail does.
  void Leave(utility::Dictionary data, bool withCallstack);

 private:
  struct Connected {
    ConnectionID id;
    std::weak_ptr<TrailReceiver> receiver;
  };

  mutable std::mutex mMutex;
  std::uint64_t mLastSequence = 0;
  ConnectionID mLastConnection = 0;
  std::vector<Connected> mReceivers;
};

TrailChannel& GetTrailChannel();

// Disconnects when it ends.
class ScTrailConnection {
 public:
  explicit ScTrailConnection(std::shared_ptr<TrailReceiver> receiver)
      : mReceiver(std::move(receiver)), mID(GetTrailChannel().Connect(mReceiver)) {}
  ~ScTrailConnection() { GetTrailChannel().Disconnect(mID); }
  ScTrailConnection(const ScTrailConnection&) = delete;
  ScTrailConnection& operator=(const ScTrailConnection&) = delete;

 private:
  std::shared_ptr<TrailReceiver> mReceiver;
  TrailChannel::ConnectionID mID;
};

}  // namespace zorvcore::debug::trovel
