// The exported override functions: each calls the process-wide store.
#include "zorvappsupport/feature/OverrideData.h"

#include "zorvappsupport/feature/src/BehaviorOverrideRegistry.h"

namespace zorvappsupport::feature {

// Integer and text overrides share one value text per entry, so the setter that ran last for an id
// decides what both getters read.
void SetOverrideData(const zorvcore::UTF8String& id, std::int32_t value, OverrideDataCategory category) {
  BehaviorOverrideRegistry::Instance().SetOverrideData(id, value, category);
}

void SetOverrideStringData(const zorvcore::UTF8String& id, zorvcore::UTF8String value,
                           OverrideDataCategory category) {
  // The text arrives by value so that it can be moved on; value is moved from after this call.
  BehaviorOverrideRegistry::Instance().SetOverrideStringData(id, std::move(value), category);
}

// An entry's own getter asserts without an override, so the default travels to the store with the
// id instead of being applied here.
std::int32_t GetOverrideData(const zorvcore::UTF8String& id, std::int32_t defaultValue) {
  return BehaviorOverrideRegistry::Instance().GetOverrideData(id, defaultValue);
}

zorvcore::UTF8String GetOverrideStringData(const zorvcore::UTF8String& id, zorvcore::UTF8String defaultValue) {
  return BehaviorOverrideRegistry::Instance().GetOverrideStringData(id, std::move(defaultValue));
}

void RemoveOverride(const zorvcore::UTF8String& id) { BehaviorOverrideRegistry::Instance().RemoveOverride(id); }

void ClearOverrides() { BehaviorOverrideRegistry::Instance().ClearOverrides(); }

zorvcore::UTF16String GetAsJSON() { return BehaviorOverrideRegistry::Instance().GetAsJSON(); }

// Observer ids count from 1 separately for each entry and each kind, so the first change observer
// and the first default-taken observer of one id both get 1. Keep the returned number together
// with the id and the kind, since it identifies nothing alone.
std::uint32_t RegisterOverrideChangeNotification(const zorvcore::UTF8String& id, OverrideChangeObserver observer) {
  return BehaviorOverrideRegistry::Instance().RegisterOverrideChangeNotification(id, std::move(observer));
}

std::uint32_t RegisterDefaultValueTakenNotification(const zorvcore::UTF8String& id,
                                                    DefaultValueTakenObserver observer) {
  return BehaviorOverrideRegistry::Instance().RegisterDefaultValueTakenNotification(id, std::move(observer));
}

bool UnregisterOverrideChangeNotification(const zorvcore::UTF8String& id, std::uint32_t observerId) {
  return BehaviorOverrideRegistry::Instance().UnregisterOverrideChangeNotification(id, observerId);
}

bool UnregisterDefaultValueTakenNotification(const zorvcore::UTF8String& id, std::uint32_t observerId) {
  return BehaviorOverrideRegistry::Instance().UnregisterDefaultValueTakenNotification(id, observerId);
}

}  // namespace zorvappsupport::feature
