#pragma once
// Records the completions of requests, from any thread, and waits for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <zorvcore/Guid.h>
#include <zorvnet/RequestProcessor.h>

#include "WaitUntil.h"

namespace cloudtest {

class Completions : public std::enable_shared_from_this<Completions> {
 public:
  struct Done {
    zorvcore::Guid requestID;
    std::shared_ptr<zorvnet::Response> response;
  };

  static std::shared_ptr<Completions> Create() { return std::make_shared<Completions>(); }

  // A completion function that records into this (and keeps it alive).
  zorvnet::http::CompletionFunction Function() {
    return [self = shared_from_this()](const zorvcore::Guid& id, const std::shared_ptr<zorvnet::Response>& response) {
      {
        std::lock_guard lock(self->mMutex);
        self->mDone.push_back({id, response});
      }
      self->mChanged.notify_all();
    };
  }

  // Waits up to zorvtest::kWaitLimit for at least `count` completions.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, zorvtest::kWaitLimit, [&] { return mDone.size() >= count; });
  }

  std::vector<Done> All() const {
    std::lock_guard lock(mMutex);
    return mDone;
  }

  // How many completions each request id got.
  std::map<zorvcore::Guid, std::size_t> CountsByRequest() const {
    std::map<zorvcore::Guid, std::size_t> counts;
    for (const Done& done : All()) ++counts[done.requestID];
    return counts;
  }

  // The status of the request's first completion; 1000 when it has none (or no response).
  std::int32_t StatusOf(const zorvcore::Guid& id) const {
    for (const Done& done : All()) {
      if (done.requestID == id) return done.response ? done.response->GetStatus() : 1000;
    }
    return 1000;
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Done> mDone;
};

}  // namespace cloudtest
