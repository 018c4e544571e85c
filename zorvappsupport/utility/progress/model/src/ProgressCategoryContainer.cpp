/*
 * Holds the progress categories in one singleton, keyed by category ID, and passes their changes
 * on to listeners and a message station. Lookups and bulk operations take mMutex first and a
 * category's own lock second. Categories report through the static Notify functions, which reach
 * the instance on the main thread; for additions and removals, Announce copies the listeners under
 * the lock, calls them without it and then posts a message. mPreventDeletingEntries blocks the
 * removal of categories and is handed down to them to protect their items.
 */
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/MessageStation.h>
#include <zorvcore/Trace.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvappsupport::utility {
namespace {

constexpr const char* kSource = "utility/progress/model/src/ProgressCategoryContainer";
constexpr std::uint32_t kLockTimeoutMs = 60000;
constexpr const char* kClass = "zorvappsupport::utility::ProgressCategoryContainer::";

// `message` is spliced in without parentheses so that a caller can pass a chain of << operands,
// which joins the trace stream and ends with the line break.
#define ZORV_PROGRESS_TRACE(message) \
  ZORV_TRACE(ProgressCategoryContainer::kTraceLevel, ProgressCategoryContainer::kTraceChannel, message << "\r\n")

// "0x" and the address in hexadecimal digits (a streamed pointer would bring its own "0x").
std::string Address(const void* address) {
  std::ostringstream text;
  text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(address);
  return text.str();
}

// Null entries and empty functions are skipped, so an owner can silence a listener by setting its
// function to nullptr, without taking it off the list.
template <typename Function>
void CallEach(const std::vector<std::shared_ptr<Function>>& listeners, const auto&... arguments) {
  for (const auto& listener : listeners) {
    if (listener && *listener) (*listener)(arguments...);
  }
}

template <typename List>
void DropEmpty(List& list) {
  std::erase_if(list, [](const auto& entry) { return !entry || !*entry; });
}

// Compares the shared pointers, not the functions behind them, and removes a single entry: a
// listener added twice needs two removals. An unknown entry changes nothing.
template <typename List, typename Entry>
void EraseFirst(List& list, const Entry& entry) {
  const auto found = std::find(list.begin(), list.end(), entry);
  if (found != list.end()) list.erase(found);
}

std::string Label(const char* operation) { return std::string(kClass) + operation; }

}  // namespace

// The local static is built on first use, and the language guarantees that threads racing for it
// get the same instance.
ProgressCategoryContainer& ProgressCategoryContainer::GetInstance() {
  static ProgressCategoryContainer sInstance;
  return sInstance;
}

ProgressCategoryContainer::ProgressCategoryContainer()
    : mStationID(zorvcore::messaging::UniqueStationID()),
      mOverallProgressItem(std::make_shared<MultiProgressItem>(
          zorvcore::config::Localizer::Get().LocalizeUTF8(std::string_view(kOverallProgressTitle)))) {
  zorvcore::messaging::RegisterStation(mStationID);
}

// Delegates to the default constructor so that the copy registers a station of its own, which its
// destructor can then dispose of without touching the source's. No categories or listeners are
// copied.
ProgressCategoryContainer::ProgressCategoryContainer(const ProgressCategoryContainer&) : ProgressCategoryContainer() {
  zorvcore::debug::DoSimpleAssert(kSource, __LINE__,
                                  "zorvappsupport::utility::ProgressCategoryContainer::ProgressCategoryContainer",
                                  "false", "This method should never be used. It is a stub for serialization.");
}

ProgressCategoryContainer::~ProgressCategoryContainer() { zorvcore::messaging::DisposeStation(mStationID); }

