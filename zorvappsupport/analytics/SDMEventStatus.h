#pragma once
// SDMEventStatus: what the transport's signals carry beside an event.

#include <utility>

#include "zorvappsupport/analytics/ValidationResults.h"

namespace zorvappsupport::analytics {

struct SDMEventStatus {
  explicit SDMEventStatus(ValidationResults results) : mValidationResults(std::move(results)) {}

  ValidationResults mValidationResults;
};

}  // namespace zorvappsupport::analytics
