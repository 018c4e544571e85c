#pragma once
// EasyHandle: a libcurl easy handle that serves one transfer after another, remembering the options its last
// transfer set, so that the next one sets only what differs. Owns the header list the handle points to.
// Used only on the transfer thread.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvnet {

class EasyHandle {
 public:
  // What a request sets on the handle, apart from what points into its transfer (Transfer::Prepare sets that).
  struct Options {
    std::string url;
    std::vector<std::string> headerLines;
    std::string method;  // "GET", "HEAD", "DELETE", or a method that sends a body
    bool sendsBody = false;
    long connectTimeoutMS = 0;
    long timeoutMS = 0;  // 0: no overall bound
    long stallSeconds = 0;
    bool forbidReuse = false;
    bool acceptCompressed = false;
    std::string userAgent;  // empty: no User-Agent header
    std::string proxy;      // empty: libcurl's default
    std::string caBundle;   // empty: libcurl's default
    bool operator==(const Options&) const = default;
  };

  // Empty when libcurl cannot make a handle.
  static std::unique_ptr<EasyHandle> Create();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  CURL* Get() const { return mHandle; }

  // Sets `options`: everything on a new handle, and on a used one whose last transfer differed in what only a
  // reset returns to libcurl's default (proxy, CA bundle, user agent, compressed answers, connection reuse)
  // or whose last Apply failed; else only the URL, headers, method and bounds that differ. libcurl's error
  // when it refuses an option (or CURLE_OUT_OF_MEMORY for the header list).
  CURLcode Apply(const Options& options);

 private:
  explicit EasyHandle(CURL* handle) : mHandle(handle) {}
  CURLcode SetAll(const Options& options);
  CURLcode SetHeaders(const std::vector<std::string>& lines);
  CURLcode SetMethod(const Options& options);

  CURL* const mHandle;
  curl_slist* mHeaderList = nullptr;
  // The options of the last Apply that succeeded; empty for a new handle or after a failure.
  std::unique_ptr<Options> mLast;
};

}  // namespace zorvnet
