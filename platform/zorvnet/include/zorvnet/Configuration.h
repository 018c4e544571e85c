#pragma once
// Per-request options. A default-constructed Configuration is what most callers pass.

#include <cstdint>

#include <zorvcore/Strings.h>

namespace zorvnet {

// Where a request's completion runs; never inside the verb that started it, either way.
enum class CompletionThread : std::uint8_t {
  // One of the library's callback threads (the default): for completions that do real work.
  kCallbackThread,
  // The transfer thread, as soon as the transfer ends, without a hand-over: for completions that only pass the
  // response on (post it to an executor, count, wake a waiter). Such a completion must return at once: it holds
  // up every other transfer while it runs. It may send requests, cancel, or shut the library down.
  kTransferThread,
};

struct Configuration {
  // Time allowed to connect, and for the whole transfer, in milliseconds; 0 takes the library's default
  // (30 s to connect; no overall limit, but a transfer that receives nothing for 60 s is abandoned).
  std::int32_t mConnectTimeoutMS = 0;
  std::int32_t mTimeoutMS = 0;
  // A fresh connection that is closed after the transfer, instead of one from the pool.
  bool mForbidConnectionReuse = false;
  // Offer the compressed encodings the library can decode; the payload is delivered decoded.
  bool mAcceptCompressedContent = true;
  // Follow 3xx answers (at most 10); when false the caller sees the 3xx response itself.
  bool mFollowRedirects = true;
  // The headers the library adds of its own: "User-Agent", "Accept" and, with mAcceptCompressedContent,
  // "Accept-Encoding". When false a request carries the caller's headers and those the protocol needs ("Host",
  // and with a body "Content-Length" and "Content-Type") and nothing else.
  bool mSendDefaultHeaders = true;
  // User agent (empty: the library's own), proxy URL (empty: the environment's), and a CA bundle file for this
  // request (empty: the file named by the setting "zorvnet.ca_bundle" of the debug database, and without that
  // setting libcurl's default bundle). Certificates are always verified.
  zorvcore::UTF8String mUserAgent;
  zorvcore::UTF8String mProxy;
  zorvcore::UTF8String mCABundlePath;
  CompletionThread mCompleteOn = CompletionThread::kCallbackThread;
};

}  // namespace zorvnet
