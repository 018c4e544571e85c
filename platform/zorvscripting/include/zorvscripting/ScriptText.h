#pragma once
// The texts of the script engine. Duktape keeps strings as extended UTF-8: every UTF-16 code unit of a script
// string, surrogates included, is encoded on its own (so a pair is two 3-byte sequences), while texts made by
// native code may also hold 4-byte sequences. These convert between that form and UTF-16.

#include <string>
#include <string_view>

#include <zorvcore/Strings.h>

namespace zorvscripting::text {

// Decodes engine bytes to UTF-16. A high surrogate followed by a low one is a pair; any other surrogate, any
// malformed, overlong or truncated sequence and any code point past U+10FFFF becomes U+FFFD (one per bad
// sequence), so the result is always well-formed UTF-16.
zorvcore::UTF16String DecodeEngineString(std::string_view bytes);

// Encodes UTF-16 in the engine's form (each code unit on its own), so scripts see the same code units.
std::string EncodeEngineString(std::u16string_view text);

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
bool IsValidUTF8(std::string_view bytes);

}  // namespace zorvscripting::text
