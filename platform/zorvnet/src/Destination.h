#pragma once
// Where a request (or a redirect) may go: https anywhere, plain http only to this machine. The URL is read by
// libcurl's own parser, so that the check and the transfer agree on the host.

#include <optional>
#include <string>

namespace zorvnet {

struct Destination {
  bool mLoopbackHTTP = false;  // a plain-http URL to this machine
  std::string mScheme;         // lower case
  std::string mOrigin;         // "scheme://host:port", the port filled in when the URL has none
};

// The destination of url, or nothing with the reason when it may not be reached.
std::optional<Destination> CheckDestination(const std::string& url, std::string& reason);

// `reference` (a Location header) resolved against `base`, as libcurl resolves it; empty when it cannot be.
std::string ResolveReference(const std::string& base, const std::string& reference);

}  // namespace zorvnet
