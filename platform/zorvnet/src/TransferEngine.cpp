#include "TransferEngine.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "BodyBufferPool.h"
#include "NetTrace.h"
#include "zorvnet/Redaction.h"

namespace zorvnet {
namespace {

// Easy handles kept for later transfers: a reset handle keeps its buffers.
constexpr std::size_t kIdleHandles = 16;
// How long the transfer thread sleeps at most when nothing happens; a hand-over wakes it at once.
constexpr int kIdlePollMS = 1000;
constexpr long kMaxConnectionsPerHost = 8;
// After this long without a transfer the idle body buffers are freed.
constexpr auto kTrimPoolAfter = std::chrono::seconds(5);

}  // namespace

void TransferEngine::InitializeLibrary() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

TransferEngine::TransferEngine() : mCallbacks(GetCallbackExecutor()) {
  InitializeLibrary();
  mMulti = curl_multi_init();
  if (mMulti == nullptr) throw std::runtime_error("curl_multi_init failed");
  // Further requests to a busy host wait for one of its connections instead of opening ever more.
  curl_multi_setopt(mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
  mWorker = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "zorvnet-curl");
    Run();
    // Set when a completion here let go of the engine's owner: the engine goes now, on its own thread.
    const std::shared_ptr<TransferEngine> orphaned = std::move(mOrphaned);
  });
}

TransferEngine::~TransferEngine() {
  Shutdown();
  // Destroyed by its own thread (see CompleteHere), which has left Run and ends by itself.
  if (mWorker.joinable() && mWorker.get_id() == std::this_thread::get_id()) mWorker.detach();
  for (CURL* handle : mIdleHandles) curl_easy_cleanup(handle);
  if (mMulti != nullptr) curl_multi_cleanup(mMulti);
}

bool TransferEngine::Submit(std::unique_ptr<TransferRequest> request) {
  {
    std::lock_guard lock(mMutex);
    if (mStopping) return false;
    // Counted before the transfer thread can see it, so that its completion never finds the count at zero.
    mOutstanding->Add();
    mPending.push_back(std::move(request));
    WakeLocked();
  }
  return true;
}

void TransferEngine::Cancel(const Guid& requestID) {
  {
    std::lock_guard lock(mMutex);
    if (mStopping) return;
    // Requests not started yet are taken out now, so that the cancel reaches only those submitted before it.
    const auto cancelled = std::stable_partition(mPending.begin(), mPending.end(), [&](const auto& request) {
      return request->mRequestID != requestID;
    });
    std::move(cancelled, mPending.end(), std::back_inserter(mCancelledBeforeStart));
    mPending.erase(cancelled, mPending.end());
    mCancels.push_back(requestID);
    WakeLocked();
  }
}

bool TransferEngine::Dispatch(std::function<void()> fn) {
  {
    std::lock_guard lock(mMutex);
    if (mStopping) return false;
  }
  return mCallbacks->CallAsync(std::move(fn));
}

void TransferEngine::Shutdown() {
  std::thread worker;
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
    if (mMulti != nullptr) WakeLocked();
    // From a streaming GET's data function: the transfer thread ends once that returns.
    if (mWorker.get_id() == std::this_thread::get_id()) return;
    // Taken under the lock, so that of two threads shutting down at once only one joins.
    worker.swap(mWorker);
  }
  if (worker.joinable()) {
    worker.join();
    // The handles and the connection pool go now, while the TLS library is surely still there (not at process
    // exit); the transfer thread has ended, so they are this thread's.
    for (CURL* handle : mIdleHandles) curl_easy_cleanup(handle);
    mIdleHandles.clear();
    std::lock_guard lock(mMutex);
    curl_multi_cleanup(mMulti);
    mMulti = nullptr;
  }
  if (mCallbacks->RunsTasksOnCurrentThread()) return;
  std::unique_lock lock(mOutstanding->mMutex);
  mOutstanding->mNoneLeft.wait(lock, [this] { return mOutstanding->mCount == 0; });
}

