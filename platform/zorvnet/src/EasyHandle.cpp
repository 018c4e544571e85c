/*
 * Brings a reused libcurl handle from one transfer's options to the next. Apply compares the new
 * options with the last ones that were set successfully, and either sets the differences or goes
 * through SetAll; both paths share SetHeaders and SetMethod. Results are gathered in an
 * OptionSetter, so one refused option makes the whole Apply fail.
 */
#include "EasyHandle.h"

#include <utility>

namespace zorvnet {
namespace {

// Keeps the first error and skips later settings, so callers can list options without checking
// each one. Fail merges in the result of a step that has already run, even when an earlier option
// was refused.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : mHandle(handle) {}
  template <typename Value>
  void operator()(CURLoption option, Value value) {
    if (mResult == CURLE_OK) mResult = curl_easy_setopt(mHandle, option, value);
  }
  // An empty text leaves the option at libcurl's default.
  void Text(CURLoption option, const std::string& text) {
    if (!text.empty()) (*this)(option, text.c_str());
  }
  CURLcode Result() const { return mResult; }
  void Fail(CURLcode result) {
    if (mResult == CURLE_OK) mResult = result;
  }

 private:
  CURL* const mHandle;
  CURLcode mResult = CURLE_OK;
};

}  // namespace

std::unique_ptr<EasyHandle> EasyHandle::Create() {
  CURL* handle = curl_easy_init();
  return handle != nullptr ? std::unique_ptr<EasyHandle>(new EasyHandle(handle)) : nullptr;
}

EasyHandle::~EasyHandle() {
  // The handle goes first, as it still points to the header list.
  curl_easy_cleanup(mHandle);
  curl_slist_free_all(mHeaderList);
}

CURLcode EasyHandle::Apply(const Options& options) {
  // Taken out before anything is set, so that a failure leaves mLast empty and the next Apply goes
  // through SetAll instead of trusting a half-set handle.
  auto last = std::move(mLast);
  const bool sameConnectionOptions = last && last->forbidReuse == options.forbidReuse &&
                                     last->acceptCompressed == options.acceptCompressed &&
                                     last->userAgent == options.userAgent && last->proxy == options.proxy &&
                                     last->caBundle == options.caBundle;
  CURLcode result = CURLE_OK;
  if (!sameConnectionOptions) {
    // SetAll skips empty texts, so without the reset the last transfer's proxy or CA bundle would
    // stay in force. libcurl keeps the handle's open connections across a reset.
    if (last) curl_easy_reset(mHandle);
    result = SetAll(options);
  } else {
    OptionSetter set(mHandle);
    if (last->url != options.url) set(CURLOPT_URL, options.url.c_str());
    if (last->headerLines != options.headerLines) set.Fail(SetHeaders(options.headerLines));
    if (last->method != options.method || last->sendsBody != options.sendsBody) set.Fail(SetMethod(options));
    if (last->connectTimeoutMS != options.connectTimeoutMS) set(CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMS);
    if (last->timeoutMS != options.timeoutMS) set(CURLOPT_TIMEOUT_MS, options.timeoutMS);
    if (last->stallSeconds != options.stallSeconds) set(CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    result = set.Result();
  }
  if (result == CURLE_OK) mLast = std::make_unique<Options>(options);
  return result;
}

CURLcode EasyHandle::SetAll(const Options& options) {
  OptionSetter set(mHandle);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, options.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set.Fail(SetHeaders(options.headerLines));
  set(CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMS);
  set(CURLOPT_TIMEOUT_MS, options.timeoutMS);
  // Below one byte a second for the stall time counts as no progress.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
  set(CURLOPT_FORBID_REUSE, options.forbidReuse ? 1L : 0L);
  if (options.acceptCompressed) set(CURLOPT_ACCEPT_ENCODING, "");
  // Redirects are followed by the engine, one transfer per hop, so that each target is checked.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set.Text(CURLOPT_USERAGENT, options.userAgent);
  set.Text(CURLOPT_PROXY, options.proxy);
  set.Text(CURLOPT_CAINFO, options.caBundle);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set.Fail(SetMethod(options));
  return set.Result();
}

CURLcode EasyHandle::SetHeaders(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    // A failed append returns null and leaves the list as it was; the second pointer keeps the
    // lines so far reachable for freeing.
    curl_slist* extended = curl_slist_append(list, line.c_str());
    if (extended == nullptr) {
      curl_slist_free_all(list);
      return CURLE_OUT_OF_MEMORY;
    }
    list = extended;
  }
  // libcurl keeps this pointer, not a copy, so the old list is freed only once the handle has
  // taken the new one. If it refuses, the new list is freed and the old one stays owned.
  const CURLcode result = curl_easy_setopt(mHandle, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(result == CURLE_OK ? std::exchange(mHeaderList, list) : list);
  return result;
}

CURLcode EasyHandle::SetMethod(const Options& options) {
  OptionSetter set(mHandle);
  // Back to a plain GET first: no custom method, a body is received, none is sent.
  set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  set(CURLOPT_HTTPGET, 1L);
  if (options.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (options.method == "DELETE") {
    set(CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (options.sendsBody) {
    set(CURLOPT_POST, 1L);
    // CURLOPT_POST sets up sending a body, and the custom method changes only the word in the
    // request line: a PUT runs as a POST transfer named PUT.
    if (options.method != "POST") set(CURLOPT_CUSTOMREQUEST, options.method.c_str());
  }
  return set.Result();
}

}  // namespace zorvnet
