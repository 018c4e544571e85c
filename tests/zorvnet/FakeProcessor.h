#pragma once
// A last stage for the tests of the stages in front of it: records each request (by its verb's name) and keeps its completion
// until the test answers it. Refuses every verb while refusing is set. DispatchCallback runs the function at
// once. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <zorvnet/RequestProcessor.h>

#include "WaitUntil.h"

namespace zorvnettest {

class FakeProcessor : public zorvnet::http::RequestProcessor {
 public:
  struct Call {
    std::string verb;
    zorvcore::Guid requestID;
    zorvnet::http::CompletionFunction onDone;
    zorvnet::http::DataFunction onData;
  };

  // Drops the kept completions, which hold the stages in front (and so this stage) alive.
  void ForgetCalls() {
    std::lock_guard lock(mMutex);
    mCalls.clear();
  }

  void SetRefusing(bool refusing) {
    std::lock_guard lock(mMutex);
    mRefusing = refusing;
  }

  std::size_t CallCount() const {
    std::lock_guard lock(mMutex);
    return mCalls.size();
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mMutex);
    return mCalls;
  }
  // Waits (up to zorvtest::kWaitLimit) until at least count calls have come.
  bool WaitForCalls(std::size_t count) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, zorvtest::kWaitLimit, [&] { return mCalls.size() >= count; });
  }
  // Completes call number index with this response.
  void Answer(std::size_t index, const std::shared_ptr<zorvnet::Response>& response) {
    Call call;
    {
      std::lock_guard lock(mMutex);
      call = mCalls.at(index);
    }
    call.onDone(call.requestID, response);
  }
  void Answer(std::size_t index, std::int32_t status) { Answer(index, std::make_shared<zorvnet::Response>(status)); }

  std::vector<zorvcore::Guid> Cancelled() const {
    std::lock_guard lock(mMutex);
    return mCancelled;
  }
  int ShutdownCount() const {
    std::lock_guard lock(mMutex);
    return mShutdowns;
  }

  void TryToCancelRequest(const zorvcore::Guid& requestID) override {
    std::lock_guard lock(mMutex);
    mCancelled.push_back(requestID);
  }
  bool SendRequest(const zorvnet::http::Request& request, const zorvnet::http::CompletionFunction& onDone) override {
    return Take(std::string(zorvnet::http::VerbName(request.mVerb)), request.mRequestID, onDone, request.mOnData);
  }
  bool DispatchCallback(std::function<void()> fn, std::uint32_t) override {
    fn();
    return true;
  }
  void Shutdown() override {
    std::lock_guard lock(mMutex);
    ++mShutdowns;
  }

 private:
  bool Take(const std::string& verb, const zorvcore::Guid& id, const zorvnet::http::CompletionFunction& onDone,
            const zorvnet::http::DataFunction& onData = {}) {
    std::lock_guard lock(mMutex);
    if (mRefusing) return false;
    mCalls.push_back({verb, id, onDone, onData});
    mChanged.notify_all();
    return true;
  }

  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<Call> mCalls;
  std::vector<zorvcore::Guid> mCancelled;
  int mShutdowns = 0;
  bool mRefusing = false;
};

}  // namespace zorvnettest