// Search and insertion share one lock, so two threads that ask for the same new ID get the same
// category. An existing category is returned as it is and `title` is ignored; for a new one an
// empty title falls back to the ID. The trace and the added notice follow after the lock is
// released.
std::shared_ptr<ProgressCategory> ProgressCategoryContainer::GetOrCreateProgressCategory(const UTF8String& categoryID,
                                                                                         const UTF8String& title) {
  const UTF8String& titleToUse = title.empty() ? categoryID : title;
  std::shared_ptr<ProgressCategory> category;
  bool created = false;
  {
    zorvcore::threads::Lock lock(mMutex, Label("GetOrCreateProgressCategory"), kLockTimeoutMs);
    const auto found = mProgressCategories.find(categoryID);
    if (found != mProgressCategories.end()) {
      category = found->second;
    } else {
      category = std::make_shared<ProgressCategory>(categoryID, titleToUse);
      // Set before the category enters the map, so no other thread can find it while its items
      // could still be deleted.
      if (mPreventDeletingEntries) category->PreventDeletingItems(true);
      mProgressCategories.emplace(categoryID, category);
      created = true;
    }
  }
  ZORV_PROGRESS_TRACE("GetOrCreateProgressCategory(): categoryID == \""
                      << categoryID << "\", title==\"" << titleToUse << "\", progressCategory == "
                      << Address(category.get()) << ", created: " << (created ? 1 : 0));
  if (created) {
    zorvcore::threads::AsyncCallFromMainThread([category] { NotifyProgressCategoryAdded(category); });
  }
  return category;
}

// Erases by ID without a removed notice; the overload that takes a category sends one. An unknown
// ID leaves the map as it is.
void ProgressCategoryContainer::RemoveProgressCategory(const UTF8String& categoryID) {
  ZORV_PROGRESS_TRACE("RemoveProgressCategory(): categoryID == \"" << categoryID);
  zorvcore::threads::Lock lock(mMutex, Label("RemoveProgressCategory"), kLockTimeoutMs);
  if (!mPreventDeletingEntries) mProgressCategories.erase(categoryID);
}

void ProgressCategoryContainer::RemoveProgressCategory(const zorvcore::UTF16String& categoryID) {
  RemoveProgressCategory(zorvcore::UTF16to8(categoryID));
}

// The map is keyed by ID, so finding a category by its pointer takes a walk over the entries. A
// category that is not in the map ends in a trace line without a notice, and with
// mPreventDeletingEntries set the call returns before either.
void ProgressCategoryContainer::RemoveProgressCategory(const std::shared_ptr<ProgressCategory>& category) {
  UTF8String removedID;
  bool removed = false;
  {
    zorvcore::threads::Lock lock(mMutex, Label("RemoveProgressCategory"), kLockTimeoutMs);
    if (mPreventDeletingEntries) return;
    const auto found = std::find_if(mProgressCategories.begin(), mProgressCategories.end(),
                                    [&](const auto& entry) { return entry.second == category; });
    if (found != mProgressCategories.end()) {
      // The key is copied first because erase destroys the entry that found->first refers to.
      removedID = found->first;
      mProgressCategories.erase(found);
      removed = true;
    }
  }
  const UTF8String title = category ? category->GetTitle() : UTF8String();
  if (!removed) {
    ZORV_PROGRESS_TRACE("RemoveProgressCategory(): failed to find and remove category. title==\""
                        << title << "\", inProgressCategory == " << Address(category.get()));
    return;
  }
  ZORV_PROGRESS_TRACE("RemoveProgressCategory(): categoryID == \"" << removedID << "\", title==\"" << title
                                                                   << "\", inProgressCategory == "
                                                                   << Address(category.get()));
  zorvcore::threads::AsyncCallFromMainThread([category] { NotifyProgressCategoryRemoved(category); });
}

// Returns a snapshot: the shared pointers keep the categories usable even if they leave the map
// afterwards.
std::vector<std::shared_ptr<ProgressCategory>> ProgressCategoryContainer::GetProgressCategories() {
  zorvcore::threads::Lock lock(mMutex, Label("GetProgressCategories"), kLockTimeoutMs);
  std::vector<std::shared_ptr<ProgressCategory>> categories;
  categories.reserve(mProgressCategories.size());
  for (const auto& [id, category] : mProgressCategories) categories.push_back(category);
  return categories;
}

std::shared_ptr<ProgressItem> ProgressCategoryContainer::GetProgressItemFromReferenceID(const Guid& referenceID) {
  zorvcore::threads::Lock lock(mMutex, Label("GetProgressItemFromReferenceID"), kLockTimeoutMs);
  for (const auto& [id, category] : mProgressCategories) {
    if (auto item = category->GetProgressItemFromReferenceID(referenceID)) return item;
  }
  return nullptr;
}

// Takes the question as a pointer to a const member function, so the four Has functions share the
// locking and the walk. It stops at the first category that says yes, and without categories the
// answer is false. `label` just names the lock.
bool ProgressCategoryContainer::AnyCategory(const char* label, bool (ProgressCategory::*question)() const) const {
  zorvcore::threads::Lock lock(mMutex, Label(label), kLockTimeoutMs);
  return std::any_of(mProgressCategories.begin(), mProgressCategories.end(),
                     [&](const auto& entry) { return ((*entry.second).*question)(); });
}

