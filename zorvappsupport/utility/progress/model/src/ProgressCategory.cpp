/*
 * Keeps a named group of progress items in a map from reference ID to item and reports arrivals
 * and removals to the container. AddProgressItem puts an item into the map and into a combined
 * overall item; the removal methods take items out again or, while mPreventDeletingItems is set,
 * keep them. One recursive mutex guards map and flags, so methods can call each other while
 * holding it. Notices travel through AsyncCallFromMainThread with a pointer from shared_from_this,
 * so a shared_ptr must own the category before items are added or removed.
 */
#include "zorvappsupport/utility/progress/model/ProgressCategory.h"

#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>

#include <utility>

#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

namespace zorvappsupport::utility {
namespace {

constexpr const char* kSource = "utility/progress/model/src/ProgressCategory";

void ReportAssert(int line, const char* function, const char* condition, std::string_view message) {
  zorvcore::debug::DoSimpleAssert(kSource, line, function, condition, message);
}

UTF8String Text(const char* text) { return zorvcore::Std8ToUTF8String(text); }

// An item waits until its first SetProgress call gives it a start time. Completion is tested too,
// because an item can fail without ever starting. A cancelled item that never started still counts
// as waiting, since IsComplete looks for a full value or kFailed, not for kCancelled.
bool IsWaiting(const ProgressItem& item) { return !item.IsComplete() && !item.IsInProgress(); }

void QueueItemRemoved(std::shared_ptr<ProgressCategory> category, std::shared_ptr<ProgressItem> item) {
  zorvcore::threads::AsyncCallFromMainThread(
      [category = std::move(category), item = std::move(item)] {
        ProgressCategoryContainer::NotifyProgressItemRemoved(category, item);
      });
}

// One main-thread call that announces the removal of each item of `items`, in order.
void NotifyProgressItemsRemoved(ProgressCategory::ProgressItemList items, std::shared_ptr<ProgressCategory> category) {
  zorvcore::threads::AsyncCallFromMainThread(
      [items = std::move(items), category = std::move(category)] {
        for (const auto& item : items) ProgressCategoryContainer::NotifyProgressItemRemoved(category, item);
      });
}

}  // namespace

// The return value is built before `lock` is destroyed, so the copy is made under the lock and the
// caller holds no reference into guarded state.
template <typename T>
T ProgressCategory::Locked(const T& member) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return member;
}

template <typename T>
void ProgressCategory::Store(T& member, const T& value) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  member = value;
}

ProgressCategory::ProgressCategory() = default;

// The overall item takes its title from mTitle because `title` has been moved from. Members are
// initialised in the order the class declares them, not the order written here, so mTitle must
// stay declared before mOverallProgressItem.
ProgressCategory::ProgressCategory(UTF8String categoryID, UTF8String title)
    : mTitle(std::move(title)),
      mCategoryID(std::move(categoryID)),
      mOverallProgressItem(std::make_shared<MultiProgressItem>(mTitle)) {}

// Copies the title and the five flags, but not the items, category ID, column names, icon path or
// cancelation function. The overall item is made new, so items added to the copy do not enter the
// original's total.
ProgressCategory::ProgressCategory(const ProgressCategory& other)
    : std::enable_shared_from_this<ProgressCategory>(), mTitle(other.mTitle) {
  std::lock_guard<std::recursive_mutex> lock(other.mMutex);
  mShowNumberOfProcessingProgressItems = other.mShowNumberOfProcessingProgressItems;
  mPreventDeletingItems = other.mPreventDeletingItems;
  mProgressRunning = other.mProgressRunning;
  mShowOnlyStatusColumn = other.mShowOnlyStatusColumn;
  mShowInHeaderBar = other.mShowInHeaderBar;
  mOverallProgressItem = std::make_shared<MultiProgressItem>(mTitle);
}

ProgressCategory::~ProgressCategory() = default;

// An item whose reference ID is already in the map replaces the earlier one without a removal
// notice. Null is refused here and in SetProgressItems, which lets the other methods dereference
// map values untested.
void ProgressCategory::AddProgressItem(const std::shared_ptr<ProgressItem>& item) {
  if (!item) return;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mProgressItems[item->GetReferenceID()] = item;
    mProgressRunning = true;
    if (mOverallProgressItem) mOverallProgressItem->AddProgressItem(item);
  }
  zorvcore::threads::AsyncCallFromMainThread(
      [category = shared_from_this(), item] { ProgressCategoryContainer::NotifyProgressItemAdded(category, item); });
}

