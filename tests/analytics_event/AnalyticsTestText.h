#pragma once
// Small readers shared by the analytics event tests.

#include <zorvcore/Strings.h>

#include <string>

#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvtest {

inline std::string Text(const zorvcore::UTF8String& text) { return std::string(zorvcore::AsStringView(text)); }

// The value under `key` as text, or "(absent)".
inline std::string ValueOf(const zorvappsupport::analytics::SDMEvent::DataMap& data, const std::string& key) {
  const auto found = data.find(key);
  return found == data.end() ? "(absent)" : Text(found->second);
}

// Runs `body` and returns the message of the sdm_incorrect_format_error it raised, or "(no throw)".
template <typename Body>
std::string FailedCheck(Body body) {
  try {
    body();
  } catch (const zorvappsupport::analytics::sdm_incorrect_format_error& error) {
    return error.what();
  }
  return "(no throw)";
}

}  // namespace zorvtest