bool ProgressCategoryContainer::HasDoneJobs() const {
  return AnyCategory("HasDoneJobs", &ProgressCategory::HasDoneJobs);
}

bool ProgressCategoryContainer::HasPendingJobs() const {
  return AnyCategory("HasPendingJobs", &ProgressCategory::HasPendingJobs);
}

bool ProgressCategoryContainer::HasWaitingJobs() const {
  return AnyCategory("HasWaitingJobs", &ProgressCategory::HasWaitingJobs);
}

bool ProgressCategoryContainer::HasProgressRunning() const {
  return AnyCategory("HasProgressRunning", &ProgressCategory::IsProgressRunning);
}

void ProgressCategoryContainer::RemoveDoneJobs() {
  zorvcore::threads::Lock lock(mMutex, Label("RemoveDoneJobs"), kLockTimeoutMs);
  for (const auto& [id, category] : mProgressCategories) category->RemoveDoneJobs();
}

void ProgressCategoryContainer::RemoveWaitingJobs() {
  zorvcore::threads::Lock lock(mMutex, Label("RemoveWaitingJobs"), kLockTimeoutMs);
  for (const auto& [id, category] : mProgressCategories) category->RemoveWaitingJobs();
}

// Stops at the first category that holds the item. That category decides what happens next: it may
// erase the item, keep it or mark it as failed.
void ProgressCategoryContainer::RemoveProgressItem(const std::shared_ptr<ProgressItem>& item) {
  zorvcore::threads::Lock lock(mMutex, Label("RemoveProgressItem"), kLockTimeoutMs);
  for (const auto& [id, category] : mProgressCategories) {
    if (category->HasProgressItem(item)) {
      category->RemoveProgressItem(item);
      return;
    }
  }
}

// Overrides what the present categories were set to individually. Categories made later take over
// a set flag in GetOrCreateProgressCategory.
void ProgressCategoryContainer::PreventDeletingEntries(bool prevent) {
  zorvcore::threads::Lock lock(mMutex, Label("PreventDeletingEntries"), kLockTimeoutMs);
  mPreventDeletingEntries = prevent;
  for (const auto& [id, category] : mProgressCategories) category->PreventDeletingItems(prevent);
}

// Adds to the listeners already there. The two functions go into separate lists, so either may be
// null: CallEach skips it and DeleteEmptyNotifications drops it.
void ProgressCategoryContainer::SetContainerChangedNotificationFxn(const CategoryFxnPtr& added,
                                                                   const CategoryFxnPtr& removed) {
  zorvcore::threads::Lock lock(mMutex, Label("SetContainerChangedNotificationFxn"), kLockTimeoutMs);
  mCategoryAddedListeners.push_back(added);
  mCategoryRemovedListeners.push_back(removed);
}

void ProgressCategoryContainer::SetCategoryChangedNotificationFxn(const ItemFxnPtr& added, const ItemFxnPtr& removed) {
  zorvcore::threads::Lock lock(mMutex, Label("SetCategoryChangedNotificationFxn"), kLockTimeoutMs);
  mItemAddedListeners.push_back(added);
  mItemRemovedListeners.push_back(removed);
}

void ProgressCategoryContainer::RemoveCategoryChangedNotificationFxn(const ItemFxnPtr& added,
                                                                     const ItemFxnPtr& removed) {
  zorvcore::threads::Lock lock(mMutex, Label("RemoveCategoryChangedNotificationFxn"), kLockTimeoutMs);
  EraseFirst(mItemAddedListeners, added);
  EraseFirst(mItemRemovedListeners, removed);
}

void ProgressCategoryContainer::DeleteEmptyNotifications() {
  zorvcore::threads::Lock lock(mMutex, Label("DeleteEmptyNotifications"), kLockTimeoutMs);
  DropEmpty(mCategoryAddedListeners);
  DropEmpty(mCategoryRemovedListeners);
  DropEmpty(mItemAddedListeners);
  DropEmpty(mItemRemovedListeners);
}

// Swaps the whole map without added or removed notices. Passing in the container's own map changes
// nothing.
void ProgressCategoryContainer::SetProgressCategories(const CategoryMap& categories) {
  zorvcore::threads::Lock lock(mMutex, Label("SetProgressCategories"), kLockTimeoutMs);
  if (&categories != &mProgressCategories) mProgressCategories = categories;
}

