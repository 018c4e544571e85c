#pragma once
// Inside the library: the store behind the functions of OverrideData.h. Instance() is the process-wide store
// they use (made on first use, kept until the library is unloaded); tests may make stores of their own.
//
// Contract: every member may be called from any thread and holds the store's mutex from the lookup to its
// end. The notifications that a member records are handed to the UI thread after the mutex is released,
// so no observer and no call of the scripting library ever runs under it. Semantics as in OverrideData.h.

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "zorvappsupport/feature/src/OverrideController.h"

namespace zorvappsupport::feature {

class BehaviorOverrideRegistry {
 public:
  BehaviorOverrideRegistry();
  BehaviorOverrideRegistry(const BehaviorOverrideRegistry&) = delete;
  BehaviorOverrideRegistry& operator=(const BehaviorOverrideRegistry&) = delete;

  static BehaviorOverrideRegistry& Instance();

  void SetOverrideData(const zorvcore::UTF8String& id, std::int32_t value, OverrideDataCategory category);
  void SetOverrideStringData(const zorvcore::UTF8String& id, zorvcore::UTF8String value,
                             OverrideDataCategory category);
  std::int32_t GetOverrideData(const zorvcore::UTF8String& id, std::int32_t defaultValue);
  zorvcore::UTF8String GetOverrideStringData(const zorvcore::UTF8String& id, zorvcore::UTF8String defaultValue);
  void RemoveOverride(const zorvcore::UTF8String& id);
  void ClearOverrides();
  zorvcore::UTF16String GetAsJSON();
  std::uint32_t RegisterOverrideChangeNotification(const zorvcore::UTF8String& id, OverrideChangeObserver observer);
  std::uint32_t RegisterDefaultValueTakenNotification(const zorvcore::UTF8String& id,
                                                      DefaultValueTakenObserver observer);
  bool UnregisterOverrideChangeNotification(const zorvcore::UTF8String& id, std::uint32_t observerId);
  bool UnregisterDefaultValueTakenNotification(const zorvcore::UTF8String& id, std::uint32_t observerId);

  // How many ids have an entry (for tests: entries are made and dropped as OverrideData.h says).
  std::size_t GetEntryCount();

 private:
  struct IDHash {
    std::size_t operator()(const zorvcore::UTF8String& id) const {
      return std::hash<std::string_view>()(zorvcore::AsStringView(id));
    }
  };
  using EntryMap = std::unordered_map<zorvcore::UTF8String, std::shared_ptr<OverrideController>, IDHash>;

  // Runs `body(notifications)` under the mutex, then posts what it recorded; returns what `body` returns.
  template <typename Body>
  auto WithLock(Body&& body);

  // Runs `unregister(entry)` on the id's entry under the mutex and drops the entry once it has no override and
  // no observers. Answers whether the id had an entry.
  template <typename Unregister>
  bool UnregisterObserver(const zorvcore::UTF8String& id, Unregister&& unregister);
  OverrideController* Find(const zorvcore::UTF8String& id);
  OverrideController& FindOrCreate(const zorvcore::UTF8String& id);
  // Drops the entry from the map and marks it dropped for the deliveries still queued.
  EntryMap::iterator Drop(EntryMap::iterator entry);

  const std::shared_ptr<std::mutex> mMutex;
  EntryMap mEntries;
};

}  // namespace zorvappsupport::feature