std::size_t TransferEngine::GetOutstandingCount() const {
  std::lock_guard lock(mOutstanding->mMutex);
  return mOutstanding->mCount;
}

void TransferEngine::Outstanding::Add() {
  std::lock_guard lock(mMutex);
  ++mCount;
}

void TransferEngine::Outstanding::Remove() {
  std::lock_guard lock(mMutex);
  --mCount;
  mNoneLeft.notify_all();
}

void TransferEngine::Run() {
  auto lastBusy = std::chrono::steady_clock::now();
  bool trimmed = false;
  while (true) {
    std::vector<std::unique_ptr<TransferRequest>> pending;
    std::vector<std::unique_ptr<TransferRequest>> cancelledBeforeStart;
    std::vector<Guid> cancels;
    bool stopping = false;
    {
      std::lock_guard lock(mMutex);
      pending.swap(mPending);
      cancelledBeforeStart.swap(mCancelledBeforeStart);
      cancels.swap(mCancels);
      stopping = mStopping;
      mAwake = true;
    }
    // Cancels first: they are meant for transfers already running, not for requests submitted after them.
    for (const auto& requestID : cancels) CancelActive(requestID);
    for (auto& request : cancelledBeforeStart) {
      auto transfer = std::make_unique<Transfer>(std::move(request));
      auto response = transfer->MakeOwnResponse(kStatusCancelled);
      Complete(std::move(transfer), std::move(response));
    }
    for (auto& request : pending) Start(std::move(request));
    if (stopping) {
      // Submit refuses new requests from now on, so nothing can be left behind in the queue.
      while (!mActive.empty()) {
        auto transfer = std::move(mActive.begin()->second);
        mActive.erase(mActive.begin());
        curl_multi_remove_handle(mMulti, transfer->Handle());
        auto response = transfer->MakeOwnResponse(kStatusCancelled);
        Complete(std::move(transfer), std::move(response));
      }
      return;
    }
    int running = 0;
    curl_multi_perform(mMulti, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
      if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
    }
    {
      // What was handed over while the thread was awake is taken at once; from here on a hand-over wakes it.
      std::lock_guard lock(mMutex);
      if (!mPending.empty() || !mCancels.empty() || !mCancelledBeforeStart.empty() || mStopping) continue;
      mAwake = false;
    }
    curl_multi_poll(mMulti, nullptr, 0, kIdlePollMS, nullptr);
    const auto now = std::chrono::steady_clock::now();
    if (!mActive.empty()) {
      lastBusy = now;
      trimmed = false;
    } else if (!trimmed && now - lastBusy >= kTrimPoolAfter) {
      BodyBufferPool::Instance().Trim();
      trimmed = true;
    }
  }
}

void TransferEngine::WakeLocked() {
  if (mAwake) return;
  // Under the lock, so that the multi handle cannot go away meanwhile.
  curl_multi_wakeup(mMulti);
  mAwake = true;
}

CURL* TransferEngine::TakeHandle() {
  if (mIdleHandles.empty()) return curl_easy_init();
  CURL* handle = mIdleHandles.back();
  mIdleHandles.pop_back();
  return handle;
}