// The static Notify functions look up the instance when they run, so a call queued by a category
// has to carry the category and item but no reference to the container.
void ProgressCategoryContainer::NotifyProgressCategoryAdded(const std::shared_ptr<ProgressCategory>& category) {
  GetInstance().OnNotifyProgressCategoryAdded(category);
}

void ProgressCategoryContainer::NotifyProgressCategoryRemoved(const std::shared_ptr<ProgressCategory>& category) {
  GetInstance().OnNotifyProgressCategoryRemoved(category);
}

void ProgressCategoryContainer::NotifyProgressItemAdded(const std::shared_ptr<ProgressCategory>& category,
                                                        const std::shared_ptr<ProgressItem>& item) {
  GetInstance().OnNotifyProgressItemAdded(category, item);
}

void ProgressCategoryContainer::NotifyProgressItemRemoved(const std::shared_ptr<ProgressCategory>& category,
                                                          const std::shared_ptr<ProgressItem>& item) {
  GetInstance().OnNotifyProgressItemRemoved(category, item);
}

void ProgressCategoryContainer::NotifyProgressStopped(const std::shared_ptr<ProgressCategory>& category) {
  GetInstance().OnNotifyProgressStopped(category);
}

// `list` refers to a member list and is read under the lock. Listeners run on the copy without
// mMutex, so they can add or remove listeners themselves; such changes count from the next
// announcement. The copy holds pointers, so a function emptied during the loop is still skipped if
// its turn has not come.
template <typename MessageT, typename List, typename... Arguments>
void ProgressCategoryContainer::Announce(const List& list, const char* operation, const Arguments&... arguments) {
  const std::string label = Label(operation);
  List listeners;
  // Off the main thread `listeners` stays empty after the assert, so no listener is called, yet
  // the message below is still posted.
  if (!zorvcore::threads::CurrentThreadIsMainThread()) {
    const std::string message =
        std::string("ProgressCategoryContainer::") + operation + " not called from main thread!";
    zorvcore::debug::DoSimpleAssert(kSource, __LINE__, label.c_str(), "zorvcore::threads::CurrentThreadIsMainThread()",
                                    std::string_view(message));
  } else {
    zorvcore::threads::Lock lock(mMutex, label, kLockTimeoutMs);
    listeners = list;
  }
  CallEach(listeners, arguments...);
  zorvcore::messaging::PostMessageToUIThread(mStationID, MessageT(arguments...), false);
}

void ProgressCategoryContainer::OnNotifyProgressCategoryAdded(const std::shared_ptr<ProgressCategory>& category) {
  Announce<ProgressCategoryAddedMessage>(mCategoryAddedListeners, "OnNotifyProgressCategoryAdded", category);
}

void ProgressCategoryContainer::OnNotifyProgressCategoryRemoved(const std::shared_ptr<ProgressCategory>& category) {
  Announce<ProgressCategoryRemovedMessage>(mCategoryRemovedListeners, "OnNotifyProgressCategoryRemoved", category);
}

// An item enters the container's overall item if its category shows in the header bar at this
// moment. The listeners are called after that, so they run with the total already updated.
void ProgressCategoryContainer::OnNotifyProgressItemAdded(const std::shared_ptr<ProgressCategory>& category,
                                                          const std::shared_ptr<ProgressItem>& item) {
  if (category && category->GetShowInHeaderBar()) mOverallProgressItem->AddProgressItem(item);
  Announce<ProgressItemAddedMessage>(mItemAddedListeners, "OnNotifyProgressItemAdded", category, item);
}

// The header bar flag is not asked here, because it may have changed since the item was added.
void ProgressCategoryContainer::OnNotifyProgressItemRemoved(const std::shared_ptr<ProgressCategory>& category,
                                                            const std::shared_ptr<ProgressItem>& item) {
  mOverallProgressItem->RemoveProgressItem(item);
  Announce<ProgressItemRemovedMessage>(mItemRemovedListeners, "OnNotifyProgressItemRemoved", category, item);
}

// A stop has no listener list: it is announced by message alone and without the main-thread check
// of Announce.
void ProgressCategoryContainer::OnNotifyProgressStopped(const std::shared_ptr<ProgressCategory>& category) {
  zorvcore::messaging::PostMessageToUIThread(mStationID, ProgressStoppedMessage(category), false);
}

}  // namespace zorvappsupport::utility
