#pragma once
// The error manager: raises the platform's user-facing errors as exceptions. An error is named by a localized
// key ("$$$/path=English text", resolved through Localizer::Get() with "@0".."@3" filled from the replacement
// values), the module it belongs to and its number within the module; it is either recoverable (the caller
// may catch it and go on) or fatal (the operation, and usually the session, cannot go on).
//
// Contract:
// - ThrowError and TestThrowError never return: they throw an error_exception, a zorv_exception whose
//   what() is the localized text and whose result code is MakeErrorResult(level, module, number).
// - With `report`, the error first leaves one entry on the trail (level "error", category "error", the key's
//   path as its name, the localized text as kDebugMessage, the code in hexadecimal as "result"). The trail
//   takes only its own lock, so ThrowError may be called from any thread and while the caller holds locks.
// - Nothing is shown to the user here; catching the exception and presenting it is the caller's affair.

#include <cstdint>
#include <string>
#include <string_view>

#include <zorvcore/Errors.h>
#include <zorvcore/Strings.h>

namespace zorvcore::config {

enum class ErrorLevel : std::int32_t {
  kRecoverable = 0,
  kFatal = 1,
};

// Modules and numbers of the platform's own errors.
inline constexpr std::uint32_t kErrorModuleUtility = 105;
inline constexpr std::uint32_t kErrorInputContractViolation = 25;
inline constexpr std::uint32_t kErrorTestRecoverable = 1;
inline constexpr std::uint32_t kErrorTestFatal = 2;

// Keys of the error manager's test errors.
inline constexpr std::string_view kTestRecoverableErrorKey =
    "$$$/zorvcore/config/ErrorManager/TestRecoverableError=This is a test of a recoverable error.";
inline constexpr std::string_view kTestFatalErrorKey =
    "$$$/zorvcore/config/ErrorManager/TestFatalError=This is a test of a fatal error.";

// The code of an error: 0xA0 (recoverable) or 0xF8 (fatal) in the top byte, the module's low eight bits in
// the next byte, the number's low sixteen bits below ("0xA0690019" for utility error 25, recoverable).
Result MakeErrorResult(ErrorLevel level, std::uint32_t module, std::uint32_t number) noexcept;

class error_exception : public zorv_exception {
 public:
  error_exception(ErrorLevel level, std::string_view key, std::uint32_t module, std::uint32_t number,
                  UTF8StringView localizedText);

  ErrorLevel GetLevel() const noexcept { return mLevel; }
  bool IsFatal() const noexcept { return mLevel == ErrorLevel::kFatal; }
  // The key as the raiser passed it, before localization.
  const std::string& GetKey() const noexcept { return mKey; }
  std::uint32_t GetModule() const noexcept { return mModule; }
  std::uint32_t GetNumber() const noexcept { return mNumber; }

 private:
  ErrorLevel mLevel;
  std::string mKey;
  std::uint32_t mModule;
  std::uint32_t mNumber;
};

// Raises the error described above. A `key` that is not a localization key is used as the text itself.
[[noreturn]] void ThrowError(ErrorLevel level, std::string_view key, std::uint32_t module, std::uint32_t number,
                             bool report, UTF8StringView value0, UTF8StringView value1, UTF8StringView value2,
                             UTF8StringView value3);

// The error manager's test error: kTestFatalErrorKey (utility error kErrorTestFatal, fatal) or
// kTestRecoverableErrorKey (kErrorTestRecoverable, recoverable), reported on the trail.
[[noreturn]] void TestThrowError(bool fatal);

}  // namespace zorvcore::config
