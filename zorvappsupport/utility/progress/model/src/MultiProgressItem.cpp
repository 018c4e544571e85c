/*
 * Combines several sub-items into one progress item. Adding a sub-item hooks a value listener into
 * it; each change it reports leads to UpdateProgress, which moves to the main thread, rebuilds the
 * combined record from snapshots of the sub-items and then notifies this item's own listeners.
 * Once the combined record is finished, the sub-items and their listeners are dropped. The
 * inherited state lock also guards the sub-item set, the listener list and the update queue; it is
 * taken before a sub-item's lock and released before notifications go out.
 */
#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"

#include <zorvcore/MainThread.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace zorvappsupport::utility {
namespace {

// With no maximum an item is not full, so 0 of 0 is unfinished unless it failed or was cancelled.
bool IsFinished(const ProgressItemState& state) {
  return (state.mMaxValue > 0.0f && state.mValue == state.mMaxValue) ||
         state.mProgressState == ProgressState::kFailed || state.mProgressState == ProgressState::kCancelled;
}

bool IsRunning(const ProgressItemState& state) {
  return !IsFinished(state) && state.mValue > 0.0f && !state.mUnknownProgress;
}

}  // namespace

// Indirection shared by the item and its listeners, so that one call retargets or disconnects them
// all. It has its own mutex because a weak_ptr must not be written while another thread locks it.
class MultiProgressItem::ListenerTarget {
 public:
  void Set(const std::weak_ptr<MultiProgressItem>& item) {
    std::lock_guard<std::mutex> lock(mMutex);
    mItem = item;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mItem.reset();
  }
  std::shared_ptr<MultiProgressItem> Lock() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItem.lock();
  }

 private:
  std::mutex mMutex;
  std::weak_ptr<MultiProgressItem> mItem;
};

MultiProgressItem::MultiProgressItem() : mListenerTarget(std::make_shared<ListenerTarget>()) {}

MultiProgressItem::MultiProgressItem(const UTF8String& title)
    : ProgressItem(title, Guid::CreateUnique()), mListenerTarget(std::make_shared<ListenerTarget>()) {}

MultiProgressItem::MultiProgressItem(const UTF8String& title, const Guid& referenceID)
    : ProgressItem(title, referenceID), mListenerTarget(std::make_shared<ListenerTarget>()) {}

// The listeners left in the sub-items are not emptied in place, since a sub-item may be calling one on the
// main thread while this runs elsewhere: emptying their target makes them inert at once and drops the last
// reference they held to this item.
MultiProgressItem::~MultiProgressItem() { mListenerTarget->Clear(); }

// Empty when no shared_ptr owns the item, where shared_from_this would throw.
std::weak_ptr<MultiProgressItem> MultiProgressItem::WeakSelf() {
  return std::static_pointer_cast<MultiProgressItem>(weak_from_this().lock());
}

void MultiProgressItem::AddProgressItem(const std::shared_ptr<ProgressItem>& item) { AddProgressItems({item}); }

void MultiProgressItem::AddProgressItems(const ProgressItemList& items) {
  bool inserted = false;
  bool insertedSupportsCancelation = false;
  const std::weak_ptr<MultiProgressItem> weakSelf = WeakSelf();
  // Done here because weak_from_this is still empty during construction.
  mListenerTarget->Set(weakSelf);
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    for (const auto& item : items) {
      // Listening to itself would make each notification start the next recomputation. A nested
      // MultiProgressItem without sub-items counts as complete and is skipped too.
      if (!item || item.get() == this || item->IsCompleteOrCancelled()) continue;
      if (!mProgressItems.insert(item).second) continue;
      inserted = true;
      auto listener = std::make_shared<NotificationFxn>(
          [target = mListenerTarget](const std::shared_ptr<ProgressItem>&, const UTF8String&) {
            // Only a local reference is used after this point: the recomputation may empty this very function.
            if (const auto self = target->Lock()) self->UpdateProgress();
          });
      mListeners.push_back(listener);
      item->SetProgressItemChangedNotificationFxn(listener);
      if (!insertedSupportsCancelation) insertedSupportsCancelation = item->SupportsCancelation();
    }
  }
  // The function captures a weak reference, since a strong one stored in the item itself would
  // keep it alive forever.
  if (insertedSupportsCancelation && !SupportsCancelation()) {
    SetProgressItemCancelationNotificationFxn([weakSelf](const std::shared_ptr<ProgressItem>& item) {
      const auto self = weakSelf.lock();
      return self ? self->OnProgressCanceled(item) : false;
    });
  }
  if (inserted) UpdateProgress();
}

void MultiProgressItem::RemoveProgressItem(const std::shared_ptr<ProgressItem>& item) { RemoveProgressItems({item}); }

void MultiProgressItem::RemoveProgressItems(const ProgressItemList& items) {
  bool erased = false;
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    // The erase stands left of ||, so it still runs for the items after the first hit.
    for (const auto& item : items) erased = mProgressItems.erase(item) > 0 || erased;
  }
  if (erased) UpdateProgress();
}

std::size_t MultiProgressItem::GetProgressItemCount() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  return mProgressItems.size();
}

// An empty set counts as complete here, although its 0 of 0 record is not full.
bool MultiProgressItem::IsCompleteOrCancelled() const {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  return mProgressItems.empty() || ProgressItem::IsCompleteOrCancelled();
}

