#pragma once
// UniformCollectionProgressItem: reports a job made of many like sub-items through one ProgressItem. The
// owner gives the number of sub-items and calls SubItemCompleted as they finish; the item's value becomes the
// finished fraction and its status text "3 of 10" (localized). Between the first finished sub-item and the
// last, the item is updated at most once per 333000 µs (the item's own 100 ms throttle sits behind that).
//
// Contract:
// - Any thread may call every operation; the counters are guarded by a lock of their own that is never held
//   while the item is set, so two threads completing at once each see a consistent running count.
// - Owns the item; the destructor does not take it out of its category.
// - With a total of 0, SubItemCompleted asserts and leaves the item as it is.

#include <zorvcore/RecursiveMutex.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/ProgressCategory.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::utility {

class ZORVAPPSUPPORT_API UniformCollectionProgressItem {
 public:
  static constexpr const char* kStatusText =
      "$$$/zorvappsupport/utility/progress/UniformCollectionProgressItem/Status=@0 of @1";
  static constexpr const char* kCompleteText =
      "$$$/zorvappsupport/utility/progress/UniformCollectionProgressItem/Complete=Complete (@0 of @1)";
  static constexpr const char* kStatusWithTitleText =
      "$$$/zorvappsupport/utility/progress/UniformCollectionProgressItem/StatusWithTitle=@0: @1 of @2";
  static constexpr const char* kCompleteWithTitleText =
      "$$$/zorvappsupport/utility/progress/UniformCollectionProgressItem/CompleteWithTitle=@0: Complete (@1 of @2)";
  static constexpr std::chrono::microseconds kUpdateWindow{333000};

  // Makes the item (value 0, maximum 0) and adds it to `category` when that is not empty.
  UniformCollectionProgressItem(const std::shared_ptr<ProgressCategory>& category, const UTF8String& title,
                                unsigned int numSubItems);
  UniformCollectionProgressItem(const UniformCollectionProgressItem&) = delete;
  UniformCollectionProgressItem& operator=(const UniformCollectionProgressItem&) = delete;
  ~UniformCollectionProgressItem();

  std::shared_ptr<ProgressItem> GetProgressItem() const { return mProgressItem; }
  void SetNumSubItems(unsigned int numSubItems);
  void IncreaseNumSubItems(unsigned int numSubItems);
  // The shown counts are divided by this (0 asserts and keeps 1).
  void SetNumSubItemsPerItem(unsigned int numSubItemsPerItem);
  void SetDisplayTitle(bool displayTitle);
  // Counts `count` more finished sub-items; updates the item for the first, the last, and otherwise once the
  // window since the previous update has passed.
  void SubItemCompleted(unsigned int count);
  // Shows a full bar and "total of total"; counters and run state stay as they are.
  void Cancel();

 private:
  using Clock = std::chrono::steady_clock;  // the window must not follow changes of the wall clock

  std::shared_ptr<ProgressItem> mProgressItem;
  bool mDisplayTitle = false;
  std::uint32_t mNumSubItems;
  std::uint32_t mNumSubItemsPerItem = 1;
  std::uint32_t mNumCompletedSubItems = 0;
  Clock::time_point mLastUpdateTime;
  zorvcore::threads::RecursiveMutex mMutex;
};

}  // namespace zorvappsupport::utility
