#pragma once
// Raising file_exception / dir_exception with the operation that failed and the system's reason.

#include <filesystem>
#include <string_view>

#include <zorvcore/Strings.h>

namespace zorvcore::filesupport::detail {

[[noreturn]] void ThrowFileError(const std::filesystem::path& path, std::string_view operation, int error);
[[noreturn]] void ThrowDirError(const std::filesystem::path& path, std::string_view operation, int error);

// Text of a native path as UTF-16 / UTF-8 (bytes that are not UTF-8 become U+FFFD in UTF-16).
UTF16String PathToUTF16(const std::filesystem::path& path);
UTF8String PathToUTF8(const std::filesystem::path& path);
std::filesystem::path PathFromUTF16(std::u16string_view path);
std::filesystem::path PathFromUTF8(UTF8StringView path);

}  // namespace zorvcore::filesupport::detail
