#pragma once
// Where an analytics event may go, as its data-dictionary rule says.

#include <cstdint>

namespace zorvappsupport::analytics {

enum class Routing : std::uint32_t {
  NO_ROUTING = 0,       // no rule for the event, or a rule without a known routing text
  LOCAL = 1,            // dictionary text "LOCAL"
  GLOBAL_APPROVED = 2,  // dictionary text "GLOBAL_APPROVED"
};

}  // namespace zorvappsupport::analytics
