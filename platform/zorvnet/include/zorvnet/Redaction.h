#pragma once
// Redaction for traces and logs: URLs without their query, fragment and user information; headers with the
// values of secret-bearing names replaced.

#include <string_view>

#include <zorvnet/HTTPTypes.h>

namespace zorvnet {

// The URL up to its query or fragment, without user information: "https://host:port/path".
UTF8String RedactURL(std::string_view url);

// True for names whose values are credentials: Authorization, Proxy-Authorization, X-API-Key, Cookie,
// Set-Cookie, and any name containing "TOKEN", "SECRET" or "PASSWORD" (all without regard to case).
bool IsSecretHeaderName(std::string_view name);

// "NAME: value" entries joined by ", "; secret values read "<redacted>".
UTF8String DescribeHeaders(const HTTPHeaders& headers);

}  // namespace zorvnet
