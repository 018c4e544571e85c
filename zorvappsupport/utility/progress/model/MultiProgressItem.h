#pragma once
// MultiProgressItem: a progress item that stands for a set of sub-items. Its maximum is the number of
// sub-items, its value the sum of their completed fractions (a finished sub-item counts 1); its unknown flag
// is the AND of theirs, its start time the earliest of theirs, its tool tip empty; every other field comes
// from a representative sub-item (the first running one in set order, else the first). When the aggregate
// is complete, or the representative failed or was cancelled, it lets go of all sub-items and keeps the
// final figures. Once a sub-item that supports cancellation is added, cancelling the combined item cancels
// every sub-item.
//
// Contract:
// - Owned through std::shared_ptr (a recomputation requested off the main thread needs one; else
//   std::bad_weak_ptr reaches the caller after the set changed).
// - Add/Remove, GetToolTip and IsCompleteOrCancelled may be called on any thread. The recomputation runs on
//   the main thread only: in place there, else through one once-only queue per item, so a burst of requests
//   from workers costs one recomputation. Each recomputation ends in one value notification with an empty
//   status text.
// - Its own cancel function holds it weakly. Its listeners on the sub-items reach it through a small target
//   that its destruction empties: a sub-item that notifies while (or after) the combined item goes away
//   reaches nothing, and one that outlives it keeps none of its memory.
// - Lock order: the combined item's state lock, then a sub-item's; sub-items never call back under theirs.

#include <zorvcore/QueueOnlyOnce.h>

#include <memory>
#include <set>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::utility {

class ZORVAPPSUPPORT_API MultiProgressItem : public ProgressItem {
 public:
  using ProgressItemList = std::vector<std::shared_ptr<ProgressItem>>;

  MultiProgressItem();
  explicit MultiProgressItem(const UTF8String& title);
  MultiProgressItem(const UTF8String& title, const Guid& referenceID);
  ~MultiProgressItem() override;

  // Takes in each new, unfinished item (empty pointers, finished items and items already in are skipped)
  // and recomputes when anything was taken in.
  void AddProgressItem(const std::shared_ptr<ProgressItem>& item);
  void AddProgressItems(const ProgressItemList& items);
  // Erases the given items and recomputes when anything was erased. Their listeners stay (and still
  // request recomputations, which see only the remaining sub-items).
  void RemoveProgressItem(const std::shared_ptr<ProgressItem>& item);
  void RemoveProgressItems(const ProgressItemList& items);

  // The item's own tool tip, else the tool tips of the unfinished sub-items, running ones first, joined by
  // "\n"; the composed text is kept until the next recomputation.
  UTF8String GetToolTip() override;
  // True without sub-items; else the base rule on the combined state.
  bool IsCompleteOrCancelled() const override;

  std::size_t GetProgressItemCount() const;

 private:
  bool OnProgressCanceled(const std::shared_ptr<ProgressItem>& item);
  void UpdateProgress();
  void UpdateProgressOnMainThread();
  // Lets go of every sub-item (the caller holds the state lock): empties the own cancel function and every
  // listener function, clears both sets.
  void ResetProgressItemsWhileLocked(std::unique_lock<std::recursive_mutex>& lock);
  // Lets go of the sub-items under the state lock and hands them back.
  ProgressItemList TakeProgressItems();
  std::weak_ptr<MultiProgressItem> WeakSelf();

  // What the listeners in the sub-items call: this item until its destruction, then nothing.
  class ListenerTarget;
  std::shared_ptr<ListenerTarget> mListenerTarget;

  std::set<std::shared_ptr<ProgressItem>> mProgressItems;          // state lock
  std::vector<NotificationFxnPtr> mListeners;                      // state lock
  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> mUpdateQueue;  // state lock; set once
};

}  // namespace zorvappsupport::utility
