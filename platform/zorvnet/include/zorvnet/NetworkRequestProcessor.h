#pragma once
// NetworkRequestProcessor: the stage that sends requests over the network through libcurl, on a transfer thread
// of its own; completions run on the library's callback threads, or on the transfer thread for a request whose
// configuration asks for it (Configuration::mCompleteOn). GetGlobalRequestProcessor returns the
// process-wide one; tests and tools may make their own.
//
// A request is refused (false) a URL that is not http or https, plain http to a host other than this machine,
// header names or values that could break the request (CR, LF, NUL, a name that is not a token; secret headers
// too), a StreamingGET without a data function, and every request once Shutdown has begun. Accepted requests
// complete exactly once: with the server's answer, with kStatusTransportFailure (the library error code says
// why), or with kStatusCancelled.

#include <cstddef>
#include <memory>

#include <zorvnet/RequestProcessor.h>

namespace zorvnet {

class TransferEngine;

class NetworkRequestProcessor : public http::RequestProcessor {
 public:
  static std::shared_ptr<NetworkRequestProcessor> Create();
  ~NetworkRequestProcessor() override;

  bool SendRequest(const http::Request& request, const http::CompletionFunction& onDone) override;
  void TryToCancelRequest(const Guid& requestID) override;
  bool DispatchCallback(std::function<void()> fn, std::uint32_t hint) override;
  // Cancels every request, ends the transfer thread and waits until every completion has run (when called on a
  // callback thread it cannot wait for that thread). Afterwards every verb refuses.
  void Shutdown() override;

  // Accepted requests whose completion has not run yet.
  std::size_t GetOutstandingRequestCount() const;

 private:
  NetworkRequestProcessor();

  std::shared_ptr<TransferEngine> mEngine;
};

}  // namespace zorvnet
