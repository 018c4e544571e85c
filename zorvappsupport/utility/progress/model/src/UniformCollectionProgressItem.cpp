/*
 * Turns a running count of equal-sized sub-items into the fraction and localized text of one
 * ProgressItem. Worker code reports finished sub-items; the counts are updated and copied under
 * mMutex, and the item is then updated from the copies with the mutex released. Updates that come
 * too soon after the last one are dropped, except for the first sub-item and the exact final
 * count. The setters change only stored values, so their effect shows at the next update that gets
 * through.
 */
#include "zorvappsupport/utility/progress/model/UniformCollectionProgressItem.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Localizer.h>

#include <string>
#include <vector>

namespace zorvappsupport::utility {
namespace {

constexpr const char* kSource = "utility/progress/model/src/UniformCollectionProgressItem";
constexpr std::uint32_t kLockTimeoutMs = 60000;

UTF8String Number(std::uint32_t value) { return zorvcore::Std8ToUTF8String(std::to_string(value)); }

UTF8String Localize(const char* key, const std::vector<UTF8String>& values) {
  return zorvcore::config::Localizer::Get().LocalizeUTF8(std::string_view(key), values);
}

}  // namespace

// A null category is accepted: the item then exists but belongs to no category. The update window
// is measured from construction until the first update gets through.
UniformCollectionProgressItem::UniformCollectionProgressItem(const std::shared_ptr<ProgressCategory>& category,
                                                             const UTF8String& title, unsigned int numSubItems)
    : mProgressItem(std::make_shared<ProgressItem>(title, Guid::CreateUnique())),
      mNumSubItems(numSubItems),
      mLastUpdateTime(Clock::now()) {
  if (category) category->AddProgressItem(mProgressItem);
}

UniformCollectionProgressItem::~UniformCollectionProgressItem() = default;

void UniformCollectionProgressItem::SetNumSubItems(unsigned int numSubItems) {
  zorvcore::threads::Lock lock(mMutex, "zorvappsupport::utility::UniformCollectionProgressItem::SetNumSubItems",
                               kLockTimeoutMs);
  mNumSubItems = numSubItems;
}

// Adds to the current total, unlike SetNumSubItems, which replaces it. A larger total lowers the
// fraction at the next update: 5 of 10 is 0.5, but after adding 10 it is 5 of 20, or 0.25.
void UniformCollectionProgressItem::IncreaseNumSubItems(unsigned int numSubItems) {
  zorvcore::threads::Lock lock(mMutex, "zorvappsupport::utility::UniformCollectionProgressItem::IncreaseNumSubItems",
                               kLockTimeoutMs);
  mNumSubItems += numSubItems;
}

void UniformCollectionProgressItem::SetNumSubItemsPerItem(unsigned int numSubItemsPerItem) {
  if (numSubItemsPerItem == 0) {
    zorvcore::debug::DoSimpleAssert(kSource, __LINE__,
                                    "zorvappsupport::utility::UniformCollectionProgressItem::SetNumSubItemsPerItem",
                                    "inNumSubItemsPerItem > 0", std::string_view());
    // SubItemCompleted divides by this value, so zero is replaced by 1, which makes the shown
    // counts equal the raw ones.
    numSubItemsPerItem = 1;
  }
  zorvcore::threads::Lock lock(mMutex, "zorvappsupport::utility::UniformCollectionProgressItem::SetNumSubItemsPerItem",
                               kLockTimeoutMs);
  mNumSubItemsPerItem = numSubItemsPerItem;
}

void UniformCollectionProgressItem::SetDisplayTitle(bool displayTitle) {
  zorvcore::threads::Lock lock(mMutex, "zorvappsupport::utility::UniformCollectionProgressItem::SetDisplayTitle",
                               kLockTimeoutMs);
  mDisplayTitle = displayTitle;
}

void UniformCollectionProgressItem::SubItemCompleted(unsigned int count) {
  constexpr const char* kLabel = "zorvappsupport::utility::UniformCollectionProgressItem::SubItemCompleted";
  if (!mProgressItem) return;
  std::uint32_t completed, total, perItem;
  bool displayTitle;
  Clock::time_point last;
  {
    // One lock covers the increment and all the copies, so the completed count and the total used
    // below belong to the same moment.
    zorvcore::threads::Lock lock(mMutex, kLabel, kLockTimeoutMs);
    mNumCompletedSubItems += count;
    completed = mNumCompletedSubItems;
    total = mNumSubItems;
    perItem = mNumSubItemsPerItem;
    displayTitle = mDisplayTitle;
    last = mLastUpdateTime;
  }
  const auto now = Clock::now();
  // The count has been stored already, so a dropped update loses nothing: the next one that passes
  // includes it. With a total of 100, counts 1 and 100 pass at once, while 2 to 99 must wait until
  // the window has elapsed.
  if (completed != total && completed != 1 && now - last <= kUpdateWindow) return;
  if (total == 0) {
    // No fraction can be shown: the item keeps what it has rather than a value that is not a number.
    zorvcore::debug::DoSimpleAssert(kSource, __LINE__, kLabel, "numSubItems > 0", std::string_view());
    return;
  }

  const float fraction = static_cast<float>(completed) / static_cast<float>(total);
  // Only the shown numbers are scaled, and integer division rounds them down. With 51 of 200
  // sub-items and 2 per item, the text gets 25 and 100 while the fraction stays 0.255.
  const UTF8String shownCompleted = Number(completed / perItem);
  const UTF8String shownTotal = Number(total / perItem);
  const bool complete = completed == total;
  const UTF8String text = displayTitle ? Localize(complete ? kCompleteWithTitleText : kStatusWithTitleText,
                                                  {mProgressItem->GetTitle(), shownCompleted, shownTotal})
                                       : Localize(complete ? kCompleteText : kStatusText, {shownCompleted, shownTotal});
  mProgressItem->SetProgress(fraction, 1.0f, text, UTF8String());

  // The mutex is taken again only to store the time, so localizing and SetProgress run without
  // holding it.
  zorvcore::threads::Lock lock(mMutex, kLabel, kLockTimeoutMs);
  mLastUpdateTime = Clock::now();
}

// Moves the item to full progress without changing the completed count or consulting the update
// window. No division takes place, so a total of zero needs no special case.
void UniformCollectionProgressItem::Cancel() {
  if (!mProgressItem) return;
  std::uint32_t total;
  {
    zorvcore::threads::Lock lock(mMutex, "zorvappsupport::utility::UniformCollectionProgressItem::Cancel",
                                 kLockTimeoutMs);
    total = mNumSubItems;
  }
  const UTF8String shownTotal = Number(total);
  mProgressItem->SetProgress(1.0f, 1.0f, Localize(kStatusText, {shownTotal, shownTotal}), UTF8String());
}

}  // namespace zorvappsupport::utility
