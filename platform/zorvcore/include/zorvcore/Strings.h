#pragma once
// String types of the platform and the conversions between them.
// UTF8String is the usual string of the library's interfaces: a byte string of unsigned char holding UTF-8.
// UTF16String carries paths and console text. StdString is a plain narrow string (UTF-8 on Linux).

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace zorvcore {

using UTF8Char = unsigned char;
using UTF8String = std::basic_string<UTF8Char>;
using UTF8StringView = std::basic_string_view<UTF8Char>;
using UTF16String = std::u16string;
using StdString = std::string;

// Plain copies between the narrow and the UTF-8 types (the 8-bit encoding is UTF-8 here).
UTF8String Std8ToUTF8String(std::string_view text);
StdString UTF8ToStd8String(UTF8StringView text);
// Transcoding; invalid input sequences become U+FFFD.
UTF16String UTF8to16(UTF8StringView text);
UTF8String UTF16to8(std::u16string_view text);
UTF16String Std8ToUTF16String(std::string_view text);
StdString UTF16ToStd8String(std::u16string_view text);
UTF16String AsciiToUTF16(std::string_view text);

inline std::string_view AsStringView(UTF8StringView text) {
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}
inline UTF8StringView AsUTF8View(std::string_view text) {
  return {reinterpret_cast<const UTF8Char*>(text.data()), text.size()};
}

inline namespace literals {
// "text"_u8 makes a UTF8String from a literal.
inline UTF8String operator""_u8(const char* text, std::size_t size) {
  return UTF8String(reinterpret_cast<const UTF8Char*>(text), size);
}
}  // namespace literals

// A text stream that composes messages and yields them as UTF-8 (numbers print as in "C" locale).
class oUTF8StringStream {
 public:
  template <typename T>
  oUTF8StringStream& operator<<(const T& value) {
    mStream << value;
    return *this;
  }
  oUTF8StringStream& operator<<(UTF8StringView text) {
    mStream << AsStringView(text);
    return *this;
  }
  oUTF8StringStream& operator<<(const UTF8String& text) { return *this << UTF8StringView(text); }
  oUTF8StringStream& operator<<(const UTF8Char* text) { return *this << UTF8StringView(text); }
  oUTF8StringStream& operator<<(std::u16string_view text);
  oUTF8StringStream& operator<<(const UTF16String& text) { return *this << std::u16string_view(text); }
  // Manipulators such as std::hex, std::setprecision.
  oUTF8StringStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    mStream << manipulator;
    return *this;
  }
  std::ostream& Stream() { return mStream; }
  UTF8String str() const { return Std8ToUTF8String(mStream.str()); }
  StdString std_str() const { return mStream.str(); }

 private:
  std::ostringstream mStream;
};

}  // namespace zorvcore
