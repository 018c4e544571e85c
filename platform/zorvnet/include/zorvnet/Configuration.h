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
  // Bounds in milliseconds; 0 takes the default. A request that runs out of one ends with
  // kStatusTransportFailure (library error code CURLE_OPERATION_TIMEDOUT).
  // Time without progress: nothing sent or received for this long, while connecting, waiting for the answer or
  // receiving it (whole seconds, rounded up). Default 30 s, or the setting "zorvnet.stall_timeout_ms".
  std::int32_t mStallTimeoutMS = 0;
  // The whole request from its acceptance, redirects included. Default 120 s, or the setting
  // "zorvnet.timeout_ms"; a StreamingGET has no overall bound unless it sets one.
  std::int32_t mTimeoutMS = 0;
  // Time allowed to connect, TLS handshake included; 0 takes the bound on time without progress.
  std::int32_t mConnectTimeoutMS = 0;
  // The most payload bytes held for a request that does not stream; 0 takes 4 MiB. A longer answer ends the
  // request as soon as that shows (its announced length, or the bytes received) with kStatusTransportFailure
  // (library error code CURLE_FILESIZE_EXCEEDED), without reading on.
  std::uint64_t mMaxPayloadBytes = 0;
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
