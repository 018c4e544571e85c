#pragma once
// ThrottlingProcessor: a forwarding stage that lets at most `limit` requests of its kind (reads: GET,
// StreamingGET, HEAD; writes: PUT, PUTForm, POST, POSTForm, PATCH, DEL) be under way behind it at once. The kind
// is the stage's mode; ThrottlingReadProcessor and ThrottlingWriteProcessor make one of each. Further
// ones wait, in the order they came, and are sent as earlier ones complete; a verb accepts a waiting request
// (returns true). A limit of 0 or less lets everything through. Requests of the other kind pass untouched.
// Cancelling a waiting request completes it at once with kStatusCancelled; one that cannot be sent when its turn
// comes completes with kStatusNotStarted. Made only by the Create functions of the two kinds.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <zorvnet/ForwardingProcessor.h>

namespace zorvnet::http {

class ThrottlingProcessor : public ForwardingProcessor, public std::enable_shared_from_this<ThrottlingProcessor> {
 public:
  enum class Kind { kRead, kWrite };

  bool SendRequest(const Request& request, const CompletionFunction& onDone) override;
  void TryToCancelRequest(const Guid& requestID) override;
  // Completes every waiting request with kStatusCancelled, refuses new ones, and hands the call on.
  void Shutdown() override;

  int GetLimit() const { return mLimit; }
  Kind GetKind() const { return mKind; }
  std::size_t GetRunningCount() const;
  std::size_t GetWaitingCount() const;

 protected:
  ThrottlingProcessor(Kind kind, int limit, const std::shared_ptr<RequestProcessor>& next);

 private:
  struct Waiting {
    Request mRequest;
    CompletionFunction mOnDone;
  };

  bool SendCounted(const Request& request, const CompletionFunction& onDone);
  void OnCompleted();
  void StartWaiting();

  const Kind mKind;
  const int mLimit;
  mutable std::mutex mMutex;
  std::size_t mRunning = 0;
  std::deque<Waiting> mWaiting;
  bool mShutDown = false;
};

}  // namespace zorvnet::http
