// The process-wide request processor and the free functions that use it.

#include "CallbackDispatcher.h"
#include "zorvnet/NetworkRequestProcessor.h"
#include "zorvnet/RequestProcessor.h"
#include "zorvnet/Requests.h"

namespace zorvnet {
namespace {

// Shuts the processor down when the process ends, before the TLS library cleans up after itself: it is made
// after libcurl's initialization, so its destructor runs before that library's exit handler.
struct GlobalProcessor {
  std::shared_ptr<NetworkRequestProcessor> mProcessor = NetworkRequestProcessor::Create();
  ~GlobalProcessor() { mProcessor->Shutdown(); }
};

const std::shared_ptr<NetworkRequestProcessor>& Global() {
  static GlobalProcessor sGlobal;
  return sGlobal.mProcessor;
}

}  // namespace

namespace http {
std::shared_ptr<RequestProcessor> GetGlobalRequestProcessor() { return Global(); }
}  // namespace http

bool GET(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
         const HTTPHeaders& headers, const Configuration& config) {
  return Global()->GET(requestID, onDone, url, headers, config);
}

bool POST(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
          const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return Global()->POST(requestID, onDone, url, body, headers, config);
}

void TryToCancelRequest(const Guid& requestID) { Global()->TryToCancelRequest(requestID); }

void Shutdown() {
  Global()->Shutdown();
  CallbackDispatcher::Shared()->Stop();
}

}  // namespace zorvnet
