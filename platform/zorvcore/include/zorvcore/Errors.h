#pragma once
// Result codes and the platform's exceptions.
// A result code is 32 bits: 0 is success, failures have the top bit set.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <zorvcore/Strings.h>

namespace zorvcore {

using Result = std::int32_t;
constexpr Result kResultSuccess = 0;
inline constexpr bool ResultSucceeded(Result result) { return result >= 0; }
inline constexpr bool ResultFailed(Result result) { return result < 0; }
inline constexpr Result MakeResult(std::uint32_t code) { return static_cast<Result>(code); }

// Failure codes of the platform itself.
constexpr Result kResultFailure = MakeResult(0x80000000u);          // unspecified failure
constexpr Result kResultNullPointer = MakeResult(0x80004003u);      // an empty reference was used
constexpr Result kResultInvalidArgument = MakeResult(0x80070057u);  // a caller passed a value out of range
constexpr Result kResultFileError = MakeResult(0x80030002u);        // a file could not be read or written
constexpr Result kResultDirError = MakeResult(0x80030003u);         // a folder could not be read or made
constexpr Result eUnknown = MakeResult(0xA00F0001u);                // a failure with no more to say

// The code as eight upper-case hexadecimal digits after "0x" ("0xA00F000F").
StdString ResultToHexString(Result result);

// Judges `result` like ResultSucceeded, except that an active fault injection turns a success into a failure.
// Thread-safe. Fault injection is off unless a test or the debug switch "zorvcore.FaultInjection" turns it on.
bool ResultSucceededWithFaultInjection(Result result);

// Test control: the next `passCount` successes judged by ResultSucceededWithFaultInjection pass, the
// `failCount` after them fail, and later ones pass again. ClearResultFaultInjection ends it at once.
void SetResultFaultInjection(std::uint32_t passCount, std::uint32_t failCount);
void ClearResultFaultInjection();
// How many successes fault injection turned into failures since the process began.
std::uint64_t InjectedResultFaultCount();

// Fault injection for one scope: by default every success fails; the plan is cleared on destruction.
class ScResultFaultInjection {
 public:
  explicit ScResultFaultInjection(std::uint32_t passCount = 0, std::uint32_t failCount = UINT32_MAX) {
    SetResultFaultInjection(passCount, failCount);
  }
  ~ScResultFaultInjection() { ClearResultFaultInjection(); }
  ScResultFaultInjection(const ScResultFaultInjection&) = delete;
  ScResultFaultInjection& operator=(const ScResultFaultInjection&) = delete;
};

// Exception with a message, a 32-bit result code and optional additional data.
class zorv_exception : public std::runtime_error {
 public:
  explicit zorv_exception(const std::string& message, Result code = kResultFailure);
  zorv_exception(UTF8StringView message, Result code);

  Result GetResult() const noexcept { return mResult; }
  zorv_exception& AddAdditionalData(const std::string& key, const std::string& value);
  const std::map<std::string, std::string>& GetAdditionalData() const noexcept { return mAdditionalData; }

 private:
  Result mResult;
  std::map<std::string, std::string> mAdditionalData;
};

// The error raised when an empty reference is used; its message names the type.
class null_pointer_exception : public zorv_exception {
 public:
  explicit null_pointer_exception(std::string_view typeName);
  const std::string& GetTypeName() const noexcept { return mTypeName; }

 private:
  std::string mTypeName;
};

namespace config {
using ::zorvcore::zorv_exception;

// Throws null_pointer_exception for `typeName` ("Null reference of type zorvcore::classref::UnknownBase").
[[noreturn]] void DoThrowNullPtrException(std::string_view typeName);
[[noreturn]] void DoThrowNullPtrException(UTF8StringView typeName);

// The result code an exception carries: the code of a zorv_exception, kResultFailure for any other
// exception, kResultSuccess for an empty pointer.
Result ExtractResultFromException(const std::exception_ptr& exception) noexcept;
}  // namespace config

namespace filesupport {

class File;
class Dir;

// A file or folder operation failed; names the path and carries the code.
class file_exception : public zorv_exception {
 public:
  file_exception(const std::filesystem::path& path, Result code = kResultFileError);
  file_exception(const File& file, Result code);
  const std::filesystem::path& GetPath() const noexcept { return mPath; }

 private:
  std::filesystem::path mPath;
};

class dir_exception : public zorv_exception {
 public:
  dir_exception(const std::filesystem::path& path, Result code = kResultDirError);
  dir_exception(const Dir& dir, Result code);
  const std::filesystem::path& GetPath() const noexcept { return mPath; }

 private:
  std::filesystem::path mPath;
};

}  // namespace filesupport
}  // namespace zorvcore
