// The process-wide request processor and the free functions that use it.

#include <chrono>
#include <mutex>
#include <thread>

#include "CallbackExecutor.h"
#include "TransferEngine.h"
#include "zorvnet/NetworkRequestProcessor.h"
#include "zorvnet/RequestProcessor.h"
#include "zorvnet/Requests.h"

namespace zorvnet {
namespace {

// The current global processor; Shutdown ends it and the next request makes a new one. Its destructor shuts
// down what is left when the process ends: it is made after libcurl's set-up, so it runs before the exit handler
// of the TLS library that libcurl set up.
class GlobalSlot {
 public:
  ~GlobalSlot() { ShutDown(); }

  std::shared_ptr<NetworkRequestProcessor> Get() {
    std::lock_guard lock(mMutex);
    if (!mProcessor) mProcessor = NetworkRequestProcessor::Create();
    return mProcessor;
  }

  // The current processor, without making one.
  std::shared_ptr<NetworkRequestProcessor> Current() {
    std::lock_guard lock(mMutex);
    return mProcessor;
  }

  void ShutDown() {
    std::shared_ptr<NetworkRequestProcessor> processor;
    {
      std::lock_guard lock(mMutex);
      processor.swap(mProcessor);
    }
    if (processor) processor->Shutdown();
    ShutdownCallbackExecutor();
  }

 private:
  std::mutex mMutex;
  std::shared_ptr<NetworkRequestProcessor> mProcessor;
};

GlobalSlot& Slot() {
  TransferEngine::InitializeLibrary();
  static GlobalSlot sSlot;
  return sSlot;
}

}  // namespace

namespace http {
std::shared_ptr<RequestProcessor> GetGlobalRequestProcessor() { return Slot().Get(); }
}  // namespace http

bool GET(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
         const HTTPHeaders& headers, const Configuration& config) {
  return Slot().Get()->GET(requestID, onDone, url, headers, config);
}

bool POST(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
          const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return Slot().Get()->POST(requestID, onDone, url, body, headers, config);
}

void TryToCancelRequest(const Guid& requestID) { Slot().Get()->TryToCancelRequest(requestID); }

bool WaitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto processor = Slot().Current();
    if (!processor || processor->GetOutstandingRequestCount() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Shutdown() { Slot().ShutDown(); }

}  // namespace zorvnet
