#pragma once
// The error raised for a malformed analytics name, key, value or user id. Its message is the text of the
// check that failed, as in "SDMIsLowerSnakeCase(scope)".

#include <stdexcept>
#include <string>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

class ZORVAPPSUPPORT_API sdm_incorrect_format_error : public std::logic_error {
 public:
  explicit sdm_incorrect_format_error(const std::string& failedCheck);
};

}  // namespace zorvappsupport::analytics
