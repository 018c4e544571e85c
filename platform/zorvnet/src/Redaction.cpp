/*
 * Makes URLs and headers fit for traces by taking out the parts that may carry credentials.
 * RedactURL cuts the URL down to scheme, host and path, and DescribeHeaders writes headers as
 * text, asking IsSecretHeaderName which values to withhold.
 */
#include "zorvnet/Redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zorvnet {
namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace

UTF8String RedactURL(std::string_view url) {
  // Without '?' or '#' the search gives npos, which min turns into the full length.
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  std::string redacted(url);
  // User information sits between "://" and the last '@' before the path.
  if (const auto separator = redacted.find("://"); separator != std::string::npos) {
    const auto authorityStart = separator + 3;
    const auto authorityEnd = std::min(redacted.find('/', authorityStart), redacted.size());
    const auto at = redacted.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= authorityStart) redacted.erase(authorityStart, at + 1 - authorityStart);
  }
  return zorvcore::Std8ToUTF8String(redacted);
}

bool IsSecretHeaderName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSecretNames = {"AUTHORIZATION", "PROXY-AUTHORIZATION",
                                                                   "X-API-KEY", "COOKIE", "SET-COOKIE"};
  static constexpr std::array<std::string_view, 3> kSecretWords = {"TOKEN", "SECRET", "PASSWORD"};
  const std::string upper = Upper(name);
  if (std::find(kSecretNames.begin(), kSecretNames.end(), upper) != kSecretNames.end()) return true;
  // Words match anywhere in the name, in any case, so "X-Session-Token" is secret although it is
  // not in the list of names.
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

UTF8String DescribeHeaders(const HTTPHeaders& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (!text.empty()) text += ", ";
    text += name.AsStringView();
    text += ": ";
    text += IsSecretHeaderName(name.AsStringView()) ? std::string_view("<redacted>") : value.AsStringView();
  }
  return zorvcore::Std8ToUTF8String(text);
}

}  // namespace zorvnet
