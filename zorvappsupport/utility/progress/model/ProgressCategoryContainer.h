#pragma once
// ProgressCategoryContainer: the one process-wide registry of progress categories, keyed by category id
// (byte order), with the overall item "Total Progress" that follows the items of the categories shown in the
// header bar, and announcements of five events: a category added or removed, an item added to or removed
// from a category, a category whose progress stopped.
//
// Contract:
// - GetInstance makes the container on first use (safe from several threads) and it lives to unload.
// - Any thread may ask for, create or remove categories and ask the questions; the container's lock (waited
//   for at most 60 s per report) is held while it calls categories: container first, then category.
// - Announcements run on the main thread: the listeners (copied under the lock, called outside it, empty
//   entries skipped) and then the message on the container's station. Categories queue the item
//   notifications to the main thread; the container queues its own category notifications the same way.
//   An announcement that runs off the main thread asserts, calls no listener, and still updates the
//   overall item and posts its message. A stopped notification only posts its message.
// - Only GetOrCreateProgressCategory and the pointer form of RemoveProgressCategory announce category events.

#include <zorvcore/ImmutableString.h>
#include <zorvcore/RecursiveMutex.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"
#include "zorvappsupport/utility/progress/model/ProgressCategory.h"

namespace zorvappsupport::utility {

class ZORVAPPSUPPORT_API ProgressCategoryContainer {
 public:
  using CategoryFxn = std::function<void(const std::shared_ptr<ProgressCategory>&)>;
  using CategoryFxnPtr = std::shared_ptr<CategoryFxn>;
  using ItemFxn = std::function<void(const std::shared_ptr<ProgressCategory>&, const std::shared_ptr<ProgressItem>&)>;
  using ItemFxnPtr = std::shared_ptr<ItemFxn>;

  static constexpr const char* kOverallProgressTitle =
      "$$$/zorvappsupport/progress/OverallProgressTitle=Total Progress";
  static constexpr const char* kTraceChannel = "zorvsupport.utility.progress";
  static constexpr int kTraceLevel = 7;

  static ProgressCategoryContainer& GetInstance();

  ProgressCategoryContainer();
  // Not meant to be used: builds a fresh, empty container and asserts.
  ProgressCategoryContainer(const ProgressCategoryContainer& other);
  ProgressCategoryContainer& operator=(const ProgressCategoryContainer&) = delete;
  ~ProgressCategoryContainer();

  // The category filed under `categoryID`, else a new one titled `title` (the id when `title` is empty),
  // announced on the main thread.
  std::shared_ptr<ProgressCategory> GetOrCreateProgressCategory(const UTF8String& categoryID, const UTF8String& title);
  // Unless deleting entries is prevented, forgets the category; nothing is announced.
  void RemoveProgressCategory(const UTF8String& categoryID);
  void RemoveProgressCategory(const zorvcore::UTF16String& categoryID);
  // Unless deleting entries is prevented, forgets this very category and announces its removal.
  void RemoveProgressCategory(const std::shared_ptr<ProgressCategory>& category);
  std::vector<std::shared_ptr<ProgressCategory>> GetProgressCategories();
  std::shared_ptr<ProgressItem> GetProgressItemFromReferenceID(const Guid& referenceID);
  std::shared_ptr<ProgressItem> GetOverallProgressItem() const { return mOverallProgressItem; }
  zorvcore::utility::ImmutableString GetStationID() const { return mStationID; }

  bool HasDoneJobs() const;
  bool HasPendingJobs() const;
  bool HasWaitingJobs() const;
  bool HasProgressRunning() const;
  void RemoveDoneJobs();
  void RemoveWaitingJobs();
  // Removes the item from the first category (in id order) that holds it.
  void RemoveProgressItem(const std::shared_ptr<ProgressItem>& item);
  void PreventDeletingEntries(bool prevent);

  // Listener lists (never shortened except as below). An empty pointer is kept and skipped.
  void SetContainerChangedNotificationFxn(const CategoryFxnPtr& added, const CategoryFxnPtr& removed);
  void SetCategoryChangedNotificationFxn(const ItemFxnPtr& added, const ItemFxnPtr& removed);
  void RemoveCategoryChangedNotificationFxn(const ItemFxnPtr& added, const ItemFxnPtr& removed);
  // Drops every entry whose pointer or function is empty from all four lists, keeping the order.
  void DeleteEmptyNotifications();

  // Queued to the main thread by categories.
  static void NotifyProgressItemAdded(const std::shared_ptr<ProgressCategory>& category,
                                      const std::shared_ptr<ProgressItem>& item);
  static void NotifyProgressItemRemoved(const std::shared_ptr<ProgressCategory>& category,
                                        const std::shared_ptr<ProgressItem>& item);
  // Posts the stopped message at once, on the calling thread.
  static void NotifyProgressStopped(const std::shared_ptr<ProgressCategory>& category);

 private:
  using CategoryMap = std::map<UTF8String, std::shared_ptr<ProgressCategory>>;

  static void NotifyProgressCategoryAdded(const std::shared_ptr<ProgressCategory>& category);
  static void NotifyProgressCategoryRemoved(const std::shared_ptr<ProgressCategory>& category);
  void OnNotifyProgressCategoryAdded(const std::shared_ptr<ProgressCategory>& category);
  void OnNotifyProgressCategoryRemoved(const std::shared_ptr<ProgressCategory>& category);
  void OnNotifyProgressItemAdded(const std::shared_ptr<ProgressCategory>& category,
                                 const std::shared_ptr<ProgressItem>& item);
  void OnNotifyProgressItemRemoved(const std::shared_ptr<ProgressCategory>& category,
                                   const std::shared_ptr<ProgressItem>& item);
  void OnNotifyProgressStopped(const std::shared_ptr<ProgressCategory>& category);
  void SetProgressCategories(const CategoryMap& categories);
  // True when any category answers `question`.
  bool AnyCategory(const char* label, bool (ProgressCategory::*question)() const) const;
  // On the main thread, calls the listeners of `list` (copied under the lock) with `arguments`; elsewhere
  // asserts naming `operation` and calls none. Then posts a MessageT of `arguments` on the station.
  template <typename MessageT, typename List, typename... Arguments>
  void Announce(const List& list, const char* operation, const Arguments&... arguments);

  zorvcore::utility::ImmutableString mStationID;
  mutable zorvcore::threads::RecursiveMutex mMutex;
  bool mPreventDeletingEntries = false;
  CategoryMap mProgressCategories;
  std::shared_ptr<MultiProgressItem> mOverallProgressItem;
  std::vector<CategoryFxnPtr> mCategoryAddedListeners;
  std::vector<CategoryFxnPtr> mCategoryRemovedListeners;
  std::vector<ItemFxnPtr> mItemAddedListeners;
  std::vector<ItemFxnPtr> mItemRemovedListeners;
};

}  // namespace zorvappsupport::utility