void TransferEngine::Recycle(std::unique_ptr<Transfer> transfer) {
  // Reset before the transfer goes: the handle then no longer refers to the transfer's header list.
  if (CURL* handle = transfer->ReleaseHandle()) {
    if (mIdleHandles.size() < kIdleHandles) {
      curl_easy_reset(handle);
      mIdleHandles.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
  }
  transfer.reset();
}

void TransferEngine::Start(std::unique_ptr<TransferRequest> request) {
  auto transfer = std::make_unique<Transfer>(std::move(request));
  std::string error;
  if (!transfer->Prepare(TakeHandle(), error) || curl_multi_add_handle(mMulti, transfer->Handle()) != CURLM_OK) {
    ZORV_TRACE(2, kTraceChannel, "could not start " << transfer->Request().mMethod << " "
                                     << RedactURL(transfer->Request().mURL) << " [" << transfer->RequestID()
                                     << "]: " << error << "\r\n");
    auto response = transfer->MakeOwnResponse(kStatusNotStarted);
    Complete(std::move(transfer), std::move(response));
    return;
  }
  CURL* handle = transfer->Handle();
  mActive.emplace(handle, std::move(transfer));
}

void TransferEngine::CancelActive(const Guid& requestID) {
  for (auto it = mActive.begin(); it != mActive.end();) {
    if (it->second->RequestID() != requestID) {
      ++it;
      continue;
    }
    auto transfer = std::move(it->second);
    it = mActive.erase(it);
    curl_multi_remove_handle(mMulti, transfer->Handle());
    auto response = transfer->MakeOwnResponse(kStatusCancelled);
    Complete(std::move(transfer), std::move(response));
  }
}

void TransferEngine::Finish(CURL* handle, CURLcode result) {
  const auto it = mActive.find(handle);
  if (it == mActive.end()) return;
  auto transfer = std::move(it->second);
  mActive.erase(it);
  curl_multi_remove_handle(mMulti, handle);
  if (transfer->FollowsRedirect(result)) {
    std::shared_ptr<Response> refused;
    if (auto next = transfer->TakeRedirect(refused)) {
      ZORV_TRACE(5, kTraceChannel, "redirect [" << next->mRequestID << "] to " << RedactURL(next->mURL) << "\r\n");
      Start(std::move(next));
      return;
    }
    Complete(std::move(transfer), std::move(refused));
    return;
  }
  auto response = transfer->MakeResponse(result);
  Complete(std::move(transfer), std::move(response));
}

void TransferEngine::Complete(std::unique_ptr<Transfer> transfer, std::shared_ptr<Response> response) {
  const Guid requestID = transfer->RequestID();
  ZORV_TRACE(5, kTraceChannel, transfer->Request().mMethod << " " << RedactURL(transfer->Request().mURL) << " ["
                                   << requestID << "] ended: status " << response->GetStatus() << ", code "
                                   << response->GetLibraryErrorCode() << ", " << response->GetDurationInMS()
                                   << " ms\r\n");
  const bool onTransferThread = transfer->Request().mConfig.mCompleteOn == CompletionThread::kTransferThread;
  auto onDone = transfer->TakeCompletion();
  // The easy handle and the request go now, on this thread; the completion runs without them.
  Recycle(std::move(transfer));
  auto deliver = [outstanding = mOutstanding, onDone = std::move(onDone), requestID, response = std::move(response)] {
    // Counted off also when the completion throws.
    struct CountOff {
      Outstanding& outstanding;
      ~CountOff() { outstanding.Remove(); }
    } countOff{*outstanding};
    if (onDone) onDone(requestID, response);
  };
  if (!onTransferThread && mCallbacks->CallAsync(deliver)) return;
  // Asked for, or the callback threads have stopped (the library is shutting down): complete here.
  CompleteHere(deliver);
}

void TransferEngine::CompleteHere(const std::function<void()>& deliver) {
  // Empty only while the engine is not owned by a shared pointer yet, which no completion can see.
  std::shared_ptr<TransferEngine> self = weak_from_this().lock();
  try {
    deliver();
  } catch (const std::exception& error) {
    ZORV_TRACE(1, kTraceChannel, "a completion threw: " << error.what() << "\r\n");
  } catch (...) {
    ZORV_TRACE(1, kTraceChannel, "a completion threw an unknown exception\r\n");
  }
  // Only the owner holds the engine besides; a count of one means the owner went during the completion (its
  // Shutdown from this thread could not wait), so Run ends and the thread lets go of the engine after it.
  if (self && self.use_count() == 1) {
    {
      std::lock_guard lock(mMutex);
      mStopping = true;
      WakeLocked();
    }
    mOrphaned = std::move(self);
  }
}

}  // namespace zorvnet
