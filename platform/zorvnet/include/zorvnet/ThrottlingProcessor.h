#pragma once
// ThrottlingProcessor: a forwarding stage that lets at most `limit` requests of its kind (reads: GET,
// StreamingGET, HEAD; writes: PUT, PUTForm, POST, POSTForm, PATCH, DEL) be under way behind it at once. Further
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

  void TryToCancelRequest(const Guid& requestID) override;
  bool GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
           const HTTPHeaders& headers, const Configuration& config) override;
  bool StreamingGET(const Guid& requestID, const DataFunction& onData, const CompletionFunction& onDone,
                    const ImmutableString& url, const HTTPHeaders& headers, const Configuration& config) override;
  bool HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
            const HTTPHeaders& headers, const Configuration& config) override;
  bool PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
           const HTTPHeaders& headers, const Configuration& config) override;
  bool PUTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
               const FormFields& fields, const HTTPHeaders& headers, const Configuration& config) override;
  bool POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
            const HTTPHeaders& headers, const Configuration& config) override;
  bool POSTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                const FormFields& fields, const HTTPHeaders& headers, const Configuration& config) override;
  bool PATCH(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
             const HTTPHeaders& headers, const Configuration& config) override;
  bool DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
           const HTTPHeaders& headers, const Configuration& config) override;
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
    Guid mRequestID;
    CompletionFunction mOnDone;
    Sender mSend;
  };

  bool Admit(Kind kind, const Guid& requestID, const CompletionFunction& onDone, Sender send);
  bool SendCounted(const CompletionFunction& onDone, const Sender& send);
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
