/*
 * Decides whether a URL may be contacted and turns redirect targets into full URLs. Both functions
 * parse with a libcurl handle of their own and copy the result out before freeing it. An allowed
 * URL yields its origin in one normal form, a refused one only a reason.
 */
#include "Destination.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "zorvnet/URL.h"

namespace zorvnet {

std::optional<Destination> CheckDestination(const std::string& url, std::string& reason) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    reason = "out of memory";
    return std::nullopt;
  }
  std::optional<Destination> destination;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  // The chain stops at the first failure and leaves the remaining pointers null, which curl_free
  // accepts below.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    reason = "malformed URL";
  } else if (::strcasecmp(scheme, "https") == 0 ||
             (::strcasecmp(scheme, "http") == 0 && http::IsLoopbackHost(host))) {
    destination = Destination{::strcasecmp(scheme, "http") == 0, scheme, {}};
    std::transform(destination->mScheme.begin(), destination->mScheme.end(), destination->mScheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string lowerHost(host);
    std::transform(lowerHost.begin(), lowerHost.end(), lowerHost.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Scheme HTTPS with host Example.COM and no port gives the same text as https, example.com and
    // port 443 written out.
    destination->mOrigin = destination->mScheme + "://" + lowerHost + ":" + port;
  } else if (::strcasecmp(scheme, "http") == 0) {
    reason = "plain http is allowed only to this machine";
  } else {
    reason = "unsupported scheme";
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return destination;
}

std::string ResolveReference(const std::string& base, const std::string& reference) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string resolved;
  char* url = nullptr;
  // Setting a URL on a handle that already holds one resolves it against that one: base path /a/b
  // with reference c gives /a/c.
  if (curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &url, 0) == CURLUE_OK) {
    resolved = url;
  }
  curl_free(url);
  curl_url_cleanup(parsed);
  return resolved;
}

}  // namespace zorvnet
