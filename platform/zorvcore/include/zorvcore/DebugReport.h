#pragma once
// Assertion reports with data: a debug dictionary describing the reporting site, extended by the caller, and
// handed to the assertion sink together with a call stack.

#include <cstdint>
#include <string_view>

#include <zorvcore/Callstack.h>
#include <zorvcore/Dictionary.h>
#include <zorvcore/Guid.h>

namespace zorvcore::debug {

// Keys of debug dictionaries.
inline constexpr std::string_view kDebugExpression = "debug.expression";
inline constexpr std::string_view kDebugMessage = "debug.message";
inline constexpr std::string_view kDebugSourceFile = "debug.source.file";
inline constexpr std::string_view kDebugSourceLine = "debug.source.line";
inline constexpr std::string_view kDebugSourceFunction = "debug.source.function";
inline constexpr std::string_view kDebugTimestamp = "debug.timestamp";  // system time, 100-ns ticks
inline constexpr std::string_view kDebugThreadID = "debug.threadID";
inline constexpr std::string_view kDebugModule = "debug.module";                    // the reporting component
inline constexpr std::string_view kDebugSourceLocation = "debug.source.location";  // "file:line" of the site
inline constexpr std::string_view kSkippedEventCount = "debug.skipped_event_count";  // repeats not reported
inline constexpr std::string_view kAssertCount = "debug.assert_count";  // failures of the site so far
inline constexpr std::string_view kDebugAssertHash = "debug.assertHash";  // a Guid naming one distinct error

// A dictionary holding the site (file, line, function), the current system time and the thread id.
utility::Dictionary CreateDebugDictionary(std::string_view file, std::int64_t line, std::string_view function);

// Reports an assertion with data: the site, expression and message from the dictionary's keys above, every
// other entry as a "key: value" line of the report's details, and the call stack. Returns whether the caller
// should break (only when display is enabled and the sink asks for it).
bool BreakAfterAssertDialog(const utility::Dictionary& dictionary, const Callstack& callstack);

// An identity for a reporting site, the same in every process: a digest of the two texts and the line.
utility::Guid ComputeAssertHashGuid(std::string_view first, std::string_view second, std::int32_t line);

}  // namespace zorvcore::debug
