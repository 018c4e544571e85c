/*
 * Stores the progress of one job and reports its changes. The state sits in a record that copies
 * of an item share, guarded by a recursive mutex and cloned before a write if a reader was given
 * it. Setters that notify do so after releasing the lock: listeners run on the main thread and a
 * message goes to the item's station. SetProgress throttles these notices, except for new status
 * text or a reached maximum. Notifying needs shared_from_this, so a shared_ptr must own the item.
 * The last functions convert times to text and back, and durations to text.
 */
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/MessageStation.h>
#include <zorvcore/NumericCast.h>
#include <zorvcore/ThrottleCall.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvappsupport::utility {
namespace {

namespace pt = boost::posix_time;
using zorvcore::threads::CurrentThreadIsMainThread;

constexpr const char* kSource = "utility/progress/model/src/ProgressItem";
constexpr const char* kMainThreadCondition = "zorvcore::threads::CurrentThreadIsMainThread()";

void ReportAssert(int line, const char* function, const char* condition, std::string_view message) {
  zorvcore::debug::DoSimpleAssert(kSource, line, function, condition, message);
}

// The process-wide value listeners. The list never shrinks; at unload every function still in it is
// emptied before the list goes, so a holder of an entry calls nothing afterwards.
struct GlobalListeners {
  std::recursive_mutex mutex;
  std::vector<ProgressItem::NotificationFxnPtr> listeners;

  ~GlobalListeners() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto& listener : listeners) {
      if (listener) *listener = nullptr;
    }
  }

  static GlobalListeners& Instance() {
    static GlobalListeners sListeners;
    return sListeners;
  }
};

// Calls each non-empty listener of `listeners` with (item, text).
void CallListeners(const std::vector<ProgressItem::NotificationFxnPtr>& listeners,
                   const std::shared_ptr<ProgressItem>& item, const UTF8String& text) {
  for (const auto& listener : listeners) {
    if (listener && *listener) (*listener)(item, text);
  }
}

// Needs a positive maximum and exact equality: 4 of 4 is full, while 5 of 4 and 0 of 0 are not.
bool IsFull(const ProgressItemState& state) { return state.mMaxValue > 0.0f && state.mValue == state.mMaxValue; }

const pt::ptime& Epoch() {
  static const pt::ptime sEpoch(boost::gregorian::date(1970, 1, 1));
  return sEpoch;
}

// Rounds down to whole seconds, also before 1970: half a second before the epoch becomes -1, where
// a duration_cast would give 0. Time strings therefore carry no fraction of a second.
pt::ptime ToBoostTime(const SystemTimePoint& time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return Epoch() + pt::seconds(static_cast<long>(seconds));
}

SystemTimePoint FromBoostTime(const pt::ptime& time) {
  const auto seconds = (time - Epoch()).total_seconds();
  return SystemTimePoint(std::chrono::seconds(seconds));
}

std::shared_ptr<ProgressItemState> StateWithTitle(const UTF8String& title) {
  auto state = std::make_shared<ProgressItemState>();
  state->mTitle = title;
  return state;
}

UTF8String ToUTF8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

}  // namespace

// The copy constructor shares this holder, so a change made through one item is seen through its
// copies. `mutex` guards both other fields and is the one GetStateMutex returns.
struct ProgressItem::SharedRecord {
  std::recursive_mutex mutex;
  std::shared_ptr<ProgressItemState> record;
  bool handedOut = false;  // `record` was given to a reader: the next change works on a copy
};

ProgressItem::ProgressItem() : ProgressItem(UTF8String(), Guid::CreateUnique()) {}

ProgressItem::ProgressItem(const UTF8String& title, const Guid& referenceID)
    : ProgressItem(StateWithTitle(title), referenceID) {}

ProgressItem::ProgressItem(std::shared_ptr<ProgressItemState> state, Guid referenceID)
    : mShared(std::make_shared<SharedRecord>()),
      mThrottleToken(std::make_shared<std::atomic<std::uint64_t>>(0)),
      mReferenceID(referenceID) {
  // A null `state` is replaced by a default one, because Record and MutableRecord dereference the
  // pointer without a test.
  mShared->record = state ? std::move(state) : std::make_shared<ProgressItemState>();
  mShared->handedOut = true;  // the caller may still hold it
  RegisterOwnStation();
}

