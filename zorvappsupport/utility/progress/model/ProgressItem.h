#pragma once
// ProgressItem: one reported job (title, status text, value out of a maximum, run state, tool tips, times),
// set by whoever runs the job and read by whoever shows it.
//
// Contract:
// - Always owned through std::shared_ptr. Every operation that notifies takes a shared reference to the item;
//   on an item no std::shared_ptr owns it throws std::bad_weak_ptr after the change was stored.
// - Getters and setters may be called from any thread. The state record and its recursive lock live in one
//   holder that copies of an item share: a change through either copy is seen by both, under one lock.
// - GetStateReadOnly hands out a snapshot: no later setter changes a record once it was handed out (the next
//   change works on a fresh copy), so readers need no lock.
// - A notification runs the value (or title) listeners on the main thread, in registration order, from a
//   copy of the list taken without holding any item lock (a listener may call back into the item), then
//   the process-wide value listeners, then posts the message on the item's own station for the main thread.
//   Listeners get the item and the status text, never the value; the message carries the value.
// - A value change that only moves the bar is throttled: per item at most one notification per 100 ms
//   window gets through, and the last one of a burst is delivered at the end of its window. A throttled
//   notification holds the item weakly: once the item is gone it does nothing. A changed status text,
//   reaching the maximum, a change of run state and the other notifying setters notify at once.
// - DoCancelProgress and DoPauseOrResumeProgress belong to the main thread; elsewhere they assert and
//   change nothing (DoCancelProgress then returns false: nothing was cancelled).
// - Listener entries are never removed; emptying the function of a registered entry silences it.

#include <zorvcore/Clock.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::utility {

using zorvcore::UTF8String;
using zorvcore::utility::Guid;
using SystemTimePoint = zorvcore::utility::SystemTimePoint;

enum class ProgressState : std::int32_t {
  kNormal = 0,
  kPaused = 1,
  kResumed = 2,
  kWaiting = 3,
  kFailed = 4,     // also jobs ended by the system; counts as complete
  kCancelled = 5,  // set only by the cancel operation
};

class ZORVAPPSUPPORT_API ProgressItem : public std::enable_shared_from_this<ProgressItem> {
 public:
  // The whole observable state of an item.
  struct ProgressItemState {
    UTF8String mTitle;
    Guid mType;
    UTF8String mStatusMessage;
    bool mUnknownProgress = false;
    float mMaxValue = 0.0f;  // 0 or less: no maximum known
    float mValue = 0.0f;
    ProgressState mProgressState = ProgressState::kNormal;
    UTF8String mToolTip;
    bool mRemoveProgressItemAfterCancelation = false;
    bool mRemoveAfterComplete = true;
    SystemTimePoint mCreationTime{};
    std::optional<SystemTimePoint> mStartTime;
    std::optional<SystemTimePoint> mCompletionTime;
    UTF8String mRemainingTime;  // simple duration text, as ConvertMicrosecondDurationToString
    bool mShowProgressOnlyAsText = false;
    UTF8String mCancelToolTip;
  };

  using NotificationFxn = std::function<void(const std::shared_ptr<ProgressItem>&, const UTF8String&)>;
  using NotificationFxnPtr = std::shared_ptr<NotificationFxn>;
  using CancelationFxn = std::function<bool(const std::shared_ptr<ProgressItem>&)>;
  using PauseResumeFxn = std::function<void(const std::shared_ptr<ProgressItem>&, ProgressState&)>;

  static constexpr std::uint32_t kThrottleWindowMs = 100;

  ProgressItem();
  ProgressItem(const UTF8String& title, const Guid& referenceID);
  // Takes `state` as its first record (a holder of `state` keeps its own snapshot).
  ProgressItem(std::shared_ptr<ProgressItemState> state, Guid referenceID);
  // Shares `other`'s record and reference id; station, listeners, functions and refresh interval are its own.
  // Restamps the shared record's creation time.
  ProgressItem(const ProgressItem& other);
  ProgressItem& operator=(const ProgressItem&) = delete;
  virtual ~ProgressItem();

  UTF8String GetTitle() const;
  UTF8String GetStatusMessage() const;
  virtual UTF8String GetToolTip();
  UTF8String GetCancelToolTip() const;
  Guid GetType() const;
  bool GetUnknownProgress() const;
  float GetValue() const;
  float GetMaxValue() const;
  // Value / maximum when the maximum is above 0, else 0.
  float GetNormalizedValue() const;
  ProgressState GetProgressState() const;
  SystemTimePoint GetCreationTime() const;
  std::optional<SystemTimePoint> GetStartTime() const;
  // Milliseconds since the start time (0 without one); keeps counting after completion.
  unsigned long long GetElapsedTimeInMilliseconds() const;
  bool GetRemoveProgressItemAfterCancelation() const;
  bool SupportsRemoveAfterComplete() const;
  bool GetShowProgressOnlyAsText() const;
  std::optional<double> GetRefreshIntervalInSeconds() const;
  bool SupportsCancelation() const;
  bool SupportsPauseAndResume() const;
  const Guid& GetReferenceID() const { return mReferenceID; }
  zorvcore::utility::ImmutableString GetStationID() const { return mStationID; }
  // A snapshot that no later change alters.
  std::shared_ptr<const ProgressItemState> GetStateReadOnly() const;
  ProgressItemState GetCopyOfState() const;

  // Full: maximum above 0 and value equal to it (exactly).
  bool IsComplete() const;                     // full, or failed
  virtual bool IsCompleteOrCancelled() const;  // full, failed or cancelled
  bool IsCancelledOrFailed() const;
  bool IsInProgress() const;       // has a start time
  bool IsPending() const;          // waiting, or normal and not complete
  bool IsProgressRunning() const;  // normal or resumed

