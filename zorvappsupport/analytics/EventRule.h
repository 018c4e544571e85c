#pragma once
// EventRule: what the data dictionaries say about one event path ("workflow|subcategory|type|subtype").

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include <set>

#include "zorvappsupport/analytics/Routing.h"

namespace zorvappsupport::analytics {

struct EventRule {
  zorvcore::UTF8String mEventPath;
  Routing mRouting = Routing::NO_ROUTING;
  // The full data keys ("scope.key") the event is to carry, interned. The set is ordered by the identity of
  // the interned texts, not alphabetically.
  std::set<zorvcore::ImmutableString> mDataKeys;

  friend bool operator==(const EventRule&, const EventRule&) = default;
};

}  // namespace zorvappsupport::analytics
