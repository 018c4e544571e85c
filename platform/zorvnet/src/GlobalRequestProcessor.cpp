// The process-wide request processor and the free functions that use it.

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "CallbackExecutor.h"
#include "TransferEngine.h"
#include "zorvnet/NetworkRequestProcessor.h"
#include "zorvnet/RequestProcessor.h"
#include "zorvnet/Requests.h"

namespace zorvnet {
namespace {

// The global processor: one object for the life of the process, so that the chains ending in it outlive a
// shut-down of the library. It sends through the current network processor, made on the first request after a
// start or a shut-down; ShutDown ends that one (each of its requests completes) and the next request makes a new
// one. The object itself is never destroyed: threads of the host may still send while the process ends. Its exit
// handler ends the library for good (a later request is refused); it is registered after libcurl's set-up, so it
// runs before the exit handler of the TLS library that libcurl set up.
class GlobalRequestProcessor : public http::RequestProcessor {
 public:
  bool SendRequest(const http::Request& request, const http::CompletionFunction& onDone) override {
    const auto processor = Get();
    return processor && processor->SendRequest(request, onDone);
  }
  void TryToCancelRequest(const Guid& requestID) override {
    if (const auto processor = Current()) processor->TryToCancelRequest(requestID);
  }
  bool DispatchCallback(std::function<void()> fn, std::uint32_t hint) override {
    const auto processor = Get();
    return processor && processor->DispatchCallback(std::move(fn), hint);
  }
  void Shutdown() override { ShutDown(); }

  // The current processor, made if there is none; null once the process ends.
  std::shared_ptr<NetworkRequestProcessor> Get() {
    std::lock_guard lock(mMutex);
    if (!mProcessor && !mEnded) mProcessor = NetworkRequestProcessor::Create();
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

  void EndOfProcess() {
    {
      std::lock_guard lock(mMutex);
      mEnded = true;
    }
    ShutDown();
  }

 private:
  std::mutex mMutex;
  std::shared_ptr<NetworkRequestProcessor> mProcessor;
  bool mEnded = false;
};

GlobalRequestProcessor& Global() {
  static GlobalRequestProcessor* const sGlobal = [] {
    TransferEngine::InitializeLibrary();
    auto* global = new GlobalRequestProcessor;
    std::atexit([] { Global().EndOfProcess(); });
    return global;
  }();
  return *sGlobal;
}

}  // namespace

namespace http {
std::shared_ptr<RequestProcessor> GetGlobalRequestProcessor() {
  // Not owning: the object lives as long as the process.
  return std::shared_ptr<RequestProcessor>(std::shared_ptr<void>(), &Global());
}
}  // namespace http

bool GET(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
         const HTTPHeaders& headers, const Configuration& config) {
  return Global().GET(requestID, onDone, url, headers, config);
}

bool POST(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
          const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return Global().POST(requestID, onDone, url, body, headers, config);
}

bool GET(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
         const HTTPHeaders& headers, const SecretHeaders& secretHeaders, const Configuration& config) {
  return Global().GET(requestID, onDone, url, headers, secretHeaders, config);
}

bool POST(const Guid& requestID, const http::CompletionFunction& onDone, const ImmutableString& url,
          const Body& body, const HTTPHeaders& headers, const SecretHeaders& secretHeaders,
          const Configuration& config) {
  return Global().POST(requestID, onDone, url, body, headers, secretHeaders, config);
}

void TryToCancelRequest(const Guid& requestID) { Global().TryToCancelRequest(requestID); }

bool WaitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto processor = Global().Current();
    if (!processor || processor->GetOutstandingRequestCount() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Shutdown() { Global().ShutDown(); }

}  // namespace zorvnet
