#pragma once
// RecoverableErrorProcessor: a forwarding stage that sends a failed request again when IsRecoverableError says
// the failure may pass: by default a connectivity failure (Response::IsNetworkConnectivityError) or a status of
// the given list. It tries at most GetMaxRetries() times more, waiting first GetFirstRetryDelay() and twice as
// long before each further try, and then delivers the last response. PATCH is not recovered (it passes
// untouched), nor a StreamingGET that has delivered data already, nor a cancelled request.
// The notification function hears true when a request is about to be tried again and false when a request that
// was tried again has ended; it runs on a callback thread.
// A cancel at any moment ends the request once: one that waits for its next try completes at once with
// kStatusCancelled; one under way is cancelled behind and is not tried again, also when its failure was being
// judged as the cancel came.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <zorvnet/ForwardingProcessor.h>
#include <zorvnet/StatusCode.h>

namespace zorvnet::http {

class RecoverableErrorProcessor : public ForwardingProcessor,
                                  public std::enable_shared_from_this<RecoverableErrorProcessor> {
 public:
  using NotificationFunction = std::function<void(bool recovering)>;

  static std::shared_ptr<RecoverableErrorProcessor> Create(const NotificationFunction& notify,
                                                           const std::shared_ptr<RequestProcessor>& next,
                                                           const std::vector<StatusCode>& recoverableCodes);

  bool SendRequest(const Request& request, const CompletionFunction& onDone) override;
  void TryToCancelRequest(const Guid& requestID) override;
  // Completes the requests that wait for a try with kStatusCancelled, then hands the call on.
  void Shutdown() override;

  // Recovery is on from construction; when off, every failure is delivered as it comes.
  virtual void SetShouldRecoverErrors(bool shouldRecover);

  // At most maxRetries further tries (default 3), the first after firstDelay (default 500 ms).
  void SetRetryPolicy(std::uint32_t maxRetries, std::chrono::milliseconds firstDelay);
  std::uint32_t GetMaxRetries() const;
  std::chrono::milliseconds GetFirstRetryDelay() const;

 protected:
  RecoverableErrorProcessor(const NotificationFunction& notify, const std::shared_ptr<RequestProcessor>& next,
                            const std::vector<StatusCode>& recoverableCodes);

  // Whether the failure of the request to url may pass when it is tried again. Never asked about a
  // cancelled request.
  virtual bool IsRecoverableError(const ImmutableString& url, const std::shared_ptr<Response>& response);

 private:
  struct Attempt;
  bool Send(const std::shared_ptr<Attempt>& attempt);
  void OnCompleted(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<Response>& response);
  void Retry(const std::shared_ptr<Attempt>& attempt);
  void Deliver(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<Response>& response);
  void Forget(const std::shared_ptr<Attempt>& attempt);

  const NotificationFunction mNotify;
  const std::vector<StatusCode> mRecoverableCodes;
  mutable std::mutex mMutex;
  bool mShouldRecover = true;
  bool mShutDown = false;
  std::uint32_t mMaxRetries = 3;
  std::chrono::milliseconds mFirstRetryDelay{500};
  // Requests accepted and not yet delivered, by request id.
  std::multimap<Guid, std::shared_ptr<Attempt>> mAttempts;
};

}  // namespace zorvnet::http