// Builds the text on demand, one line per unfinished sub-item with the running ones first, and
// keeps it in the record until the next recomputation clears it.
UTF8String MultiProgressItem::GetToolTip() {
  std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
  UTF8String toolTip = ProgressItem::GetToolTip();
  if (!toolTip.empty()) return toolTip;

  struct Entry {
    std::shared_ptr<ProgressItem> item;
    bool running;
    bool finished;
  };
  std::vector<Entry> entries;
  entries.reserve(mProgressItems.size());
  for (const auto& item : mProgressItems) {
    // Both flags come from one snapshot taken before sorting, so the order stays consistent while
    // other threads change the sub-items.
    const auto state = item->GetStateReadOnly();
    entries.push_back({item, IsRunning(*state), IsFinished(*state)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.running && !b.running; });
  for (const auto& entry : entries) {
    if (entry.finished) continue;
    if (!toolTip.empty()) toolTip.push_back(static_cast<zorvcore::UTF8Char>('\n'));
    toolTip += entry.item->GetToolTip();
  }
  ModifyState([&](ProgressItemState& state) { state.mToolTip = toolTip; });
  return toolTip;
}

void MultiProgressItem::UpdateProgress() {
  if (zorvcore::threads::CurrentThreadIsMainThread()) {
    UpdateProgressOnMainThread();
    return;
  }
  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> queue;
  {
    std::lock_guard<std::recursive_mutex> lock(GetStateMutex());
    // The queue is made on the first request from another thread and reused after that. Its weak
    // reference lets the item die while a request is waiting.
    if (!mUpdateQueue) {
      const std::weak_ptr<MultiProgressItem> weakSelf = std::static_pointer_cast<MultiProgressItem>(shared_from_this());
      mUpdateQueue = zorvcore::threads::QueueOnlyOnce::Create(
          [weakSelf] {
            if (const auto self = weakSelf.lock()) self->UpdateProgressOnMainThread();
          },
          zorvcore::threads::GetRegisteredMainThread(), std::chrono::milliseconds{30},
          std::chrono::milliseconds{0});
    }
    queue = mUpdateQueue;
  }
  queue->Request();
}

// Each sub-item weighs 1, whatever its own maximum. With one finished, one at 5 of 10 and one
// without a maximum, the sum is 1 + 0.5 + 0, so the record shows 1.5 of 3.
void MultiProgressItem::UpdateProgressOnMainThread() {
  float value;
  {
    std::unique_lock<std::recursive_mutex> lock(GetStateMutex());
    ProgressItemState result;
    if (!mProgressItems.empty()) {
      std::shared_ptr<const ProgressItemState> representative;
      bool representativeRunning = false;
      float sum = 0.0f;
      float count = 0.0f;
      bool allUnknown = true;
      std::optional<SystemTimePoint> earliestStart;
      for (const auto& item : mProgressItems) {
        auto state = item->GetStateReadOnly();
        const bool finished = IsFinished(*state);
        const bool running = IsRunning(*state);
        // Takes the first sub-item, then switches once to the first running one; it supplies the
        // fields not overwritten below, such as title and status text.
        if (!representative || (!representativeRunning && running)) {
          representative = state;
          representativeRunning = running;
        }
        // A sub-item that failed at 2 of 10 adds a whole 1, otherwise the sum could not reach the
        // count.
        if (finished) {
          sum += 1.0f;
        } else if (state->mMaxValue > 0.0f) {
          sum += state->mValue / state->mMaxValue;
        }
        count += 1.0f;
        allUnknown = allUnknown && state->mUnknownProgress;
        if (state->mStartTime && (!earliestStart || *state->mStartTime < *earliestStart)) {
          earliestStart = state->mStartTime;
        }
      }
      result = *representative;
      result.mValue = sum;
      result.mMaxValue = count;
      result.mUnknownProgress = allUnknown;
      result.mStartTime = earliestStart;
      result.mToolTip.clear();
    }
    // Resetting under the same lock makes sub-items added later start a new count.
    if (IsFinished(result)) ResetProgressItemsWhileLocked(lock);
    value = result.mValue;
    SetState(std::move(result));
  }
  // Sent unlocked because listeners may call back into the item; the value was copied under the
  // lock.
  NotifyValueChanged(UTF8String(), value);
}

// The unused parameter makes callers show that they hold the state lock.
void MultiProgressItem::ResetProgressItemsWhileLocked(std::unique_lock<std::recursive_mutex>&) {
  SetProgressItemCancelationNotificationFxn({});
  // The sub-items share these function objects and keep their entries, so emptying the function is
  // what silences them.
  for (const auto& listener : mListeners) *listener = nullptr;
  mListeners.clear();
  mProgressItems.clear();
}

// The list is copied before the reset clears the set, and the caller can work on it without the
// lock.
MultiProgressItem::ProgressItemList MultiProgressItem::TakeProgressItems() {
  std::unique_lock<std::recursive_mutex> lock(GetStateMutex());
  ProgressItemList items(mProgressItems.begin(), mProgressItems.end());
  ResetProgressItemsWhileLocked(lock);
  return items;
}

bool MultiProgressItem::OnProgressCanceled(const std::shared_ptr<ProgressItem>&) {
  // The listeners are emptied first, so the sub-items' cancellation does not come back as recomputations.
  bool cancelled = false;
  // DoCancelProgress stands left of ||, so every sub-item is asked even after one has agreed; the
  // result is true when at least one did.
  for (const auto& item : TakeProgressItems()) cancelled = item->DoCancelProgress() || cancelled;
  SetProgressState(ProgressState::kCancelled);
  return cancelled;
}

}  // namespace zorvappsupport::utility
