/*
 * Turns a failed file or directory operation into an exception carrying the path, the operation
 * and the system's reason, and converts paths between the native form and UTF-16 or UTF-8. Both
 * throwing functions share one template and differ in exception type and result code.
 */
#include "FileErrors.h"

#include <cstring>
#include <string>

#include <zorvcore/Errors.h>

namespace zorvcore::filesupport::detail {
namespace {

// An error of 0 means that the caller's own check failed, so no system reason is attached. The
// errno value comes in as an argument, so calls made here cannot change it.
template <typename Exception>
[[noreturn]] void ThrowWithReason(const std::filesystem::path& path, std::string_view operation, int error,
                                  Result code) {
  Exception exception(path, code);
  exception.AddAdditionalData("operation", std::string(operation));
  if (error != 0) exception.AddAdditionalData("reason", std::strerror(error));
  throw exception;
}

}  // namespace

void ThrowFileError(const std::filesystem::path& path, std::string_view operation, int error) {
  ThrowWithReason<file_exception>(path, operation, error, kResultFileError);
}

void ThrowDirError(const std::filesystem::path& path, std::string_view operation, int error) {
  ThrowWithReason<dir_exception>(path, operation, error, kResultDirError);
}

UTF16String PathToUTF16(const std::filesystem::path& path) { return Std8ToUTF16String(path.native()); }
UTF8String PathToUTF8(const std::filesystem::path& path) { return Std8ToUTF8String(path.native()); }
std::filesystem::path PathFromUTF16(std::u16string_view path) { return UTF16ToStd8String(path); }
std::filesystem::path PathFromUTF8(UTF8StringView path) { return std::string(AsStringView(path)); }

}  // namespace zorvcore::filesupport::detail
