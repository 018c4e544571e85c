/*
 * Keeps one controller per id in a hash map and routes every operation on it through WithLock,
 * which takes the mutex, runs the operation and hands the recorded notifications over after
 * unlocking. Setters and registrations create a missing entry through FindOrCreate, while reads,
 * removals and unregistrations just look it up. Values and observers live in the controllers; this
 * layer decides when an entry is made and when it is dropped.
 */
#include "zorvappsupport/feature/src/BehaviorOverrideRegistry.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>

namespace zorvappsupport::feature {

// The mutex sits behind a shared pointer because every controller is constructed with it too, and
// a controller can outlive its map entry.
BehaviorOverrideRegistry::BehaviorOverrideRegistry() : mMutex(std::make_shared<std::mutex>()) {}

BehaviorOverrideRegistry& BehaviorOverrideRegistry::Instance() {
  static BehaviorOverrideRegistry sRegistry;
  return sRegistry;
}

// The order of the locals matters: the lock, declared last, is released first, and then postOnExit
// posts, also when the body throws. The auto return type strips references, so a result is copied
// or moved out while the mutex is still held.
template <typename Body>
auto BehaviorOverrideRegistry::WithLock(Body&& body) {
  OverrideNotifications notifications;
  struct PostOnExit {
    OverrideNotifications& notifications;
    ~PostOnExit() { notifications.Post(); }
  } postOnExit{notifications};  // destroyed after `lock`, so the posting runs unlocked
  std::lock_guard lock(*mMutex);
  return body(notifications);
}

// The pointer may be used only under the mutex, since another thread may drop the entry as soon as
// it is released.
OverrideController* BehaviorOverrideRegistry::Find(const zorvcore::UTF8String& id) {
  const auto found = mEntries.find(id);
  return found == mEntries.end() ? nullptr : found->second.get();
}

OverrideController& BehaviorOverrideRegistry::FindOrCreate(const zorvcore::UTF8String& id) {
  auto found = mEntries.find(id);
  if (found == mEntries.end()) {
    found = mEntries.emplace(id, std::shared_ptr<OverrideController>(new OverrideController(mMutex))).first;
  }
  return *found->second;
}

BehaviorOverrideRegistry::EntryMap::iterator BehaviorOverrideRegistry::Drop(EntryMap::iterator entry) {
  // Marking comes before erasing because a queued delivery may still hold the controller after the
  // map lets go of it and must find it dropped.
  entry->second->MarkDropped();
  return mEntries.erase(entry);
}

void BehaviorOverrideRegistry::SetOverrideData(const zorvcore::UTF8String& id, std::int32_t value,
                                               OverrideDataCategory category) {
  WithLock([&](OverrideNotifications& notifications) {
    FindOrCreate(id).SetOverrideData(value, category, notifications);
  });
}

void BehaviorOverrideRegistry::SetOverrideStringData(const zorvcore::UTF8String& id, zorvcore::UTF8String value,
                                                     OverrideDataCategory category) {
  WithLock([&](OverrideNotifications& notifications) {
    FindOrCreate(id).SetOverrideStringData(std::move(value), category, notifications);
  });
}

std::int32_t BehaviorOverrideRegistry::GetOverrideData(const zorvcore::UTF8String& id, std::int32_t defaultValue) {
  return WithLock([&](OverrideNotifications& notifications) {
    OverrideController* entry = Find(id);
    // An id without an entry gets the default silently, as there is no observer to tell.
    if (entry == nullptr) return defaultValue;
    if (entry->HasOverride()) return entry->GetOverrideData();
    entry->NotifyDefaultDataTakenObservers(id, notifications);
    return defaultValue;
  });
}

zorvcore::UTF8String BehaviorOverrideRegistry::GetOverrideStringData(const zorvcore::UTF8String& id,
                                                                     zorvcore::UTF8String defaultValue) {
  return WithLock([&](OverrideNotifications& notifications) {
    OverrideController* entry = Find(id);
    // The move is spelled out because defaultValue is captured by reference and would otherwise be
    // copied.
    if (entry == nullptr) return std::move(defaultValue);
    if (entry->HasOverride()) return entry->GetOverrideStringData();
    entry->NotifyDefaultDataTakenObservers(id, notifications);
    return std::move(defaultValue);
  });
}

void BehaviorOverrideRegistry::RemoveOverride(const zorvcore::UTF8String& id) {
  WithLock([&](OverrideNotifications& notifications) {
    const auto found = mEntries.find(id);
    // The controller's answer decides whether the entry goes; while a change observer is
    // registered it stays, so that the queued notification still has a receiver.
    if (found != mEntries.end() && found->second->RemoveOverride(notifications)) Drop(found);
  });
}

void BehaviorOverrideRegistry::ClearOverrides() {
  WithLock([&](OverrideNotifications& notifications) {
    for (auto entry = mEntries.begin(); entry != mEntries.end();) {
      if (entry->second->IsDefaultCategory() && entry->second->RemoveOverride(notifications)) {
        // Erasing invalidates the iterator, so the loop goes on from the one Drop returns; a kept
        // entry is stepped over by hand.
        entry = Drop(entry);
      } else {
        ++entry;
      }
    }
  });
}

zorvcore::UTF16String BehaviorOverrideRegistry::GetAsJSON() {
  return WithLock([&](OverrideNotifications&) {
    std::any object = zorvcore::serialization::MakeJSONObject();
    for (const auto& [id, entry] : mEntries) {
      // An entry may exist just for its observers and then has no text to report.
      if (!entry->HasOverride()) continue;
      zorvcore::serialization::AddToObject(object, zorvcore::UTF8to16(id), entry->GetOverrideStringData());
    }
    return zorvcore::serialization::GetJSONString(object, false);
  });
}

std::uint32_t BehaviorOverrideRegistry::RegisterOverrideChangeNotification(const zorvcore::UTF8String& id,
                                                                           OverrideChangeObserver observer) {
  return WithLock([&](OverrideNotifications&) {
    return FindOrCreate(id).RegisterOverrideChangeNotification(std::move(observer));
  });
}

std::uint32_t BehaviorOverrideRegistry::RegisterDefaultValueTakenNotification(const zorvcore::UTF8String& id,
                                                                              DefaultValueTakenObserver observer) {
  return WithLock([&](OverrideNotifications&) {
    return FindOrCreate(id).RegisterDefaultValueTakenNotification(std::move(observer));
  });
}

template <typename Unregister>
bool BehaviorOverrideRegistry::UnregisterObserver(const zorvcore::UTF8String& id, Unregister&& unregister) {
  return WithLock([&](OverrideNotifications&) {
    const auto entry = mEntries.find(id);
    if (entry == mEntries.end()) return false;
    unregister(*entry->second);
    // The check follows the unregistration, since the last observer may just have gone. An
    // observer id unknown to the entry still leads to true: the result speaks only of the id's
    // entry.
    if (!entry->second->HasOverride() && !entry->second->HasObservers()) Drop(entry);
    return true;
  });
}

bool BehaviorOverrideRegistry::UnregisterOverrideChangeNotification(const zorvcore::UTF8String& id,
                                                                    std::uint32_t observerId) {
  const bool found = UnregisterObserver(
      id, [observerId](OverrideController& entry) { entry.UnregisterOverrideChangeNotification(observerId); });
  // The assertion is raised after UnregisterObserver has returned, and so without the mutex held.
  if (!found) ZORV_ASSERT_MSG(false, "UnregisterOverrideChangeNotification: control [" << id << "] was not found");
  return found;
}

bool BehaviorOverrideRegistry::UnregisterDefaultValueTakenNotification(const zorvcore::UTF8String& id,
                                                                       std::uint32_t observerId) {
  const bool found = UnregisterObserver(
      id, [observerId](OverrideController& entry) { entry.UnregisterDefaultValueTakenNotification(observerId); });
  if (!found) {
    ZORV_ASSERT_MSG(false, "UnregisterDefaultValueTakenNotification: control [" << id << "] was not found");
  }
  return found;
}

std::size_t BehaviorOverrideRegistry::GetEntryCount() {
  return WithLock([&](OverrideNotifications&) { return mEntries.size(); });
}

}  // namespace zorvappsupport::feature
