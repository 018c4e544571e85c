#include <zorvcore/Strings.h>

namespace zorvcore {

UTF8String Std8ToUTF8String(std::string_view text) { return UTF8String(AsUTF8View(text)); }

StdString UTF8ToStd8String(UTF8StringView text) { return StdString(AsStringView(text)); }

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`, advancing it; malformed sequences yield U+FFFD and skip one byte.
char32_t DecodeUTF8(UTF8StringView text, std::size_t& pos) {
  const UTF8Char lead = text[pos];
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const UTF8Char next = text[pos + i];
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  pos += length;
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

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
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = DecodeUTF8(text, pos);
    if (cp >= 0x10000) {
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
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    EncodeUTF8(cp, out);
  }
  return out;
}

UTF16String Std8ToUTF16String(std::string_view text) { return UTF8to16(AsUTF8View(text)); }

StdString UTF16ToStd8String(std::u16string_view text) { return UTF8ToStd8String(UTF16to8(text)); }

UTF16String AsciiToUTF16(std::string_view text) { return UTF16String(text.begin(), text.end()); }

oUTF8StringStream& oUTF8StringStream::operator<<(std::u16string_view text) {
  mStream << AsStringView(UTF16to8(text));
  return *this;
}

}  // namespace zorvcore
