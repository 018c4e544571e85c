#pragma once
// String types of the platform and the conversions between them.
// UTF8String is the usual string of the library's interfaces: a byte string of unsigned char holding UTF-8.
// UTF16String carries paths and console text. StdString is a plain narrow string (UTF-8 on Linux).

#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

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

// The views never carry a null pointer, so strings built from them never copy from null.
inline std::string_view AsStringView(UTF8StringView text) {
  if (text.data() == nullptr) return {"", 0};
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}
inline UTF8StringView AsUTF8View(std::string_view text) {
  if (text.data() == nullptr) return {reinterpret_cast<const UTF8Char*>(""), 0};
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

// Text operations of the platform. Case mapping is the simple one-to-one mapping of the Latin (ASCII, Latin-1,
// Latin Extended-A), Greek, Cyrillic and full-width Latin letters, so that a mapped text keeps its length in
// code units; every other character is left as it is. Invalid UTF-8 bytes pass through unchanged.
namespace string {

using ::zorvcore::AsciiToUTF16;
using ::zorvcore::Std8ToUTF16String;
using ::zorvcore::Std8ToUTF8String;
using ::zorvcore::UTF16to8;
using ::zorvcore::UTF16ToStd8String;
using ::zorvcore::UTF8to16;
using ::zorvcore::UTF8ToStd8String;

UTF16String ToLowerCase(std::u16string_view text);
UTF16String ToUpperCase(std::u16string_view text);
UTF8String ToLowerCase(UTF8StringView text);
UTF8String ToUpperCase(UTF8StringView text);
StdString ToLowerCase(std::string_view text);
StdString ToUpperCase(std::string_view text);
inline UTF16String LowerCase(std::u16string_view text) { return ToLowerCase(text); }
inline UTF16String UpperCase(std::u16string_view text) { return ToUpperCase(text); }
inline UTF8String LowerCase(UTF8StringView text) { return ToLowerCase(text); }
inline UTF8String UpperCase(UTF8StringView text) { return ToUpperCase(text); }
inline StdString LowerCase(std::string_view text) { return ToLowerCase(text); }
inline StdString UpperCase(std::string_view text) { return ToUpperCase(text); }
// Literals would otherwise be ambiguous between the views.
inline StdString ToLowerCase(const char* text) { return ToLowerCase(std::string_view(text)); }
inline StdString ToUpperCase(const char* text) { return ToUpperCase(std::string_view(text)); }
inline StdString LowerCase(const char* text) { return ToLowerCase(std::string_view(text)); }
inline StdString UpperCase(const char* text) { return ToUpperCase(std::string_view(text)); }

// Remove leading / trailing white space (space, tab, line feed, carriage return, vertical tab, form feed).
UTF16String LeftTrim(std::u16string_view text);
UTF16String RightTrim(std::u16string_view text);
UTF16String Trim(std::u16string_view text);
UTF8String LeftTrim(UTF8StringView text);
UTF8String RightTrim(UTF8StringView text);
UTF8String Trim(UTF8StringView text);
StdString LeftTrim(std::string_view text);
StdString RightTrim(std::string_view text);
StdString Trim(std::string_view text);
inline StdString LeftTrim(const char* text) { return LeftTrim(std::string_view(text)); }
inline StdString RightTrim(const char* text) { return RightTrim(std::string_view(text)); }
inline StdString Trim(const char* text) { return Trim(std::string_view(text)); }

// Replaces the placeholders "@0".."@9" of `text` by params[0]..params[9] in one pass: a placeholder without a
// parameter stays as it is, and the inserted parameters are not searched again.
UTF16String ReplaceInString(std::u16string_view text, std::span<const std::u16string_view> params);
UTF8String ReplaceInString(UTF8StringView text, std::span<const UTF8StringView> params);
template <typename... Params>
  requires(sizeof...(Params) <= 10 && (std::is_convertible_v<const Params&, std::u16string_view> && ...))
UTF16String ReplaceInString(std::u16string_view text, const Params&... params) {
  const std::u16string_view views[] = {std::u16string_view(params)..., std::u16string_view()};
  return ReplaceInString(text, std::span<const std::u16string_view>(views, sizeof...(Params)));
}
template <typename... Params>
  requires(sizeof...(Params) <= 10 && (std::is_convertible_v<const Params&, UTF8StringView> && ...))
UTF8String ReplaceInString(UTF8StringView text, const Params&... params) {
  const UTF8StringView views[] = {UTF8StringView(params)..., UTF8StringView()};
  return ReplaceInString(text, std::span<const UTF8StringView>(views, sizeof...(Params)));
}

// Flags of StringToNumber.
enum NumberParseFlags : unsigned {
  kNumberParseStrict = 0,
  kNumberParseSkipWhiteSpace = 1,    // leading and trailing white space is ignored
  kNumberParseAllowTrailingText = 2  // the number may be followed by other text
};
// Reads a decimal number (an optional sign, digits; for double also a fraction and an exponent). Returns false
// and leaves `out` unchanged when the text holds no number, holds more than the number (unless allowed by the
// flags), or when the value does not fit the type.
bool StringToNumber(std::string_view text, std::int32_t& out, unsigned flags = kNumberParseSkipWhiteSpace);
bool StringToNumber(std::string_view text, std::uint32_t& out, unsigned flags = kNumberParseSkipWhiteSpace);
bool StringToNumber(std::string_view text, std::int64_t& out, unsigned flags = kNumberParseSkipWhiteSpace);
bool StringToNumber(std::string_view text, std::uint64_t& out, unsigned flags = kNumberParseSkipWhiteSpace);
bool StringToNumber(std::string_view text, double& out, unsigned flags = kNumberParseSkipWhiteSpace);
template <typename Number>
bool StringToNumber(UTF8StringView text, Number& out, unsigned flags = kNumberParseSkipWhiteSpace) {
  return StringToNumber(AsStringView(text), out, flags);
}
template <typename Number>
bool StringToNumber(std::u16string_view text, Number& out, unsigned flags = kNumberParseSkipWhiteSpace) {
  return StringToNumber(std::string_view(AsStringView(UTF16to8(text))), out, flags);
}
template <typename Number>
bool StringToNumber(const char* text, Number& out, unsigned flags = kNumberParseSkipWhiteSpace) {
  return StringToNumber(std::string_view(text), out, flags);
}

// A byte count for people: "512 bytes", "1.50 KB", "3.25 GB". With `binaryUnits` the steps are 1024 and the
// units "KiB", "MiB", ...; otherwise the steps are 1000 and the units "KB", "MB", ... `decimals` (0..9) digits
// follow the decimal point of scaled values.
UTF8String NumberToMemoryUTF8String(std::uint64_t bytes, int decimals = 2, bool binaryUnits = false);

}  // namespace string

}  // namespace zorvcore
