#pragma once
// TransferEngine: a libcurl multi handle driven by a thread of its own. Requests are handed over through a
// queue; the transfer thread starts, runs, cancels and finishes them, and hands every completion to the
// callback threads (or runs it itself when the request asks for that), so that each accepted request completes
// exactly once and never inside the call that submitted it. Owned by a shared pointer: a completion on the
// transfer thread that lets go of the engine's owner leaves the engine alive until the thread is done with it.

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CallbackExecutor.h"
#include "Transfer.h"
#include "TransferRequest.h"

namespace zorvnet {

class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
 public:
  TransferEngine();
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // False once Shutdown has begun; the request's completion is then never called.
  bool Submit(std::unique_ptr<TransferRequest> request);
  // Ends every request with this id that has not ended yet; each completes with kStatusCancelled.
  void Cancel(const Guid& requestID);
  // Runs fn on a callback thread; false once Shutdown has begun.
  bool Dispatch(std::function<void()> fn);
  // Cancels everything, ends the transfer thread and waits until every completion has run (unless called on a
  // callback thread, which cannot wait for itself). Later calls do nothing.
  void Shutdown();

  // Requests accepted and not completed yet.
  std::size_t GetOutstandingCount() const;

  // libcurl's (and with it the TLS library's) process-wide set-up; done once, by the first engine at the latest.
  static void InitializeLibrary();

 private:
  void Run();
  void Start(std::unique_ptr<TransferRequest> request);
  void CancelActive(const Guid& requestID);
  void Finish(CURL* handle, CURLcode result);
  // Hands the completion to the callback threads, or runs it here when the request asks for the transfer
  // thread (or once the callback threads have stopped).
  void Complete(std::unique_ptr<Transfer> transfer, std::shared_ptr<Response> response);
  // Runs a completion on the transfer thread; when its owner let go of the engine meanwhile, the engine stops
  // and holds itself until the thread leaves Run.
  void CompleteHere(const std::function<void()>& deliver);

  const zorvcore::threads::AsyncExecutorRef mCallbacks;
  CURLM* mMulti = nullptr;

  // Requests accepted whose completion has not run yet. Shared with the queued completions, which may outlive
  // the engine when it is destroyed from a callback thread.
  struct Outstanding {
    std::mutex mMutex;
    std::condition_variable mNoneLeft;
    std::size_t mCount = 0;
    void Add();
    void Remove();
  };
  const std::shared_ptr<Outstanding> mOutstanding = std::make_shared<Outstanding>();

  mutable std::mutex mMutex;
  std::vector<std::unique_ptr<TransferRequest>> mPending;
  // Taken out of mPending by a cancel; completed as cancelled without being started.
  std::vector<std::unique_ptr<TransferRequest>> mCancelledBeforeStart;
  std::vector<Guid> mCancels;
  bool mStopping = false;
  // The transfer thread looks at the queues again before it sleeps; false while it sleeps or is about to.
  bool mAwake = true;
  std::thread mWorker;

  // Under mMutex: makes the transfer thread take what was handed over, waking it unless it is awake.
  void WakeLocked();

  // An easy handle for a transfer: one that served an earlier transfer (reset), else a new one.
  CURL* TakeHandle();
  // Keeps the handle of a transfer that has ended for the next one (at most kIdleHandles are kept), then lets
  // the transfer go.
  void Recycle(std::unique_ptr<Transfer> transfer);

  // Transfer thread only.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> mActive;
  std::vector<CURL*> mIdleHandles;
  std::shared_ptr<TransferEngine> mOrphaned;
};

}  // namespace zorvnet
