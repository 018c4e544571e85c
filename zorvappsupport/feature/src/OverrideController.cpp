/*
 * Holds one override as text with its category, together with the observers of its changes and of
 * default values being taken. Setting or removing the override calls no observer directly: it
 * queues an entry in OverrideNotifications, and Post sends the entries to the UI thread. There the
 * controller copies its observers under the registry mutex and calls them after releasing it. The
 * other methods read and change the same members without locking, so the caller must hold that
 * mutex around them.
 */
#include "zorvappsupport/feature/src/OverrideController.h"

#include <zorvcore/Assert.h>
#include <zorvscripting/ScriptThreads.h>

#include <charconv>

namespace zorvappsupport::feature {
namespace {

// An optional '-' and the longest run of decimal digits after it; the rest of the text is ignored. No digit
// after the sign, or a number outside the 32-bit range, reads as 0; an empty text as -1.
std::int32_t ReadOverrideNumber(zorvcore::UTF8StringView text) {
  // Has to come before the parsing, which would turn an empty text into 0.
  if (text.empty()) return -1;
  const std::string_view digits = zorvcore::AsStringView(text);
  std::int32_t value = 0;
  // "12abc" reads as 12 and "-7" as -7, while "abc", "-" and "3000000000" read as 0. A leading
  // blank or plus sign is not accepted either, so "+5" is 0.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) return 0;
  return value;
}

// Copies the callables of an observer map; empty ones are left out, as they are never called.
template <typename Observer>
std::vector<Observer> CopyObservers(const std::unordered_map<std::uint32_t, Observer>& observers) {
  std::vector<Observer> copies;
  copies.reserve(observers.size());
  for (const auto& [observerId, observer] : observers) {
    if (observer) copies.push_back(observer);
  }
  return copies;
}

// Adds `observer` under the next id of its kind: answers that id and whether it was free.
template <typename Observer>
std::pair<std::uint32_t, bool> AddObserver(std::unordered_map<std::uint32_t, Observer>& observers,
                                           std::uint32_t& lastId, Observer observer) {
  // The counter only goes up, so a removed observer's id is not handed out again until the 32 bits
  // wrap round. If an id is then still in use, emplace keeps the old observer and the answer is
  // false.
  const std::uint32_t observerId = ++lastId;
  return {observerId, observers.emplace(observerId, std::move(observer)).second};
}

}  // namespace

void OverrideNotifications::AddChange(std::weak_ptr<OverrideController> entry) {
  // The missing id marks this entry as a change. Post goes by its presence and not its text, so an
  // empty id still counts as a default taken.
  mPending.push_back({std::move(entry), std::nullopt});
}

void OverrideNotifications::AddDefaultTaken(std::weak_ptr<OverrideController> entry, zorvcore::UTF8String id) {
  mPending.push_back({std::move(entry), std::move(id)});
}

// Call this after releasing the registry mutex: delivery locks it, and std::mutex must not be
// locked twice by one thread, should the call be run at once. Entries are moved out and the list
// is cleared, so a second Post does not repeat them.
void OverrideNotifications::Post() {
  for (Pending& pending : mPending) {
    zorvscripting::threads::CallFunctionOnUIThread(
        [entry = std::move(pending.entry), id = std::move(pending.defaultTakenID)] {
          // Checked when the call runs, not when it is posted, since the application may begin to
          // terminate in between.
          if (zorvscripting::WillAppTerminate()) return;
          // The queue holds only a weak pointer and keeps no controller alive; one destroyed in
          // the meantime is skipped. The locked pointer then keeps it alive during delivery.
          const std::shared_ptr<OverrideController> controller = entry.lock();
          if (!controller) return;
          if (id) {
            controller->DeliverDefaultTaken(*id);
          } else {
            controller->DeliverChange();
          }
        });
  }
  mPending.clear();
}

// Shared ownership keeps the mutex valid for a late delivery, even if the other owners have let go
// of it.
OverrideController::OverrideController(std::shared_ptr<std::mutex> registryMutex)
    : mRegistryMutex(std::move(registryMutex)) {}

std::int32_t OverrideController::GetOverrideData() const {
  ZORV_ASSERT_MSG(mHasOverride, "Shouldn't call GetOverrideData if there is no override");
  return ReadOverrideNumber(mValue);
}

zorvcore::UTF8String OverrideController::GetOverrideStringData() const {
  ZORV_ASSERT_MSG(mHasOverride, "Shouldn't call GetOverrideStringData if there is no override");
  return mValue;
}

void OverrideController::SetOverrideData(std::int32_t value, OverrideDataCategory category,
                                         OverrideNotifications& notifications) {
  char text[32];
  // The longest 32-bit number, "-2147483648", has 11 characters, so the buffer cannot run out and
  // no error check is needed. to_chars writes no terminator; the length comes from the returned
  // end pointer.
  const auto written = std::to_chars(text, text + sizeof(text), value).ptr;
  SetOverrideStringData(zorvcore::Std8ToUTF8String(std::string_view(text, written - text)), category,
                        notifications);
}

void OverrideController::SetOverrideStringData(zorvcore::UTF8String value, OverrideDataCategory category,
                                               OverrideNotifications& notifications) {
  mValue = std::move(value);
  mHasOverride = true;
  mCategory = category;
  // Comes after all three members are set. Observers are told even if the new value equals the old
  // one.
  NotifyObservers(notifications);
}

// Clears only the flag; the old text stays in mValue, so mHasOverride has to be checked before
// reading it. The observers stay registered, and true means that there is no change observer.
bool OverrideController::RemoveOverride(OverrideNotifications& notifications) {
  mHasOverride = false;
  NotifyObservers(notifications);
  return mChangeObservers.empty();
}

std::uint32_t OverrideController::RegisterOverrideChangeNotification(OverrideChangeObserver observer) {
  const auto result = AddObserver(mChangeObservers, mLastChangeObserverID, std::move(observer));
  ZORV_ASSERT_MSG(result.second,
                  "OverrideController::RegisterOverrideChangeNotification: failed to register observer for ID ["
                      << result.first << "].");
  return result.first;
}

// Default-taken observers have a counter of their own, so the same number can also name a change
// observer. An id must go back to the unregister method of its own kind.
std::uint32_t OverrideController::RegisterDefaultValueTakenNotification(DefaultValueTakenObserver observer) {
  const auto result = AddObserver(mDefaultTakenObservers, mLastDefaultTakenObserverID, std::move(observer));
  ZORV_ASSERT_MSG(result.second,
                  "OverrideController::RegisterDefaultValueTakenNotification: failed to register observer for ID ["
                      << result.first << "].");
  return result.first;
}

void OverrideController::UnregisterOverrideChangeNotification(std::uint32_t observerId) {
  const std::size_t count = mChangeObservers.erase(observerId);
  ZORV_ASSERT_MSG(count == 1,
                  "OverrideController::UnregisterOverrideChangeNotification: Could not find a registered observer "
                  "with the ID ["
                      << observerId << "]");
}

void OverrideController::UnregisterDefaultValueTakenNotification(std::uint32_t observerId) {
  const std::size_t count = mDefaultTakenObservers.erase(observerId);
  ZORV_ASSERT_MSG(count == 1,
                  "OverrideController::UnRegisterDefaultValueTakenNotification: Could not find a registered "
                  "observer with the ID ["
                      << observerId << "]");
}

void OverrideController::NotifyObservers(OverrideNotifications& notifications) {
  // Skips the trip to the UI thread if nobody listens now. Observers are copied only at delivery,
  // so one added after queuing is called too. weak_from_this needs a controller owned by a
  // shared_ptr; otherwise the entry is empty and delivery drops it.
  if (!mChangeObservers.empty()) notifications.AddChange(weak_from_this());
}

void OverrideController::NotifyDefaultDataTakenObservers(const zorvcore::UTF8String& id,
                                                         OverrideNotifications& notifications) {
  if (!mDefaultTakenObservers.empty()) notifications.AddDefaultTaken(weak_from_this(), id);
}

void OverrideController::DeliverChange() {
  std::vector<OverrideChangeObserver> observers;
  {
    std::lock_guard lock(*mRegistryMutex);
    // The pointer locked in Post can keep a controller alive after it was dropped, so the flag is
    // tested under the mutex.
    if (mDropped) return;
    observers = CopyObservers(mChangeObservers);
  }
  // Called without the lock, so an observer may itself use functions that take the registry mutex.
  // The price is that an observer unregistered after the copy can still get this one call.
  for (const OverrideChangeObserver& observer : observers) observer();
}

void OverrideController::DeliverDefaultTaken(const zorvcore::UTF8String& id) {
  std::vector<DefaultValueTakenObserver> observers;
  {
    std::lock_guard lock(*mRegistryMutex);
    if (mDropped) return;
    observers = CopyObservers(mDefaultTakenObservers);
  }
  // The id belongs to the posted call and ends with it; an observer that needs it longer has to
  // copy it.
  for (const DefaultValueTakenObserver& observer : observers) observer(id);
}

}  // namespace zorvappsupport::feature
