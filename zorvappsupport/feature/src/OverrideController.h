#pragma once
// Inside the library: the override entry of one id, and the notifications that its operations record.
//
// Contract:
// - An entry is made only by BehaviorOverrideRegistry and always held through shared ownership. Its fields
//   are guarded by the registry's mutex, which the entry shares: every operation below except Deliver* is
//   called with that mutex held and calls nothing outside the entry.
// - Operations that notify only record the notification in an OverrideNotifications; the registry posts it
//   to the UI thread after it released its mutex. The posted call holds a weak reference to the entry.
// - Deliver* run on the UI thread: they copy the observers under the registry's mutex, release it and call
//   the copies, so an observer may call the registry again. An observer unregistered while a copy is being
//   called is still called from that copy.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <zorvcore/Strings.h>

#include "zorvappsupport/feature/OverrideData.h"

namespace zorvappsupport::feature {

class BehaviorOverrideRegistry;
class OverrideController;

// What an operation under the registry's lock has to notify: each entry's change notification, or its
// default-taken notification with the id. Post hands each to the UI thread; call it without the lock.
class OverrideNotifications {
 public:
  void AddChange(std::weak_ptr<OverrideController> entry);
  void AddDefaultTaken(std::weak_ptr<OverrideController> entry, zorvcore::UTF8String id);
  void Post();

 private:
  struct Pending {
    std::weak_ptr<OverrideController> entry;
    std::optional<zorvcore::UTF8String> defaultTakenID;  // empty for a change notification
  };
  std::vector<Pending> mPending;
};

class OverrideController : public std::enable_shared_from_this<OverrideController> {
 public:
  OverrideController(const OverrideController&) = delete;
  OverrideController& operator=(const OverrideController&) = delete;

  // The value text read as an integer (see GetOverrideData in OverrideData.h); asserts without an override.
  std::int32_t GetOverrideData() const;
  // A copy of the value text; asserts without an override.
  zorvcore::UTF8String GetOverrideStringData() const;

  void SetOverrideData(std::int32_t value, OverrideDataCategory category, OverrideNotifications& notifications);
  void SetOverrideStringData(zorvcore::UTF8String value, OverrideDataCategory category,
                             OverrideNotifications& notifications);
  // Clears the override and records the change notification. Answers whether no change observer is left.
  bool RemoveOverride(OverrideNotifications& notifications);

  // The new observer's id: the last id of that kind plus 1. An id still taken (after the counter wrapped)
  // keeps its observer and the new one is dropped, with an assertion.
  std::uint32_t RegisterOverrideChangeNotification(OverrideChangeObserver observer);
  std::uint32_t RegisterDefaultValueTakenNotification(DefaultValueTakenObserver observer);
  // Asserts when the entry holds no observer of that id.
  void UnregisterOverrideChangeNotification(std::uint32_t observerId);
  void UnregisterDefaultValueTakenNotification(std::uint32_t observerId);

  // Records the change notification when the entry has change observers.
  void NotifyObservers(OverrideNotifications& notifications);
  // Records the default-taken notification with `id` when the entry has default-taken observers.
  void NotifyDefaultDataTakenObservers(const zorvcore::UTF8String& id, OverrideNotifications& notifications);

  bool HasOverride() const { return mHasOverride; }
  bool HasChangeObservers() const { return !mChangeObservers.empty(); }
  bool HasObservers() const { return !mChangeObservers.empty() || !mDefaultTakenObservers.empty(); }
  bool IsDefaultCategory() const { return mCategory == OverrideDataCategory{0}; }
  // Taken out of the registry: deliveries still queued for the entry call nothing.
  void MarkDropped() { mDropped = true; }

  // UI thread, without the registry's mutex: call every observer of the kind (nothing once dropped).
  void DeliverChange();
  void DeliverDefaultTaken(const zorvcore::UTF8String& id);

 private:
  friend class BehaviorOverrideRegistry;
  explicit OverrideController(std::shared_ptr<std::mutex> registryMutex);

  zorvcore::UTF8String mValue;
  bool mHasOverride = false;
  OverrideDataCategory mCategory{0};
  std::unordered_map<std::uint32_t, OverrideChangeObserver> mChangeObservers;
  std::unordered_map<std::uint32_t, DefaultValueTakenObserver> mDefaultTakenObservers;
  std::uint32_t mLastChangeObserverID = 0;
  std::uint32_t mLastDefaultTakenObserverID = 0;
  bool mDropped = false;
  const std::shared_ptr<std::mutex> mRegistryMutex;
};

}  // namespace zorvappsupport::feature
