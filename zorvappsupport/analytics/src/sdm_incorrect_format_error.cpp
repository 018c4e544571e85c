/*
 * Carries the failed check's text as the what() message of a std::logic_error.
 */
#include "zorvappsupport/analytics/sdm_incorrect_format_error.h"

namespace zorvappsupport::analytics {

sdm_incorrect_format_error::sdm_incorrect_format_error(const std::string& failedCheck)
    : std::logic_error(failedCheck) {}

}  // namespace zorvappsupport::analytics