std::shared_ptr<ProgressItem> ProgressCategory::CreateProgressItem(const UTF8String& title) {
  return CreateProgressItemWithReference(title, Guid::CreateUnique());
}

std::shared_ptr<ProgressItem> ProgressCategory::CreateProgressItemWithReference(const UTF8String& title,
                                                                                const Guid& referenceID) {
  auto item = std::make_shared<ProgressItem>(title, referenceID);
  AddProgressItem(item);
  return item;
}

// Compares pointers, not reference IDs, so another object with the same ID is not taken for the
// item. The caller must hold mMutex for as long as it uses the iterator, since another thread
// could erase the entry.
ProgressCategory::ItemMap::iterator ProgressCategory::FindItem(const std::shared_ptr<ProgressItem>& item) {
  for (auto it = mProgressItems.begin(); it != mProgressItems.end(); ++it) {
    if (it->second == item) return it;
  }
  return mProgressItems.end();
}

// With deleting allowed, an unfinished item is erased, and a complete one only if it supports
// removal after completion. With deleting prevented, an unfinished item stays in the map, marked
// as failed. In these cases the item also leaves the overall item, whereas a complete item that
// stays returns early and keeps its part there.
void ProgressCategory::RemoveProgressItem(const std::shared_ptr<ProgressItem>& item) {
  bool removed = false;
  bool stopped = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const auto found = FindItem(item);
    if (found != mProgressItems.end()) {
      const bool done = item->IsComplete();
      if (!mPreventDeletingItems && (!done || item->SupportsRemoveAfterComplete())) {
        mProgressItems.erase(found);
        removed = true;
      } else if (done) {
        return;  // kept as it is: nothing to announce, the overall item stays as it was
      } else {
        // The text goes first because SetProgressState notifies with the stored status message, so
        // the failure notice already carries the quit text.
        item->SetStatusMessage(Text(kUnexpectedQuitStatus));
        item->SetProgressState(ProgressState::kFailed);
      }
    }
    if (mProgressItems.empty()) {
      mProgressRunning = false;
      stopped = true;
    }
    if (mOverallProgressItem) mOverallProgressItem->RemoveProgressItem(item);
  }
  // The stopped notice goes first: the container hears of it before the removal of the last item.
  if (stopped) {
    zorvcore::threads::AsyncCallFromMainThread(
        [category = shared_from_this()] { ProgressCategoryContainer::NotifyProgressStopped(category); });
  }
  if (removed) QueueItemRemoved(shared_from_this(), item);
}

// Complete includes failed, so failed items go here as well as in RemoveCancelledJobs, while
// cancelled ones below their maximum stay.
void ProgressCategory::RemoveDoneJobs() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mPreventDeletingItems) return;
  for (auto it = mProgressItems.begin(); it != mProgressItems.end();) {
    if (it->second->IsComplete()) {
      QueueItemRemoved(shared_from_this(), it->second);
      it = mProgressItems.erase(it);
    } else {
      ++it;
    }
  }
}

void ProgressCategory::RemoveCancelledJobs() {
  ProgressItemList removed;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mPreventDeletingItems) return;
    for (auto it = mProgressItems.begin(); it != mProgressItems.end();) {
      if (it->second->IsCancelledOrFailed()) {
        removed.push_back(it->second);
        it = mProgressItems.erase(it);
      } else {
        ++it;
      }
    }
  }
  NotifyProgressItemsRemoved(std::move(removed), shared_from_this());
}

