#pragma once
// ProgressCategory: a named group of progress items of one kind of job, keyed by each item's reference id,
// with an overall combined item of the items added to it, questions about its jobs, removals by kind,
// display settings for the host's progress panel and an optional cancel function for the whole category.
//
// Contract:
// - Owned through std::shared_ptr: the operations that announce call shared_from_this and throw
//   std::bad_weak_ptr (with the lock released, changes to the map kept) on a category no one owns.
// - Any thread may call every operation; the category's recursive lock guards its members. It is held
//   while items and the overall item are queried and changed (category first, then item).
// - Membership changes are announced to ProgressCategoryContainer by queueing its static notification
//   functions to the main thread (AsyncCallFromMainThread), in the order the changes happened. The
//   category never calls the container directly and never posts a message itself.
// - Removal rules: while deleting is prevented, unfinished items stay, marked failed ("Unexpected quit",
//   "Quit waiting item"); a done item whose SupportsRemoveAfterComplete is false survives RemoveProgressItem.
// - A category made by the default constructor, or whose SetOverallProgressItem was refused, has no
//   overall item; adding and removing items then skip it.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::utility {

enum class ProgressCategoryColumnIndex : std::int32_t { kFirstColumn = 0, kSecondColumn = 1 };

class ZORVAPPSUPPORT_API ProgressCategory : public std::enable_shared_from_this<ProgressCategory> {
 public:
  using ProgressItemList = std::list<std::shared_ptr<ProgressItem>>;
  using CancelationFxn = std::function<bool(const std::shared_ptr<ProgressCategory>&)>;

  static constexpr const char* kUnexpectedQuitStatus = "Unexpected quit";
  static constexpr const char* kQuitWaitingItemStatus = "Quit waiting item";

  // No id, no title, no overall item.
  ProgressCategory();
  ProgressCategory(UTF8String categoryID, UTF8String title);
  // The title and the five flags of `other`; a new overall item; nothing else is copied.
  ProgressCategory(const ProgressCategory& other);
  ProgressCategory& operator=(const ProgressCategory&) = delete;
  ~ProgressCategory();

  const UTF8String& GetTitle() const { return mTitle; }
  const UTF8String& GetCategoryID() const { return mCategoryID; }

  // Files the item under its reference id (replacing, without a removal notice, an item filed there),
  // marks the category running, adds the item to the overall item, announces it.
  void AddProgressItem(const std::shared_ptr<ProgressItem>& item);
  std::shared_ptr<ProgressItem> CreateProgressItem(const UTF8String& title);
  std::shared_ptr<ProgressItem> CreateProgressItemWithReference(const UTF8String& title, const Guid& referenceID);
  void RemoveProgressItem(const std::shared_ptr<ProgressItem>& item);
  void RemoveDoneJobs();
  void RemoveCancelledJobs();
  void RemoveWaitingJobs();
  // Clears the running flag and removes every item by RemoveProgressItem's rules.
  void StoppedProgress();
  // Fills a category that has no items yet and that no other thread uses; no announcement.
  void SetProgressItems(const ProgressItemList& items);

  ProgressItemList GetProgressItems() const;
  std::int64_t GetProgressItemCount() const;
  std::shared_ptr<ProgressItem> GetProgressItemFromReferenceID(const Guid& referenceID);
  bool HasProgressItem(const std::shared_ptr<ProgressItem>& item);
  bool HasJobs() const;
  bool HasDoneJobs() const;
  bool HasPendingJobs() const;
  bool HasWaitingJobs() const;
  bool AllJobsUnknownProgress() const;
  // Sum of values over sum of maxima (an item without a maximum counts as 1); 0 without items.
  float GetValue() const;

  std::shared_ptr<ProgressItem> GetOverallProgressItem() const;
  // Must be a MultiProgressItem; otherwise asserts and leaves the category without an overall item.
  void SetOverallProgressItem(const std::shared_ptr<ProgressItem>& item);

  bool IsProgressRunning() const;
  void PreventDeletingItems(bool prevent);
  void SetShowNumberOfProcessingProgressItems(bool show);
  bool GetShowNumberOfProcessingProgressItems() const;
  void SetShowOnlyStatusColumn(bool show);
  bool GetShowOnlyStatusColumn() const;
  void SetShowInHeaderBar(bool show);
  bool GetShowInHeaderBar() const;
  // Index 0 or 1; any other asserts and returns false.
  bool SetColumnName(ProgressCategoryColumnIndex index, const UTF8String& name);
  // False (and `name` untouched) for an empty column name or a bad index.
  bool GetColumnName(ProgressCategoryColumnIndex index, UTF8String& name) const;
  void SetIconResourcePath(const UTF8String& path);
  UTF8String GetIconResourcePath() const;

  void SetProgressCategoryCancelationNotificationFxn(const CancelationFxn& fxn);
  bool SupportsCancelation() const;
  // Calls the cancel function (with the lock held); false without one. Items are left alone.
  bool DoCancelProgress();

 private:
  using ItemMap = std::map<Guid, std::shared_ptr<ProgressItem>>;

  // Under the lock: the entry holding this very item object.
  ItemMap::iterator FindItem(const std::shared_ptr<ProgressItem>& item);
  // Reads or writes one member under the lock.
  template <typename T>
  T Locked(const T& member) const;
  template <typename T>
  void Store(T& member, const T& value);

  mutable std::recursive_mutex mMutex;
  const UTF8String mTitle;
  const UTF8String mCategoryID;
  ItemMap mProgressItems;
  bool mShowNumberOfProcessingProgressItems = false;
  bool mPreventDeletingItems = false;
  bool mProgressRunning = false;
  bool mShowOnlyStatusColumn = false;
  bool mShowInHeaderBar = true;
  UTF8String mColumnNames[2];
  std::shared_ptr<MultiProgressItem> mOverallProgressItem;
  UTF8String mIconResourcePath;
  CancelationFxn mCancelationFxn;
};

// A new item of `category` (an empty pointer for an empty category) given `initialValue` of 1.0 when it is
// above 0.
ZORVAPPSUPPORT_API std::shared_ptr<ProgressItem> CreateOptionalProgressItem(
    const std::shared_ptr<ProgressCategory>& category, const UTF8String& title, float initialValue);

}  // namespace zorvappsupport::utility