// The copy shares the record and the reference ID but starts without listeners or functions and
// has its own throttle token and station. With a shared station, the first destructor to run would
// dispose of the one the other item still uses.
ProgressItem::ProgressItem(const ProgressItem& other)
    : std::enable_shared_from_this<ProgressItem>(),
      mShared(other.mShared),
      mThrottleToken(std::make_shared<std::atomic<std::uint64_t>>(0)),
      mReferenceID(other.mReferenceID) {
  RegisterOwnStation();
}

ProgressItem::~ProgressItem() { zorvcore::messaging::DisposeStation(mStationID); }

// Runs inside the constructors, where no shared_ptr owns the item yet. A setter that notifies
// would throw from shared_from_this here, so the creation time goes through ModifyState.
void ProgressItem::RegisterOwnStation() {
  mStationID = zorvcore::messaging::UniqueStationID();
  zorvcore::messaging::RegisterStation(mStationID);
  ModifyState([](ProgressItemState& state) { state.mCreationTime = zorvcore::utility::GetSystemTimePoint(); });
}

std::recursive_mutex& ProgressItem::GetStateMutex() const { return mShared->mutex; }

// Copy on write: once GetStateReadOnly has handed out the record, the next change clones it and
// the reader keeps the old values. Further changes write to the clone in place until it is handed
// out in turn. The caller must hold the state mutex and drop the reference before releasing it.
ProgressItemState& ProgressItem::MutableRecord() {
  if (mShared->handedOut) {
    mShared->record = std::make_shared<ProgressItemState>(*mShared->record);
    mShared->handedOut = false;
  }
  return *mShared->record;
}

const ProgressItemState& ProgressItem::Record() const { return *mShared->record; }

// Makes up a whole function body: it locks, binds `state` and returns, so the result is copied
// before the lock is released. The mutex has to be recursive because an expression may call
// another getter, as IsPending does with IsComplete.
#define ZORV_PROGRESS_READ(expression)                         \
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex()); \
  const ProgressItemState& state = Record();                   \
  return (expression)

UTF8String ProgressItem::GetTitle() const { ZORV_PROGRESS_READ(state.mTitle); }
UTF8String ProgressItem::GetStatusMessage() const { ZORV_PROGRESS_READ(state.mStatusMessage); }
UTF8String ProgressItem::GetToolTip() { ZORV_PROGRESS_READ(state.mToolTip); }
UTF8String ProgressItem::GetCancelToolTip() const { ZORV_PROGRESS_READ(state.mCancelToolTip); }
Guid ProgressItem::GetType() const { ZORV_PROGRESS_READ(state.mType); }
bool ProgressItem::GetUnknownProgress() const { ZORV_PROGRESS_READ(state.mUnknownProgress); }
float ProgressItem::GetValue() const { ZORV_PROGRESS_READ(state.mValue); }
float ProgressItem::GetMaxValue() const { ZORV_PROGRESS_READ(state.mMaxValue); }
// Not clamped: 5 of 4 gives 1.25. A maximum of zero or less gives 0 instead of a division.
float ProgressItem::GetNormalizedValue() const {
  ZORV_PROGRESS_READ(state.mMaxValue > 0.0f ? state.mValue / state.mMaxValue : 0.0f);
}
ProgressState ProgressItem::GetProgressState() const { ZORV_PROGRESS_READ(state.mProgressState); }
SystemTimePoint ProgressItem::GetCreationTime() const { ZORV_PROGRESS_READ(state.mCreationTime); }
std::optional<SystemTimePoint> ProgressItem::GetStartTime() const { ZORV_PROGRESS_READ(state.mStartTime); }
bool ProgressItem::GetRemoveProgressItemAfterCancelation() const {
  ZORV_PROGRESS_READ(state.mRemoveProgressItemAfterCancelation);
}
bool ProgressItem::SupportsRemoveAfterComplete() const { ZORV_PROGRESS_READ(state.mRemoveAfterComplete); }
bool ProgressItem::GetShowProgressOnlyAsText() const { ZORV_PROGRESS_READ(state.mShowProgressOnlyAsText); }
// A failed item counts as complete whatever its value. A cancelled one below its maximum does not;
// IsCompleteOrCancelled includes it.
bool ProgressItem::IsComplete() const {
  ZORV_PROGRESS_READ(IsFull(state) || state.mProgressState == ProgressState::kFailed);
}
bool ProgressItem::IsCompleteOrCancelled() const {
  ZORV_PROGRESS_READ(IsFull(state) || state.mProgressState == ProgressState::kFailed ||
                     state.mProgressState == ProgressState::kCancelled);
}
bool ProgressItem::IsCancelledOrFailed() const {
  ZORV_PROGRESS_READ(state.mProgressState == ProgressState::kFailed ||
                     state.mProgressState == ProgressState::kCancelled);
}
// Tests for the start time that the first SetProgress sets. Finishing does not clear it, so the
// answer stays true afterwards.
bool ProgressItem::IsInProgress() const { ZORV_PROGRESS_READ(state.mStartTime.has_value()); }
bool ProgressItem::IsPending() const {
  ZORV_PROGRESS_READ(state.mProgressState == ProgressState::kWaiting ||
                     (state.mProgressState == ProgressState::kNormal && !IsComplete()));
}
bool ProgressItem::IsProgressRunning() const {
  ZORV_PROGRESS_READ(state.mProgressState == ProgressState::kNormal || state.mProgressState == ProgressState::kResumed);
}

