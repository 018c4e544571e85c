#pragma once
// The library's trace channel. Traces name a request by its id, method and redacted URL (Redaction.h), never
// by its query, its secret headers or its body.

#include <string_view>

#include <zorvcore/Trace.h>

namespace zorvnet {

inline constexpr std::string_view kTraceChannel = "zorvnet";

}  // namespace zorvnet
