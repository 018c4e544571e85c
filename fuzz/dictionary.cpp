// Feeds arbitrary bytes to the dictionary reader as one dictionary text. Whatever it accepts must give a
// table in which every rule sits under its own path, and events on those paths must validate without harm.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <zorvcore/Assert.h>

#include "zorvappsupport/analytics/SDMValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvappsupport::analytics;
  // Missing routings and repeated paths are reported; the reports are expected here and only slow the run.
  static const bool sQuiet = (zorvcore::debug::SetAssertSink([](const auto&) { return false; }), true);
  (void)sQuiet;
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first NUL as a C text
  SDMValidator validator;
  try {
    validator.ParseTaxonomyInPlace(text.c_str());
  } catch (const std::runtime_error&) {
    if (!validator.GetRules().empty()) std::abort();  // a failed text adds nothing
    return 0;
  }
  for (const auto& [path, rule] : validator.GetRules()) {
    if (rule.mEventPath != path || !validator.ValidEventPath(path)) std::abort();
  }
  try {
    SDMEvent event("FUZZ", "Dictionary", "fuzz", "event");
    event.AddSDMData("zorv", "fuzz_key", zorvcore::UTF8String());
    const ValidationResults results = validator.Validate(event);
    if (results.mEventPath != SDMValidator::BuildEventPath(event)) std::abort();
  } catch (...) {
    std::abort();  // validation raises nothing
  }
  return 0;
}
