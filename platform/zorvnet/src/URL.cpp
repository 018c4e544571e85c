/*
 * Percent-encodes and decodes text, builds form or query strings, and takes URLs apart into
 * scheme, host, port and the remainder. Parsing happens in SplitURL; DisassembleURL only
 * repackages its answer for callers that hold ImmutableString. Bad input gives nullopt, false or
 * an unchanged copy of the text, and no state is kept between calls.
 */
#include "zorvnet/URL.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zorvnet::http {
namespace {

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Gives -1 for a character that is no hex digit, so callers must test the sign before doing
// arithmetic with the result.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsValidScheme(std::string_view scheme) {
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

UTF8String URLEncode(zorvcore::UTF8StringView text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  UTF8String encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      // The high four bits come first, then the low four: '/' is 0x2F, so the digits are '2' and
      // 'F'.
      encoded.push_back(static_cast<unsigned char>(kDigits[c >> 4]));
      encoded.push_back(static_cast<unsigned char>(kDigits[c & 0x0F]));
    }
  }
  return encoded;
}

UTF8String URLDecode(zorvcore::UTF8StringView text, bool plusIsSpace) {
  UTF8String decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    // A '%' without two hex digits after it is copied as it stands, so "100%" and "%4G" come out
    // unchanged. "%41" gives 4 * 16 + 1 = 65, 'A'.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Together with the loop's own step this passes the whole escape, so decoded output is not
      // decoded again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      decoded.push_back(' ');
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

UTF8String QuoteURL(const FormFields& fields) {
  UTF8String text;
  for (const auto& [name, value] : fields) {
    // Every field writes at least its '=', so the text is empty only before the first field, even
    // when names are empty. Fields ("a b", "1&2") and ("c", "") give "a%20b=1%262&c=".
    if (!text.empty()) text.push_back('&');
    text += URLEncode(name.AsUTF8View());
    text.push_back('=');
    text += URLEncode(value);
  }
  return text;
}

std::optional<URLParts> SplitURL(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || !IsValidScheme(url.substr(0, separator))) return std::nullopt;
  // Blanks and control characters anywhere refuse the whole URL; bytes from 0x80 up pass.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  URLParts parts;
  parts.scheme = Lower(url.substr(0, separator));
  const std::string_view rest = url.substr(separator + 3);
  const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  parts.path = std::string(rest.substr(authorityEnd));
  // Drops user information up to the last '@', before the host and port are looked for, since it
  // may hold a ':' itself.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is sought only after ']'. The brackets stay
  // in the host.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  parts.host = Lower(host);
  // An empty port, as in "host:", counts as none given and leaves parts.port unset.
  if (!port.empty()) {
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The end check refuses trailing characters such as "80x"; a number too large for 32 bits
    // shows up in error.
    if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return std::nullopt;
    }
    parts.port = number;
  }
  return parts;
}

bool DisassembleURL(const ImmutableString& url, ImmutableString& scheme, ImmutableString& host,
                    std::optional<std::uint32_t>& port, std::optional<ImmutableString>& path) {
  const auto parts = SplitURL(url.AsStringView());
  if (!parts) {
    // On failure the outputs are cleared, so no values from an earlier call remain in them.
    scheme = ImmutableString();
    host = ImmutableString();
    port.reset();
    path.reset();
    return false;
  }
  scheme = ImmutableString(parts->scheme);
  host = ImmutableString(parts->host);
  port = parts->port;
  if (parts->path.empty()) {
    path.reset();
  } else {
    path = ImmutableString(parts->path);
  }
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = Lower(host);
  // Both IPv6 spellings are accepted because SplitURL keeps the brackets while other callers may
  // pass the bare address.
  if (lower == "localhost" || lower == "::1" || lower == "[::1]") return true;
  // 127.0.0.0/8 in dotted-decimal form: four numbers of 0 to 255, the first 127.
  int parts = 0;
  std::string_view rest = lower;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // An empty piece refuses "127..0.1" and a trailing dot.
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || value > 255) return false;
    if (parts == 0 && value != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Short forms such as "127.1" end with two parts and are refused, as are five or more.
  return parts == 4;
}

}  // namespace zorvnet::http