  // Stores the value, the maximum unless it is -1.0, a non-empty status text and the tool tip; the first
  // call sets the start time, a later one at the maximum the completion time. Notifies with `statusMessage`
  // (also when empty): at once when the text changed or the value reached the maximum, else throttled.
  void SetProgress(float value, float maxValue, const UTF8String& statusMessage, const UTF8String& toolTip);
  void SetUnknownProgress(const UTF8String& statusMessage);
  void SetStatusMessage(const UTF8String& statusMessage);  // notifies only on a change
  void SetProgressState(ProgressState state);              // notifies only on a change
  void SetToolTip(const UTF8String& toolTip);              // always notifies
  void SetCancelToolTip(const UTF8String& toolTip);        // always notifies
  void SetTitle(const UTF8String& title);                  // title notification only on a change
  void SetType(const Guid& type);
  void SetRemoveAfterComplete(bool remove);
  void SetRemoveProgressItemAfterCancelation(bool remove);
  void SetShowProgressOnlyAsText(bool textOnly);
  void SetRefreshIntervalInSeconds(double seconds);
  // Makes a new record of `state` current; no notification.
  void SetState(ProgressItemState state);
  void SetProgressItemCancelationNotificationFxn(const CancelationFxn& fxn);
  void SetProgressItemPauseResumeNotificationFxn(const PauseResumeFxn& fxn);

  void SetProgressItemChangedNotificationFxn(const NotificationFxnPtr& listener);
  void SetProgressItemTitleChangedNotificationFxn(const NotificationFxnPtr& listener);
  // Process-wide value listeners: run after the item's own, under the global lock.
  static void SetProgressItemChangedGlobalNotificationFxn(const NotificationFxnPtr& listener);
  static void NotifyProgressItemValueChangedGlobalNotification(const std::shared_ptr<ProgressItem>& item,
                                                               const UTF8String& statusMessage);

  // Main thread. Calls the cancel function (none counts as true); on true the state becomes kCancelled,
  // unless the item is failed by then (a job the system ended keeps kFailed). Posts the cancelled message
  // either way. Returns the function's answer.
  bool DoCancelProgress();
  // Main thread. `ioProgressState` (not kNormal) in; the state the pause/resume function left out.
  void DoPauseOrResumeProgress(ProgressState& ioProgressState);

 protected:
  void NotifyValueChanged(const UTF8String& statusMessage, float value);
  void NotifyTitleChanged();

  // The state lock (shared with copies of the item); recursive.
  std::recursive_mutex& GetStateMutex() const;
  // Changes the current record in place under the state lock, the way the setters do; no notification.
  template <typename Change>
  void ModifyState(Change&& change) {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    change(MutableRecord());
  }

 private:
  struct SharedRecord;

  // Under the state lock: the current record, first copied when it was handed out.
  ProgressItemState& MutableRecord();
  const ProgressItemState& Record() const;
  void RegisterOwnStation();
  // Under the state lock: when `applies` to the current record, makes `change`; then, unlocked, notifies the
  // value listeners with the stored status text and value.
  template <typename Applies, typename Change>
  void ChangeThenNotifyValue(Applies&& applies, Change&& change);

  std::recursive_mutex mListenerMutex;
  std::shared_ptr<SharedRecord> mShared;                       // the record and the state lock
  std::shared_ptr<std::atomic<std::uint64_t>> mThrottleToken;  // also held by a throttled call that waits
  zorvcore::utility::ImmutableString mStationID;
  Guid mReferenceID;
  std::vector<NotificationFxnPtr> mValueChangedListeners;  // mListenerMutex
  std::vector<NotificationFxnPtr> mTitleChangedListeners;  // state lock
  CancelationFxn mCancelationFxn;                          // state lock
  PauseResumeFxn mPauseResumeFxn;                          // state lock
  std::optional<double> mRefreshIntervalInSeconds;         // state lock
};

using ProgressItemState = ProgressItem::ProgressItemState;

// SetProgress on `item` when it is not empty.
ZORVAPPSUPPORT_API void SetOptionalProgress(const std::shared_ptr<ProgressItem>& item, float value, float maxValue,
                                            const UTF8String& statusMessage, const UTF8String& toolTip);

// Time texts of the item's times. Every conversion keeps whole seconds only; no time zone is applied.
// The parsers raise the date-time library's exception for a text they reject.
ZORVAPPSUPPORT_API UTF8String ConvertSystemTimeToISOExtendedString(const SystemTimePoint& time);  // 2024-03-05T10:20:30
ZORVAPPSUPPORT_API UTF8String ConvertSystemTimeToString(const SystemTimePoint& time);  // 2024-Mar-05 10:20:30
ZORVAPPSUPPORT_API UTF8String ConvertOptionalSystemTimeToString(const std::optional<SystemTimePoint>& time);
ZORVAPPSUPPORT_API SystemTimePoint ConvertISOExtendedStringToSystemTime(const UTF8String& text);
ZORVAPPSUPPORT_API SystemTimePoint ConvertStringToSystemTime(const UTF8String& text);
ZORVAPPSUPPORT_API std::optional<SystemTimePoint> ConvertStringToOptionalSystemTime(const UTF8String& text);
// HH:MM:SS, then ".ffffff" when there are microseconds; "-" in front when negative.
ZORVAPPSUPPORT_API UTF8String ConvertMicrosecondDurationToString(const std::chrono::microseconds& duration);

}  // namespace zorvappsupport::utility