// With deleting prevented, waiting items are kept and marked as failed, which makes them complete
// and so no longer waiting. With deleting allowed, they are erased at once and cancelled later, on
// the main thread.
void ProgressCategory::RemoveWaitingJobs() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mPreventDeletingItems) {
    bool marked = false;
    for (const auto& [id, item] : mProgressItems) {
      if (!IsWaiting(*item)) continue;
      item->SetStatusMessage(Text(kQuitWaitingItemStatus));
      item->SetProgressState(ProgressState::kFailed);
      marked = true;
    }
    if (marked) return;
  }
  for (auto it = mProgressItems.begin(); it != mProgressItems.end();) {
    if (!IsWaiting(*it->second)) {
      ++it;
      continue;
    }
    // DoCancelProgress refuses to work off the main thread, so it runs inside this call, ahead of
    // the removal notice.
    zorvcore::threads::AsyncCallFromMainThread(
        [category = shared_from_this(), item = it->second] {
          item->DoCancelProgress();
          ProgressCategoryContainer::NotifyProgressItemRemoved(category, item);
        });
    it = mProgressItems.erase(it);
  }
}

// Ends the items through RemoveProgressItem and its rules, so complete ones that do not support
// removal stay. The stopped notice also comes from there, once the map is empty.
void ProgressCategory::StoppedProgress() {
  ProgressItemList items;
  std::shared_ptr<ProgressItem> firstKept;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mProgressRunning = false;
    if (!mPreventDeletingItems) {
      // The loop below needs this copy because RemoveProgressItem erases from the map.
      // GetProgressItems locks mMutex a second time, which works because it is recursive.
      items = GetProgressItems();
    } else if (!mProgressItems.empty()) {
      firstKept = mProgressItems.begin()->second;
    }
  }
  for (const auto& item : items) RemoveProgressItem(item);
  // Kept as the host expects it: the first item is announced as removed although deleting is prevented.
  if (firstKept) QueueItemRemoved(shared_from_this(), firstKept);
}

// Entries already present stay, and emplace keeps the first of two items with the same reference
// ID, the opposite of AddProgressItem. No notices are sent.
void ProgressCategory::SetProgressItems(const ProgressItemList& items) {
  if (!mProgressItems.empty()) {
    ReportAssert(__LINE__, "zorvappsupport::utility::ProgressCategory::SetProgressItems", "mProgressItems.empty()", "");
  }
  for (const auto& item : items) {
    if (item) mProgressItems.emplace(item->GetReferenceID(), item);
  }
}

ProgressCategory::ProgressItemList ProgressCategory::GetProgressItems() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  ProgressItemList items;
  for (const auto& [id, item] : mProgressItems) items.push_back(item);
  return items;
}

std::int64_t ProgressCategory::GetProgressItemCount() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return static_cast<std::int64_t>(mProgressItems.size());
}

std::shared_ptr<ProgressItem> ProgressCategory::GetProgressItemFromReferenceID(const Guid& referenceID) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const auto found = mProgressItems.find(referenceID);
  return found == mProgressItems.end() ? nullptr : found->second;
}

bool ProgressCategory::HasProgressItem(const std::shared_ptr<ProgressItem>& item) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return FindItem(item) != mProgressItems.end();
}

bool ProgressCategory::HasJobs() const { return GetProgressItemCount() != 0; }

bool ProgressCategory::HasDoneJobs() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& [id, item] : mProgressItems) {
    if (item->IsComplete()) return true;
  }
  return false;
}

bool ProgressCategory::HasPendingJobs() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& [id, item] : mProgressItems) {
    if (item->IsPending()) return true;
  }
  return false;
}

bool ProgressCategory::HasWaitingJobs() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& [id, item] : mProgressItems) {
    if (IsWaiting(*item)) return true;
  }
  return false;
}

// An empty category answers true; HasJobs tells the two cases apart.
bool ProgressCategory::AllJobsUnknownProgress() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& [id, item] : mProgressItems) {
    if (!item->GetUnknownProgress()) return false;
  }
  return true;
}

// Items weigh in by their maxima instead of being averaged, and one without a positive maximum
// adds 1 to the divisor: 30 of 100 and 0 of 0 give 30 / 101, about 0.3. An empty category gives 0
// instead of a division by zero.
float ProgressCategory::GetValue() const {
  float values = 0.0f;
  float maxima = 0.0f;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (const auto& [id, item] : mProgressItems) {
      values += item->GetValue();
      const float maxValue = item->GetMaxValue();
      maxima += maxValue > 0.0f ? maxValue : 1.0f;
    }
  }
  return maxima > 0.0f ? values / maxima : 0.0f;
}

std::shared_ptr<ProgressItem> ProgressCategory::GetOverallProgressItem() const { return Locked(mOverallProgressItem); }