#undef ZORV_PROGRESS_READ

// Ticks are taken as 100 nanoseconds, so 10000 of them make a millisecond: 25,000,000 ticks give
// 2500. An item that has not started gives 0.
unsigned long long ProgressItem::GetElapsedTimeInMilliseconds() const {
  const auto start = GetStartTime();
  if (!start) return 0;
  const auto ticks = (zorvcore::utility::GetSystemTimePoint() - *start).count();
  return static_cast<unsigned long long>(ticks / 10000);
}

std::optional<double> ProgressItem::GetRefreshIntervalInSeconds() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  return mRefreshIntervalInSeconds;
}

bool ProgressItem::SupportsCancelation() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  return static_cast<bool>(mCancelationFxn);
}

bool ProgressItem::SupportsPauseAndResume() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  return static_cast<bool>(mPauseResumeFxn);
}

// Hands out the record itself. The flag makes the next change work on a clone, so the snapshot
// does not change under its reader. GetCopyOfState copies at once and needs no flag.
std::shared_ptr<const ProgressItemState> ProgressItem::GetStateReadOnly() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  mShared->handedOut = true;
  return mShared->record;
}

ProgressItemState ProgressItem::GetCopyOfState() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  return Record();
}

// A maxValue of -1 keeps the former maximum and an empty statusMessage keeps the former text, but
// an empty toolTip does clear the tooltip. A status text that differs from the stored one makes
// the notice immediate.
void ProgressItem::SetProgress(float value, float maxValue, const UTF8String& statusMessage,
                               const UTF8String& toolTip) {
  bool immediate = false;
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    ProgressItemState& state = MutableRecord();
    state.mUnknownProgress = false;
    state.mValue = value;
    if (!statusMessage.empty() && statusMessage != state.mStatusMessage) {
      state.mStatusMessage = statusMessage;
      immediate = true;
    }
    state.mToolTip = toolTip;
    if (maxValue != -1.0f) state.mMaxValue = maxValue;

    // Reaching the maximum (within float precision) is never throttled.
    constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
    // The first test is an absolute tolerance for small numbers, the second a relative one: at a
    // maximum of 1000 it accepts a distance below about 0.00012. This decides on throttling alone;
    // IsComplete needs exact equality.
    const float distance = std::fabs(state.mValue - state.mMaxValue);
    if (distance <= kEpsilon || distance < std::max(std::fabs(state.mMaxValue), std::fabs(state.mValue)) * kEpsilon) {
      immediate = true;
    }

    const auto now = zorvcore::utility::GetSystemTimePoint();
    // The first call just starts the clock, as there is no elapsed time to estimate from yet.
    if (!state.mStartTime) {
      state.mStartTime = now;
    } else {
      if (state.mValue > 0.0f && state.mMaxValue > 0.0f) {
        // Assumes the average speed so far. Ten seconds for 25 of 100 give 10,000,000 microseconds
        // times 4, a total of 40 seconds, so 30 remain and "00:00:30" is stored. The test above
        // keeps a value of 0 out of the division, and the last estimate then stays.
        const std::int64_t elapsed = (now - *state.mStartTime).count() / 10;
        const double estimate = static_cast<double>(elapsed) * static_cast<double>(state.mMaxValue / state.mValue);
        // An estimate beyond 64 bits (or not a number) leaves no remaining time rather than a wrong one.
        const auto total = zorvcore::TryNumericCast<std::int64_t>(estimate);
        state.mRemainingTime =
            total ? ConvertMicrosecondDurationToString(std::chrono::microseconds(*total - elapsed)) : UTF8String();
      }
      if (state.mValue == state.mMaxValue) state.mCompletionTime = now;
    }
  }

  if (immediate) {
    NotifyValueChanged(statusMessage, value);
    return;
  }
  // The throttled call holds the item weakly and the token strongly: the token stays valid while the call
  // waits, and the call does nothing once the item is gone.
  const std::weak_ptr<ProgressItem> weakItem = shared_from_this();
  auto token = mThrottleToken;
  zorvcore::threads::ThrottleCall(
      [weakItem, token, statusMessage, value] {
        if (const auto item = weakItem.lock()) item->NotifyValueChanged(statusMessage, value);
      },
      kThrottleWindowMs, *token);
}

