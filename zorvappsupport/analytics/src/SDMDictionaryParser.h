#pragma once
// Turns one data-dictionary document into its rules, in document order.

#include <zorvcore/Strings.h>

#include <any>
#include <cstddef>
#include <deque>
#include <vector>

#include "zorvappsupport/analytics/EventRule.h"

namespace zorvappsupport::analytics {

class SDMDictionaryParser {
 public:
  // `length` bytes of UTF-8 (trailing NULs ignored). An empty text, or a root without "Events", holds no
  // rules. Text that is not JSON (nesting deeper than the JSON reader's cap included) raises
  // zorvcore::serialization::JSONParseError; a root or node that is not an object, or an "Events",
  // "children" or "data" that is not an array, raises std::runtime_error.
  static std::deque<EventRule> ParseDocument(const zorvcore::UTF8Char* text, std::size_t length);

 private:
  // Appends the rules found below `node` to `rules`. `ancestors` holds the nodes above it, nearest last,
  // and comes back as it was given.
  static void RecursiveParseEventRule(const std::any& node, std::vector<const std::any*>& ancestors,
                                      bool isRoot, std::deque<EventRule>& rules);
};

}  // namespace zorvappsupport::analytics
