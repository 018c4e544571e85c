#pragma once
// The free functions that send through the global request processor.

#include <zorvnet/RequestProcessor.h>

#include <chrono>

namespace zorvnet {

bool GET(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
         const HTTPHeaders& headers, const Configuration& config);
bool POST(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
          const Body& body, const HTTPHeaders& headers, const Configuration& config);
// The same with credentials apart from the interned headers (RequestProcessor's GET and POST with them).
bool GET(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
         const HTTPHeaders& headers, const SecretHeaders& secretHeaders, const Configuration& config);
bool POST(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
          const Body& body, const HTTPHeaders& headers, const SecretHeaders& secretHeaders,
          const Configuration& config);
void TryToCancelRequest(const Guid& requestID);

// Waits until every request the global processor accepted has completed, at most `timeout`; true when none is
// left. Requests sent meanwhile count too. Not from a completion (its own request is still outstanding).
bool WaitUntilIdle(std::chrono::milliseconds timeout);

// Ends the library's work: the global processor cancels and completes every request, then the callback threads
// run what is left and end. Called by the "zorvnet" registrar's shut-down hook. The global processor stays the
// same object: its next request (through a free function, GetGlobalRequestProcessor or a chain that ends in it)
// starts the library afresh.
void Shutdown();

}  // namespace zorvnet
