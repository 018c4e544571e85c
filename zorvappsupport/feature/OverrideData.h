#pragma once
// Value overrides of the host: a process-wide store that maps an id (a "control", compared byte for byte) to
// an integer or a text override in a category, with observers told when the override of an id changes or
// when a reader of the id fell back to its default. Nothing inside the library reads this store.
//
// Contract:
// - Every function may be called from any thread; each runs under one plain mutex, from the lookup to its
//   return. Nothing here throws.
// - An id gets an entry the first time an override is set or an observer of either kind is registered for
//   it; reading, removing and unregistering never make one. Observer ids are given per id and per kind,
//   counting up from 1, and are never reused while the entry lives.
// - Observers run later, on the main (UI) thread, when the host pumps it, never inside the call that caused
//   them and never under the store's lock: an observer may call every function here, and other threads may
//   register or unregister observers while observers run. Each set or removal queues one call of every change
//   observer the entry has when the call is delivered; each default taken queues one call of every
//   default-taken observer with the id. A queued call does nothing once its entry was dropped or once the
//   application reached "will-terminate-state" (app state 5).
// - An observer that holds no callable is accepted and never called.

#include <cstdint>
#include <functional>

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::feature {

// Chosen by the host for each override and only stored here. Category 0 is the one ClearOverrides clears.
enum OverrideDataCategory : std::uint8_t {};

using OverrideChangeObserver = std::function<void()>;
using DefaultValueTakenObserver = std::function<void(zorvcore::UTF8String id)>;

// Stores the value as its decimal text (or the text itself) with `category` and queues the change
// notification, also when the value is unchanged.
ZORVAPPSUPPORT_API void SetOverrideData(const zorvcore::UTF8String& id, std::int32_t value,
                                        OverrideDataCategory category);
ZORVAPPSUPPORT_API void SetOverrideStringData(const zorvcore::UTF8String& id, zorvcore::UTF8String value,
                                              OverrideDataCategory category);

// The override read as an integer: an optional '-' and the longest run of digits that follows, the rest
// ignored; 0 when no digit follows or the number leaves the 32-bit range; -1 for an empty text. Without an
// override the default, and an id that has an entry queues its default-taken notification.
ZORVAPPSUPPORT_API std::int32_t GetOverrideData(const zorvcore::UTF8String& id, std::int32_t defaultValue);
// The same for the override's text.
ZORVAPPSUPPORT_API zorvcore::UTF8String GetOverrideStringData(const zorvcore::UTF8String& id,
                                                              zorvcore::UTF8String defaultValue);

// Takes the override away and queues the change notification; the entry goes (with its default-taken
// observers) when it has no change observers. An id without an entry is no failure.
ZORVAPPSUPPORT_API void RemoveOverride(const zorvcore::UTF8String& id);
// RemoveOverride for every entry of category 0, with or without an override; other categories stay.
ZORVAPPSUPPORT_API void ClearOverrides();

// A compact JSON object with one string member per id that holds an override, in byte order of the ids.
ZORVAPPSUPPORT_API zorvcore::UTF16String GetAsJSON();

// Registration makes the entry when there is none and returns the new observer id.
ZORVAPPSUPPORT_API std::uint32_t RegisterOverrideChangeNotification(const zorvcore::UTF8String& id,
                                                                    OverrideChangeObserver observer);
ZORVAPPSUPPORT_API std::uint32_t RegisterDefaultValueTakenNotification(const zorvcore::UTF8String& id,
                                                                       DefaultValueTakenObserver observer);
// Whether the id has an entry (false, with an assertion, when it has none). An observer id that the entry
// does not hold is reported as an assertion. The entry goes once it has no override and no observers.
ZORVAPPSUPPORT_API bool UnregisterOverrideChangeNotification(const zorvcore::UTF8String& id,
                                                             std::uint32_t observerId);
ZORVAPPSUPPORT_API bool UnregisterDefaultValueTakenNotification(const zorvcore::UTF8String& id,
                                                                std::uint32_t observerId);

}  // namespace zorvappsupport::feature