// Test and change share one lock, so no other thread can alter the record between them. `applies`
// reads through Record, so a refused change costs no clone. Text and value are copied out for the
// notice, which goes out after this lock is released.
template <typename Applies, typename Change>
void ProgressItem::ChangeThenNotifyValue(Applies&& applies, Change&& change) {
  UTF8String statusMessage;
  float value;
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    if (!applies(Record())) return;
    ProgressItemState& state = MutableRecord();
    change(state);
    statusMessage = state.mStatusMessage;
    value = state.mValue;
  }
  NotifyValueChanged(statusMessage, value);
}

namespace {
constexpr auto kAlways = [](const ProgressItemState&) { return true; };
}  // namespace

// Value and maximum are kept, and the next SetProgress turns the flag off again.
void ProgressItem::SetUnknownProgress(const UTF8String& statusMessage) {
  ChangeThenNotifyValue(kAlways, [&](ProgressItemState& state) {
    state.mUnknownProgress = true;
    state.mStatusMessage = statusMessage;
  });
}

void ProgressItem::SetStatusMessage(const UTF8String& statusMessage) {
  ChangeThenNotifyValue([&](const ProgressItemState& state) { return state.mStatusMessage != statusMessage; },
                        [&](ProgressItemState& state) { state.mStatusMessage = statusMessage; });
}

// Setting the present state again sends no notice. The notice carries the stored status message,
// so when both change, the text has to be set first.
void ProgressItem::SetProgressState(ProgressState progressState) {
  ChangeThenNotifyValue([&](const ProgressItemState& state) { return state.mProgressState != progressState; },
                        [&](ProgressItemState& state) { state.mProgressState = progressState; });
}

void ProgressItem::SetToolTip(const UTF8String& toolTip) {
  ChangeThenNotifyValue(kAlways, [&](ProgressItemState& state) { state.mToolTip = toolTip; });
}

void ProgressItem::SetCancelToolTip(const UTF8String& toolTip) {
  ChangeThenNotifyValue(kAlways, [&](ProgressItemState& state) { state.mCancelToolTip = toolTip; });
}

void ProgressItem::SetTitle(const UTF8String& title) {
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    if (Record().mTitle == title) return;
    MutableRecord().mTitle = title;
  }
  NotifyTitleChanged();
}

void ProgressItem::SetType(const Guid& type) {
  ModifyState([&](ProgressItemState& state) { state.mType = type; });
}

void ProgressItem::SetRemoveAfterComplete(bool remove) {
  ModifyState([&](ProgressItemState& state) { state.mRemoveAfterComplete = remove; });
}

void ProgressItem::SetRemoveProgressItemAfterCancelation(bool remove) {
  ModifyState([&](ProgressItemState& state) { state.mRemoveProgressItemAfterCancelation = remove; });
}

void ProgressItem::SetShowProgressOnlyAsText(bool textOnly) {
  ModifyState([&](ProgressItemState& state) { state.mShowProgressOnlyAsText = textOnly; });
}

