#pragma once
// ValidationResults: the outcome of checking one event against the data dictionaries.

#include <zorvcore/Strings.h>

#include <string>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/Routing.h"

namespace zorvappsupport::analytics {

struct ValidationResults {
  zorvcore::UTF8String mEventPath;  // set for every validated event, with or without a rule
  Routing mRouting = Routing::NO_ROUTING;
  std::vector<std::string> mMissingRequiredKeys;  // listed by the rule, absent from the event; no set order
  std::vector<std::string> mUnexpectedExtraKeys;  // carried by the event, admitted by nothing; in byte order

  // No missing and no unexpected key, and a routing other than NO_ROUTING.
  ZORVAPPSUPPORT_API bool IsValid() const;

  friend bool operator==(const ValidationResults&, const ValidationResults&) = default;
};

}  // namespace zorvappsupport::analytics
