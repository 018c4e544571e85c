#pragma once
// Records the completions a test's requests receive, from whatever thread they come.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <zorvnet/RequestProcessor.h>

#include "WaitUntil.h"

namespace zorvnettest {

struct Completion {
  zorvcore::Guid requestID;
  std::shared_ptr<zorvnet::Response> response;
};

class Recorder {
 public:
  zorvnet::http::CompletionFunction Callback() {
    return [this](const zorvcore::Guid& requestID, const std::shared_ptr<zorvnet::Response>& response) {
      // Notified under the lock: a waiter may destroy the recorder as soon as it sees the completion.
      std::lock_guard lock(mMutex);
      mCompletions.push_back({requestID, response});
      ++mCountByID[requestID];
      mChanged.notify_all();
    };
  }

  // Waits (up to zorvtest::kWaitLimit) until at least count completions have come.
  bool WaitFor(std::size_t count) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, zorvtest::kWaitLimit, [&] { return mCompletions.size() >= count; });
  }

  std::vector<Completion> Completions() const {
    std::lock_guard lock(mMutex);
    return mCompletions;
  }

  // The only completion; fails the test when there is not exactly one.
  Completion Single() const {
    const auto completions = Completions();
    EXPECT_EQ(completions.size(), 1u);
    return completions.empty() ? Completion{} : completions.front();
  }

  std::map<zorvcore::Guid, std::size_t> CountByID() const {
    std::lock_guard lock(mMutex);
    return mCountByID;
  }

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<Completion> mCompletions;
  std::map<zorvcore::Guid, std::size_t> mCountByID;
};

}  // namespace zorvnettest