// Stored in the item and not in the shared record, so copies of the item do not see it.
void ProgressItem::SetRefreshIntervalInSeconds(double seconds) {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  mRefreshIntervalInSeconds = seconds;
}

// Replaces the whole record, times included, without a notice. Nobody else holds the new record,
// so handedOut is false and the next change needs no clone; readers of the former record keep it
// unchanged.
void ProgressItem::SetState(ProgressItemState state) {
  auto record = std::make_shared<ProgressItemState>(std::move(state));
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  mShared->record = std::move(record);
  mShared->handedOut = false;
}

void ProgressItem::SetProgressItemCancelationNotificationFxn(const CancelationFxn& fxn) {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  mCancelationFxn = fxn;
}

void ProgressItem::SetProgressItemPauseResumeNotificationFxn(const PauseResumeFxn& fxn) {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  mPauseResumeFxn = fxn;
}

// This list has a mutex of its own, so adding a listener does not wait for state changes. The
// title listeners below use the state mutex instead.
void ProgressItem::SetProgressItemChangedNotificationFxn(const NotificationFxnPtr& listener) {
  std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
  mValueChangedListeners.push_back(listener);
}

void ProgressItem::SetProgressItemTitleChangedNotificationFxn(const NotificationFxnPtr& listener) {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  mTitleChangedListeners.push_back(listener);
}

void ProgressItem::SetProgressItemChangedGlobalNotificationFxn(const NotificationFxnPtr& listener) {
  auto& globals = GlobalListeners::Instance();
  std::lock_guard<std::recursive_mutex> lock(globals.mutex);
  globals.listeners.push_back(listener);
}

void ProgressItem::NotifyProgressItemValueChangedGlobalNotification(const std::shared_ptr<ProgressItem>& item,
                                                                    const UTF8String& statusMessage) {
  auto& globals = GlobalListeners::Instance();
  std::lock_guard<std::recursive_mutex> lock(globals.mutex);
  CallListeners(globals.listeners, item, statusMessage);
}

// `self` keeps the item alive until the main-thread call has run. The list is copied when that
// call runs, so a listener added in the meantime is included, and the copy lets a listener add
// another one during the loop. The item's own listeners come before the global ones.
void ProgressItem::NotifyValueChanged(const UTF8String& statusMessage, float value) {
  const std::shared_ptr<ProgressItem> self = shared_from_this();
  zorvcore::threads::CallFromMainThread(
      [self, statusMessage] {
        std::vector<NotificationFxnPtr> listeners;
        {
          std::lock_guard<std::recursive_mutex> lock(self->mListenerMutex);
          listeners = self->mValueChangedListeners;
        }
        CallListeners(listeners, self, statusMessage);
        NotifyProgressItemValueChangedGlobalNotification(self, statusMessage);
      },
      std::chrono::milliseconds{0}, true);
  zorvcore::messaging::PostMessageToUIThread(mStationID, ProgressItemValueChangedMessage(self, statusMessage, value),
                                             false);
}

// Takes the same route as a value change, but with the title listeners and without the global
// ones.
void ProgressItem::NotifyTitleChanged() {
  const std::shared_ptr<ProgressItem> self = shared_from_this();
  zorvcore::threads::CallFromMainThread(
      [self, title = GetTitle()] {
        std::vector<NotificationFxnPtr> listeners;
        {
          std::lock_guard<std::recursive_mutex> lock(self->GetStateMutex());
          listeners = self->mTitleChangedListeners;
        }
        CallListeners(listeners, self, title);
      },
      std::chrono::milliseconds{0}, true);
  zorvcore::messaging::PostMessageToUIThread(mStationID, ProgressItemTitleChangedMessage(self, GetTitle()), false);
}

// Without a function the item counts as cancelled; otherwise the function decides, and a false
// answer leaves the state alone. The function is copied under the lock and called after its
// release, so other threads can use the item while it runs.
bool ProgressItem::DoCancelProgress() {
  if (!CurrentThreadIsMainThread()) {
    ReportAssert(__LINE__, "zorvappsupport::utility::ProgressItem::DoCancelProgress", kMainThreadCondition,
                 "ProgressItem::DoCancelProgress not called from main thread!");
    return false;  // nothing was cancelled
  }
  CancelationFxn cancel;
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    cancel = mCancelationFxn;
  }
  const std::shared_ptr<ProgressItem> self = shared_from_this();
  const bool cancelled = cancel ? cancel(self) : true;
  // A job that its function (or the system) ended as failed keeps that state, which counts as complete.
  if (cancelled && GetProgressState() != ProgressState::kFailed) SetProgressState(ProgressState::kCancelled);
  zorvcore::messaging::PostMessageToUIThread(mStationID, ProgressItemCancelledMessage(self), false);
  return cancelled;
}

