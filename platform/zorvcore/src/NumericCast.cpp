/*
 * Reports a numeric cast whose value does not fit as a failed assertion, with both type names in
 * the message.
 */
#include <zorvcore/NumericCast.h>

#include <string>

namespace zorvcore::numeric::detail {

void ReportNumericCastFailure(const char* function, const char* to, const char* from) {
  const std::string message = std::string("value of type ") + from + " does not fit type " + to;
  debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, function, "NumericCastFits(value)", std::string_view(message));
}

}  // namespace zorvcore::numeric::detail
