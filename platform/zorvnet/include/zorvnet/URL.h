#pragma once
// URL helpers: percent-encoding, form text, and splitting a URL into its parts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <zorvnet/HTTPTypes.h>

namespace zorvnet::http {

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~), upper-case hex digits.
UTF8String URLEncode(zorvcore::UTF8StringView text);
// Decodes %XX sequences (and '+' as a space when plusIsSpace); a '%' not followed by two hex digits stays.
UTF8String URLDecode(zorvcore::UTF8StringView text, bool plusIsSpace = true);

// The "application/x-www-form-urlencoded" text of the fields, in their order: name=value joined by '&', both
// percent-encoded. Fit for a URL query and for a form body. The result is a plain string, not interned, because
// it usually carries secrets.
UTF8String QuoteURL(const FormFields& fields);

// A URL split into its parts. The scheme and host are lower case; the host of an IPv6 address keeps its
// brackets; the path is everything after the authority (query and fragment included), empty when there is
// none; user information is dropped.
struct URLParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint32_t> port;
  std::string path;
};
// Empty for text that is not "scheme://authority[path]" with a non-empty host and a port of 1 to 65535.
std::optional<URLParts> SplitURL(std::string_view url);

// Fills the parts of url; false (scheme and host empty, port and path unset) when it cannot be split. The path
// is set only when the URL has one.
bool DisassembleURL(const ImmutableString& url, ImmutableString& scheme, ImmutableString& host,
                    std::optional<std::uint32_t>& port, std::optional<ImmutableString>& path);

// "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

}  // namespace zorvnet::http

namespace zorvnet {
using http::DisassembleURL;
using http::QuoteURL;
}  // namespace zorvnet
