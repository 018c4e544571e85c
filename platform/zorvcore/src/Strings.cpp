/*
 * Converts text between UTF-8 and UTF-16 and provides case mapping, trimming, placeholder
 * replacement, number parsing and the display of byte counts. DecodeUTF8 and EncodeUTF8 handle one
 * code point at a time and carry both the conversions and the UTF-8 case mapping. Conversion turns
 * malformed input into U+FFFD, whereas case mapping leaves malformed UTF-8 bytes as they were. The
 * public overloads are thin wrappers around shared templates and helpers, and the std::string
 * versions of case mapping treat their bytes as UTF-8.
 */
#include <zorvcore/Strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zorvcore {

UTF8String Std8ToUTF8String(std::string_view text) { return UTF8String(AsUTF8View(text)); }

StdString UTF8ToStd8String(UTF8StringView text) { return StdString(AsStringView(text)); }

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` into `cp`, advancing `pos` past it. A malformed sequence (bad lead or
// continuation byte, truncation, overlong form, surrogate, beyond U+10FFFF) yields false.
bool DecodeUTF8(UTF8StringView text, std::size_t& pos, char32_t& cp) {
  const UTF8Char lead = text[pos];
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    // `pos` moves forward even on failure, so the callers' loops always come to an end.
    ++pos;
    return false;
  }
  // Keeps the payload bits of the lead. For E2 82 AC the mask is 0x0F, which leaves 2; the next
  // bytes make it 0x82 and then 0x20AC.
  cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const UTF8Char next = text[pos + i];
    if ((next & 0xC0) != 0x80) {
      // Skips only the lead, because the byte that broke the sequence may begin a valid one: C3 41
      // gives one failure and then "A".
      ++pos;
      return false;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // A complete sequence is passed as a whole even when its value is refused, so the overlong C0 80
  // counts as one failure and not two.
  pos += length;
  return cp >= kMinimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Expects a valid code point, as surrogates and values past U+10FFFF are not checked. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void EncodeUTF8(char32_t cp, UTF8String& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<UTF8Char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<UTF8Char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<UTF8Char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<UTF8Char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<UTF8Char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<UTF8Char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<UTF8Char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<UTF8Char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<UTF8Char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<UTF8Char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

UTF16String UTF8to16(UTF8StringView text) {
  UTF16String out;
  // Enough for any input: a sequence never gives more units than it has bytes, and a rejected one
  // gives a single unit.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!DecodeUTF8(text, pos, cp)) cp = kReplacement;
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves. U+1F600 leaves 0xF600, whose upper part
      // 0x3D gives D83D and whose lower part 0x200 gives DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

UTF8String UTF16to8(std::u16string_view text) {
  UTF8String out;
  // Exact for ASCII; other text needs more bytes and lets the string grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
      // U+1F600. The low half is then skipped.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      cp = kReplacement;
    }
    EncodeUTF8(cp, out);
  }
  return out;
}

UTF16String Std8ToUTF16String(std::string_view text) { return UTF8to16(AsUTF8View(text)); }

StdString UTF16ToStd8String(std::u16string_view text) { return UTF8ToStd8String(UTF16to8(text)); }

// Widens byte by byte without decoding, so the input must be pure ASCII.
UTF16String AsciiToUTF16(std::string_view text) { return UTF16String(text.begin(), text.end()); }

oUTF8StringStream& oUTF8StringStream::operator<<(std::u16string_view text) {
  // The temporary string lives until the end of this statement, so the view stays valid while it
  // is written.
  mStream << AsStringView(UTF16to8(text));
  return *this;
}

namespace string {

namespace {

bool IsOdd(char32_t cp) { return (cp & 1) != 0; }

// Simple lower-case mapping; see Strings.h for the scripts covered.
char32_t LowerCodePoint(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
  // U+00D7 is the multiplication sign, which sits among the letters but has no lower case.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  // Here capitals are even and the small letter follows directly, so 0x100 becomes 0x101. U+0130
  // is left alone, as its neighbour U+0131 is a different letter.
  if (cp >= 0x100 && cp <= 0x137 && cp != 0x130 && !IsOdd(cp)) return cp + 1;
  // From 0x139 to 0x148 the parity is reversed and capitals are odd: 0x139 becomes 0x13A. The
  // range from 0x179 works the same way.
  if (cp >= 0x139 && cp <= 0x148 && IsOdd(cp)) return cp + 1;
  if (cp >= 0x14A && cp <= 0x177 && !IsOdd(cp)) return cp + 1;
  // The one capital in these ranges whose small letter lies in an earlier block.
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x179 && cp <= 0x17E && IsOdd(cp)) return cp + 1;
  // U+03A2 is unassigned and stays as it is.
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 0x20;
  return cp;
}

// Undoes LowerCodePoint range by range, with the parity tests turned round because small letters
// come second in each pair. Characters without a single capital in these ranges, such as U+00DF,
// are returned unchanged.
char32_t UpperCodePoint(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x101 && cp <= 0x137 && cp != 0x131 && IsOdd(cp)) return cp - 1;
  if (cp >= 0x13A && cp <= 0x148 && !IsOdd(cp)) return cp - 1;
  if (cp >= 0x14B && cp <= 0x177 && IsOdd(cp)) return cp - 1;
  if (cp >= 0x17A && cp <= 0x17E && !IsOdd(cp)) return cp - 1;
  // Final sigma shares its capital with ordinary sigma. This must precede the range below, which
  // would turn 0x3C2 into the unassigned 0x3A2.
  if (cp == 0x3C2) return 0x3A3;
  if (cp >= 0x3B1 && cp <= 0x3CB) return cp - 0x20;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  if (cp >= 0xFF41 && cp <= 0xFF5A) return cp - 0x20;
  return cp;
}

// Every mapped character is in the Basic Multilingual Plane outside the surrogates, so UTF-16 maps unit by unit.
UTF16String MapUTF16(std::u16string_view text, char32_t (*map)(char32_t)) {
  UTF16String out(text);
  for (char16_t& unit : out) unit = static_cast<char16_t>(map(unit));
  return out;
}

// Mapped characters keep their UTF-8 length; malformed bytes are copied as they are.
UTF8String MapUTF8(UTF8StringView text, char32_t (*map)(char32_t)) {
  UTF8String out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (DecodeUTF8(text, pos, cp)) {
      EncodeUTF8(map(cp), out);
    } else {
      // DecodeUTF8 has already moved `pos` past what it refused, so this copies exactly those
      // bytes.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

template <typename Char>
bool IsWhiteSpace(Char c) {
  // ASCII white space only; a no-break space, for example, is not trimmed.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

template <typename Char>
std::basic_string_view<Char> LeftTrimView(std::basic_string_view<Char> text) {
  // The result is a view into `text`, so it is valid only as long as the caller's characters are.
  // Text made up of white space gives an empty view.
  std::size_t begin = 0;
  while (begin < text.size() && IsWhiteSpace(text[begin])) ++begin;
  return text.substr(begin);
}

template <typename Char>
std::basic_string_view<Char> RightTrimView(std::basic_string_view<Char> text) {
  std::size_t end = text.size();
  while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

template <typename Char>
std::basic_string<Char> Replace(std::basic_string_view<Char> text, std::span<const std::basic_string_view<Char>> params) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A placeholder is "@" and one digit, counted from 0: "@1 of @0" with "9" and "3" gives "3 of
    // 9". "@12" reads as parameter 1 followed by "2".
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      const auto index = static_cast<std::size_t>(text[i + 1] - '0');
      if (index < params.size()) {
        // Inserted text is not scanned again, so an "@0" inside a parameter stays as it is. A
        // number without a matching parameter is copied literally.
        out.append(params[index]);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& out, unsigned flags) {
  if (flags & kNumberParseSkipWhiteSpace) text = RightTrimView(LeftTrimView(text));
  // std::from_chars does not accept a leading plus sign, so it is removed by hand; the check below
  // then refuses "+-5".
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  const std::size_t digitsAt = !text.empty() && text.front() == '-' ? 1 : 0;
  if (plus && digitsAt == 1) return false;
  // from_chars would accept "inf" and "nan" for doubles; a number starts with a digit or a decimal point here.
  if (digitsAt >= text.size() || !((text[digitsAt] >= '0' && text[digitsAt] <= '9') || text[digitsAt] == '.')) {
    return false;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Covers values out of range for the type, and also a minus sign for the unsigned types, which
  // std::from_chars does not accept there.
  if (error != std::errc()) return false;
  // "12px" gives 12 when trailing text is allowed and fails otherwise. The same goes for "1.5"
  // read as an integer, where parsing stops at the point.
  if (end != text.data() + text.size() && !(flags & kNumberParseAllowTrailingText)) return false;
  // Written only on success, so after a failure the caller's value is unchanged.
  out = value;
  return true;
}

}  // namespace

UTF16String ToLowerCase(std::u16string_view text) { return MapUTF16(text, LowerCodePoint); }
UTF16String ToUpperCase(std::u16string_view text) { return MapUTF16(text, UpperCodePoint); }
UTF8String ToLowerCase(UTF8StringView text) { return MapUTF8(text, LowerCodePoint); }
UTF8String ToUpperCase(UTF8StringView text) { return MapUTF8(text, UpperCodePoint); }
StdString ToLowerCase(std::string_view text) { return UTF8ToStd8String(ToLowerCase(AsUTF8View(text))); }
StdString ToUpperCase(std::string_view text) { return UTF8ToStd8String(ToUpperCase(AsUTF8View(text))); }

UTF16String LeftTrim(std::u16string_view text) { return UTF16String(LeftTrimView(text)); }
UTF16String RightTrim(std::u16string_view text) { return UTF16String(RightTrimView(text)); }
UTF16String Trim(std::u16string_view text) { return UTF16String(RightTrimView(LeftTrimView(text))); }
UTF8String LeftTrim(UTF8StringView text) { return UTF8String(LeftTrimView(text)); }
UTF8String RightTrim(UTF8StringView text) { return UTF8String(RightTrimView(text)); }
UTF8String Trim(UTF8StringView text) { return UTF8String(RightTrimView(LeftTrimView(text))); }
StdString LeftTrim(std::string_view text) { return StdString(LeftTrimView(text)); }
StdString RightTrim(std::string_view text) { return StdString(RightTrimView(text)); }
StdString Trim(std::string_view text) { return StdString(RightTrimView(LeftTrimView(text))); }

UTF16String ReplaceInString(std::u16string_view text, std::span<const std::u16string_view> params) {
  return Replace(text, params);
}

UTF8String ReplaceInString(UTF8StringView text, std::span<const UTF8StringView> params) {
  return Replace(text, params);
}

bool StringToNumber(std::string_view text, std::int32_t& out, unsigned flags) { return ParseNumber(text, out, flags); }
bool StringToNumber(std::string_view text, std::uint32_t& out, unsigned flags) { return ParseNumber(text, out, flags); }
bool StringToNumber(std::string_view text, std::int64_t& out, unsigned flags) { return ParseNumber(text, out, flags); }
bool StringToNumber(std::string_view text, std::uint64_t& out, unsigned flags) { return ParseNumber(text, out, flags); }
bool StringToNumber(std::string_view text, double& out, unsigned flags) { return ParseNumber(text, out, flags); }

UTF8String NumberToMemoryUTF8String(std::uint64_t bytes, int decimals, bool binaryUnits) {
  static constexpr const char* kDecimalUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr const char* kBinaryUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const double step = binaryUnits ? 1024.0 : 1000.0;
  // Counts below one step are shown exactly and without decimals, such as "999 bytes".
  if (static_cast<double>(bytes) < step) {
    return Std8ToUTF8String(std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"));
  }
  // Bounds the length of the output, so that it fits the buffer below.
  decimals = std::clamp(decimals, 0, 9);
  const double rounding = std::pow(10.0, decimals);
  // With binary units and two decimals, 1536 bytes become 1.5 and print as "1.50 KiB". In decimal
  // units 999999 bytes start as 999.999, which rounds to 1000.00, so the loop moves on and prints
  // "1.00 MB".
  double value = static_cast<double>(bytes) / step;
  std::size_t unit = 0;
  // Step up while the rounded figure would read as a full step ("1000.00 KB" is "1.00 MB").
  while (unit + 1 < std::size(kDecimalUnits) && std::round(value * rounding) / rounding >= step) {
    value /= step;
    ++unit;
  }
  char buffer[64];
  // At most four digits come before the point and nine after it, so nothing is cut off and
  // `length` is the true size of the text.
  const int length = std::snprintf(buffer, sizeof(buffer), "%.*f %s", decimals, value,
                                   binaryUnits ? kBinaryUnits[unit] : kDecimalUnits[unit]);
  return Std8ToUTF8String(std::string_view(buffer, static_cast<std::size_t>(length)));
}

}  // namespace string

}  // namespace zorvcore
