#pragma once
// The line end of the analytics texts built in streams (traces, violation descriptions, console lines):
// a carriage return and a line feed, then a flush.

#include <ostream>

namespace zorvappsupport::analytics {

inline std::ostream& sdmendl(std::ostream& stream) { return stream << "\r\n" << std::flush; }

}  // namespace zorvappsupport::analytics
