/*
 * Describes a place in the source as a dictionary and turns such a dictionary into an assert
 * report. CreateDebugDictionary fills in the site, time and thread; callers can add an expression,
 * a message and entries of their own before BreakAfterAssertDialog maps them to the report's
 * fields. ComputeAssertHashGuid separately condenses two texts and a line number into an
 * identifier.
 */
#include <zorvcore/DebugReport.h>

#include <zorvcore/SourceSite.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/HashMixer.h>

namespace zorvcore::debug {
namespace {

std::string TextOf(const utility::Dictionary& dictionary, std::string_view key) {
  const utility::DictionaryValue* value = dictionary.Find(utility::Dictionary::MakeKey(key));
  return value != nullptr ? UTF8ToStd8String(value->AsUTF8String()) : std::string();
}

// These keys have fields of their own in AssertReport; skipping them keeps them from appearing
// again in the details.
bool IsSiteKey(const utility::ImmutableString& key) {
  for (std::string_view siteKey :
       {kDebugExpression, kDebugMessage, kDebugSourceFile, kDebugSourceLine, kDebugSourceFunction}) {
    if (key.AsStringView() == siteKey) return true;
  }
  return false;
}

}  // namespace

utility::Dictionary CreateDebugDictionary(std::string_view file, std::int64_t line, std::string_view function) {
  utility::Dictionary dictionary;
  dictionary.Set(kDebugSourceFile, utility::DictionaryValue(file));
  // Stored signed because BreakAfterAssertDialog reads it with GetInt64, which gives nothing for
  // an unsigned value.
  dictionary.Set(kDebugSourceLine, utility::DictionaryValue(line));
  dictionary.Set(kDebugSourceFunction, utility::DictionaryValue(QualifiedFunctionName(function)));
  dictionary.Set(kDebugTimestamp, utility::DictionaryValue(utility::GetSystemTimeTicks()));
  dictionary.Set(kDebugThreadID, utility::DictionaryValue(static_cast<std::uint64_t>(::syscall(SYS_gettid))));
  return dictionary;
}

bool BreakAfterAssertDialog(const utility::Dictionary& dictionary, const Callstack& callstack) {
  AssertReport report;
  report.file = TextOf(dictionary, kDebugSourceFile);
  const utility::DictionaryValue* line = dictionary.Find(utility::Dictionary::MakeKey(kDebugSourceLine));
  // A missing line, or one of another kind, is reported as 0.
  report.line = line != nullptr ? static_cast<int>(line->GetInt64().value_or(0)) : 0;
  report.function = TextOf(dictionary, kDebugSourceFunction);
  report.condition = TextOf(dictionary, kDebugExpression);
  report.message = Std8ToUTF8String(TextOf(dictionary, kDebugMessage));
  for (const auto& [key, value] : dictionary) {
    if (IsSiteKey(key)) continue;
    // What remains, such as the timestamp and thread ID, becomes one "key: value" line per entry.
    report.details += std::string(key.AsStringView()) + ": " + UTF8ToStd8String(value.AsUTF8String()) + "\n";
  }
  report.callstack = callstack;
  return ReportAssert(report);
}

// Order matters: swapping the two texts changes the bytes that are hashed.
utility::Guid ComputeAssertHashGuid(std::string_view first, std::string_view second, std::int32_t line) {
  utility::HashValueMixerState state;
  // Each text is preceded by its length, so ("ab", "c") and ("a", "bc") differ.
  for (std::string_view text : {first, second}) {
    // A fixed 64-bit size keeps the hashed bytes independent of the width of size_t.
    const std::uint64_t size = text.size();
    utility::UpdateHashState(state, &size, sizeof size);
    utility::UpdateHashState(state, text.data(), text.size());
  }
  utility::UpdateHashState(state, &line, sizeof line);
  utility::Guid result;
  utility::GetHashResult(state, result);
  return result;
}

}  // namespace zorvcore::debug
