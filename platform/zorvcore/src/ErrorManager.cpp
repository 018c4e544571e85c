/*
 * Builds error codes from a severity, module and number, and throws localized errors that carry
 * them. ThrowError localizes the key with up to four values, creates the exception and, if asked,
 * leaves a trail entry with the same text and code before throwing.
 */
#include <zorvcore/ErrorManager.h>

#include <vector>

#include <zorvcore/DebugReport.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Trail.h>

namespace zorvcore::config {
namespace {

constexpr std::uint32_t kRecoverableSeverity = 0xA0000000u;
constexpr std::uint32_t kFatalSeverity = 0xF8000000u;

// The path of "$$$/path=Text", or the whole text when it is not a key.
std::string_view NameOfKey(std::string_view key) {
  // "$$$/Test/Name=Text" gives "Test/Name". Without a '=', find returns npos and substr takes all
  // the rest.
  constexpr std::string_view kPrefix = "$$$/";
  if (!key.starts_with(kPrefix)) return key;
  const std::string_view rest = key.substr(kPrefix.size());
  return rest.substr(0, rest.find('='));
}

}  // namespace

// Module goes to bits 16 to 23, number to the low 16: recoverable, module 2, number 5 gives
// 0xA0020005. The masks keep larger values out of the neighbouring bits, so module 0x102 is
// encoded as 2.
Result MakeErrorResult(ErrorLevel level, std::uint32_t module, std::uint32_t number) noexcept {
  const std::uint32_t severity = level == ErrorLevel::kFatal ? kFatalSeverity : kRecoverableSeverity;
  return MakeResult(severity | (module & 0xFFu) << 16 | (number & 0xFFFFu));
}

// mModule and mNumber keep the values as passed, before the masks that MakeErrorResult applies.
error_exception::error_exception(ErrorLevel level, std::string_view key, std::uint32_t module,
                                 std::uint32_t number, UTF8StringView localizedText)
    : zorv_exception(localizedText, MakeErrorResult(level, module, number)),
      mLevel(level),
      mKey(key),
      mModule(module),
      mNumber(number) {}

void ThrowError(ErrorLevel level, std::string_view key, std::uint32_t module, std::uint32_t number, bool report,
                UTF8StringView value0, UTF8StringView value1, UTF8StringView value2, UTF8StringView value3) {
  // A default view has no storage; copying it as a string would copy from null.
  const auto copy = [](UTF8StringView value) { return value.empty() ? UTF8String() : UTF8String(value); };
  const std::vector<UTF8String> values = {copy(value0), copy(value1), copy(value2), copy(value3)};
  const UTF8String text = Localizer::Get().LocalizeUTF8(key, values);
  error_exception error(level, key, module, number, text);
  // Recorded before the throw, so the trail has the error even if a caller catches and discards
  // it.
  if (report) {
    utility::Dictionary entry;
    entry.Set(debug::trovel::kCheckpointLevel, debug::trovel::kCheckpointLevel_Error);
    entry.Set(debug::trovel::kCheckpointCategory, "error");
    entry.Set(debug::trovel::kCheckpointName, NameOfKey(key));
    entry.Set(debug::kDebugMessage, AsStringView(text));
    entry.Set("result", ResultToHexString(error.GetResult()));
    debug::trovel::LeaveTrail(std::move(entry));
  }
  throw error;
}

// ThrowError always leaves by exception, so the fatal case never reaches the recoverable one.
void TestThrowError(bool fatal) {
  const UTF8StringView none;
  if (fatal) {
    ThrowError(ErrorLevel::kFatal, kTestFatalErrorKey, kErrorModuleUtility, kErrorTestFatal, true, none, none, none,
               none);
  }
  ThrowError(ErrorLevel::kRecoverable, kTestRecoverableErrorKey, kErrorModuleUtility, kErrorTestRecoverable, true, none,
             none, none, none);
}

}  // namespace zorvcore::config