// `ioProgressState` is the state asked for, and kNormal is not accepted as one. Both preconditions
// are tested before the return, so a call that breaks both reports both. An item already in the
// wanted state is left alone, without a message.
void ProgressItem::DoPauseOrResumeProgress(ProgressState& ioProgressState) {
  constexpr const char* kFunction = "zorvappsupport::utility::ProgressItem::DoPauseOrResumeProgress";
  bool refused = false;
  if (ioProgressState == ProgressState::kNormal) {
    ReportAssert(__LINE__, kFunction, "ioProgressState != ProgressState::kNormal", "");
    refused = true;
  }
  if (!CurrentThreadIsMainThread()) {
    ReportAssert(__LINE__, kFunction, kMainThreadCondition,
                 "ProgressItem::DoPauseOrResumeProgress not called from main thread!");
    refused = true;
  }
  if (refused) return;

  PauseResumeFxn pauseResume;
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    if (Record().mProgressState == ioProgressState) return;
    pauseResume = mPauseResumeFxn;
  }
  const std::shared_ptr<ProgressItem> self = shared_from_this();
  if (pauseResume) {
    // The variable is read again after this call, so a function that takes it by reference can
    // change the state that is stored and posted.
    pauseResume(self, ioProgressState);
    SetProgressState(ioProgressState);
  }
  zorvcore::messaging::PostMessageToUIThread(mStationID, ProgressItemPauseResumeMessage(self, ioProgressState), false);
}

// Counterpart of CreateOptionalProgressItem: with a null item the call does nothing.
void SetOptionalProgress(const std::shared_ptr<ProgressItem>& item, float value, float maxValue,
                         const UTF8String& statusMessage, const UTF8String& toolTip) {
  if (item) item->SetProgress(value, maxValue, statusMessage, toolTip);
}

// Ninety seconds after the epoch become "1970-01-01T00:01:30", where ConvertSystemTimeToString
// gives "1970-Jan-01 00:01:30".
UTF8String ConvertSystemTimeToISOExtendedString(const SystemTimePoint& time) {
  return ToUTF8(pt::to_iso_extended_string(ToBoostTime(time)));
}

UTF8String ConvertSystemTimeToString(const SystemTimePoint& time) {
  return ToUTF8(pt::to_simple_string(ToBoostTime(time)));
}

UTF8String ConvertOptionalSystemTimeToString(const std::optional<SystemTimePoint>& time) {
  return time ? ConvertSystemTimeToString(*time) : UTF8String();
}

// Expects date and time joined by 'T', while ConvertStringToSystemTime expects a space between
// them. Exceptions that Boost throws for malformed text pass through to the caller.
SystemTimePoint ConvertISOExtendedStringToSystemTime(const UTF8String& text) {
  return FromBoostTime(
      boost::date_time::parse_delimited_time<pt::ptime>(std::string(zorvcore::AsStringView(text)), 'T'));
}

SystemTimePoint ConvertStringToSystemTime(const UTF8String& text) {
  return FromBoostTime(pt::time_from_string(std::string(zorvcore::AsStringView(text))));
}

// Empty text stands for no time, matching ConvertOptionalSystemTimeToString, and is caught here
// before Boost would try to parse it.
std::optional<SystemTimePoint> ConvertStringToOptionalSystemTime(const UTF8String& text) {
  if (text.empty()) return std::nullopt;
  return ConvertStringToSystemTime(text);
}

// 90,000,000 microseconds give "00:01:30". A fraction appears only when there is one: 1,500,000
// give "00:00:01.500000".
UTF8String ConvertMicrosecondDurationToString(const std::chrono::microseconds& duration) {
  return ToUTF8(pt::to_simple_string(pt::microseconds(duration.count())));
}

}  // namespace zorvappsupport::utility
