#pragma once
// Reading numbers out of trail and debug-dictionary values, as the trail's consumers count them.
//
// Contract: pure functions; any thread.

#include <zorvcore/DictionaryValue.h>

#include <cstdint>
#include <string_view>

namespace zorvappsupport::analytics {

// An optional "-" and decimal digits, read up to the first other character; 0 without a digit or when the
// value does not fit a signed 32-bit integer.
std::int32_t ParseDecimalInt(std::string_view text);
// A Boolean as 0 or 1, a 64-bit integer by its low 32 bits, a floating-point value truncated toward zero (0
// when it does not fit), a text through ParseDecimalInt, any other kind 0.
std::int32_t DictionaryValueAsInt32(const zorvcore::utility::DictionaryValue& value);

}  // namespace zorvappsupport::analytics
