/*
 * Writes a report to stderr, leaves the same details as an error-level trail entry and aborts the
 * process. The report holds the source position, then one line for each remaining dictionary
 * entry, then the callstack.
 */
#include "zorvcore/Panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <zorvcore/DebugReport.h>
#include <zorvcore/Trail.h>

namespace zorvcore::config {

void Panic(const utility::Dictionary& dictionary, const debug::Callstack& callstack) {
  const auto text = [&](std::string_view key) {
    const auto value = dictionary.Get(key);
    // A missing key becomes empty text, so the headline is written even without a source position.
    return value ? UTF8ToStd8String(value->AsUTF8String()) : std::string();
  };
  std::string report = "panic in " + text(debug::kDebugSourceFunction) + " (" + text(debug::kDebugSourceFile) + ":" +
                       text(debug::kDebugSourceLine) + ")\n";
  for (const auto& [key, value] : dictionary) {
    const auto name = key.AsStringView();
    if (name == debug::kDebugSourceFunction || name == debug::kDebugSourceFile || name == debug::kDebugSourceLine) {
      continue;
    }
    report += std::string(name) + ": " + UTF8ToStd8String(value.AsUTF8String()) + "\n";
  }
  report += debug::DescribeCallstack(callstack);
  std::fputs(report.c_str(), stderr);
  // Flushed here because abort need not flush open streams.
  std::fflush(stderr);
  utility::Dictionary entry = dictionary;
  entry.Set(debug::trovel::kCheckpointLevel, debug::trovel::kCheckpointLevel_Error);
  debug::trovel::LeaveTrail(std::move(entry));
  std::abort();
}

}  // namespace zorvcore::config