// The cast gives null for a null pointer and for an item of another type. That null is stored
// after the assert, and AddProgressItem and RemoveProgressItem then skip the overall item.
void ProgressCategory::SetOverallProgressItem(const std::shared_ptr<ProgressItem>& item) {
  auto overall = std::dynamic_pointer_cast<MultiProgressItem>(item);
  if (!overall) {
    ReportAssert(__LINE__, "zorvappsupport::utility::ProgressCategory::SetOverallProgressItem",
                 "std::dynamic_pointer_cast<MultiProgressItem>(inProgressItem)", "");
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mOverallProgressItem = std::move(overall);
}

bool ProgressCategory::IsProgressRunning() const { return Locked(mProgressRunning); }

void ProgressCategory::PreventDeletingItems(bool prevent) { Store(mPreventDeletingItems, prevent); }

void ProgressCategory::SetShowNumberOfProcessingProgressItems(bool show) {
  Store(mShowNumberOfProcessingProgressItems, show);
}

bool ProgressCategory::GetShowNumberOfProcessingProgressItems() const {
  return Locked(mShowNumberOfProcessingProgressItems);
}

void ProgressCategory::SetShowOnlyStatusColumn(bool show) { Store(mShowOnlyStatusColumn, show); }

bool ProgressCategory::GetShowOnlyStatusColumn() const { return Locked(mShowOnlyStatusColumn); }

void ProgressCategory::SetShowInHeaderBar(bool show) { Store(mShowInHeaderBar, show); }

bool ProgressCategory::GetShowInHeaderBar() const { return Locked(mShowInHeaderBar); }

bool ProgressCategory::SetColumnName(ProgressCategoryColumnIndex index, const UTF8String& name) {
  const auto column = static_cast<std::int32_t>(index);
  if (column < 0 || column > 1) {
    ReportAssert(__LINE__, "zorvappsupport::utility::ProgressCategory::SetColumnName", "false",
                 "ProgressCategory::SetColumnName - Index out of range.");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mColumnNames[column] = name;
  return true;
}

// False means a bad index or a column without a name, and `name` then keeps the caller's value. An
// empty name given to SetColumnName therefore reads as no name.
bool ProgressCategory::GetColumnName(ProgressCategoryColumnIndex index, UTF8String& name) const {
  const auto column = static_cast<std::int32_t>(index);
  if (column < 0 || column > 1) {
    ReportAssert(__LINE__, "zorvappsupport::utility::ProgressCategory::GetColumnName", "false",
                 "ProgressCategory::GetColumnName - Index out of range.");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mColumnNames[column].empty()) return false;
  name = mColumnNames[column];
  return true;
}

void ProgressCategory::SetIconResourcePath(const UTF8String& path) { Store(mIconResourcePath, path); }

UTF8String ProgressCategory::GetIconResourcePath() const { return Locked(mIconResourcePath); }

void ProgressCategory::SetProgressCategoryCancelationNotificationFxn(const CancelationFxn& fxn) {
  Store(mCancelationFxn, fxn);
}

bool ProgressCategory::SupportsCancelation() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return static_cast<bool>(mCancelationFxn);
}

// A missing function means false here, whereas ProgressItem::DoCancelProgress takes it as consent.
// The function runs with mMutex held: it can call this category again on the same thread, while
// other threads wait until it returns.
bool ProgressCategory::DoCancelProgress() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mCancelationFxn) return false;
  return mCancelationFxn(shared_from_this());
}

// A null category gives a null item, which SetOptionalProgress accepts, so callers need no tests
// of their own. The initial value is measured against a maximum of 1, so 0.25 starts at a quarter.
// With 0 or less, SetProgress is not called and the item has no start time, so it counts as
// waiting.
std::shared_ptr<ProgressItem> CreateOptionalProgressItem(const std::shared_ptr<ProgressCategory>& category,
                                                         const UTF8String& title, float initialValue) {
  if (!category) return nullptr;
  auto item = category->CreateProgressItemWithReference(title, Guid::CreateUnique());
  if (item && initialValue > 0.0f) item->SetProgress(initialValue, 1.0f, UTF8String(), UTF8String());
  return item;
}

}  // namespace zorvappsupport::utility
