#pragma once
// Base64 (RFC 4648). Encoding writes the standard alphabet with "=" padding, or the URL-safe alphabet without
// padding. Decoding accepts both alphabets, with or without padding; anything else (a foreign character, padding
// in the middle, a length that cannot be Base64) fails.

#include <cstddef>

#include <zorvcore/Strings.h>

namespace zorvcore::utility {

UTF8String EncodeBinaryDataToUTF8String(const void* data, std::size_t size, bool urlSafe = false);
inline UTF8String EncodeBinaryDataToUTF8String(UTF8StringView bytes, bool urlSafe = false) {
  return EncodeBinaryDataToUTF8String(bytes.data(), bytes.size(), urlSafe);
}
inline UTF8String EncodeBinaryDataToUTF8String(std::string_view bytes, bool urlSafe = false) {
  return EncodeBinaryDataToUTF8String(bytes.data(), bytes.size(), urlSafe);
}

// The decoded bytes; on failure an empty result and `*success` false (when given).
UTF8String DecodeBinaryDataFromUTF8String(UTF8StringView text, bool* success = nullptr);
inline UTF8String DecodeBinaryDataFromUTF8String(std::string_view text, bool* success = nullptr) {
  return DecodeBinaryDataFromUTF8String(AsUTF8View(text), success);
}
inline UTF8String DecodeBinaryDataFromUTF8String(const char* text, bool* success = nullptr) {
  return DecodeBinaryDataFromUTF8String(std::string_view(text), success);
}

}  // namespace zorvcore::utility
