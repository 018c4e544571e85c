#pragma once
// TrackingProcessor: a stage that counts the requests it passed on and that have not completed yet, so that
// its owner can ask whether any is out, cancel all of them, and wait until none is left.
//
// Contract:
// - Every request goes through SendRequest (all verbs); a request the next stage refuses is not tracked.
// - The gate is open exactly when no request is tracked: it closes in the same lock that enters a request, and
//   opens in the same lock that finds the set empty, so a waiter never passes while a request is being
//   registered or is out.
// - The lock is never held while a request is forwarded, cancelled or completed. Any thread may call any
//   operation, also from inside a completion. Each lock waits with the tag of its operation and reports an
//   assertion after every 60000 ms (scaled by the process time scale).
// - The stage keeps itself alive until every completion it wrapped has run.

#include <zorvcore/Gate.h>
#include <zorvcore/Guid.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvnet/ForwardingProcessor.h>

#include <chrono>
#include <memory>
#include <set>

namespace zorvnet::http {

class TrackingProcessor : public ForwardingProcessor, public std::enable_shared_from_this<TrackingProcessor> {
 public:
  explicit TrackingProcessor(const std::shared_ptr<RequestProcessor>& next);

  bool SendRequest(const Request& request, const CompletionFunction& onDone) override;

  void RegisterRequest(const Guid& requestID);
  void UnregisterRequest(const Guid& requestID);
  void OpenTheGateIfNoRequestsRemain();
  bool AreThereOutstandingRequests();
  // Cancels every request tracked now, down the chain; their completions come as the chain delivers them.
  void TryToCancelAllTrackedRequests();
  void OnRequestCompleted(const Guid& requestID, const std::shared_ptr<Response>& response,
                          const CompletionFunction& onDone);

  // Waits until no request is tracked or the deadline passes; true when none was left in time.
  bool WaitUntilNoRequestsRemain(zorvcore::threads::Gate::Clock::time_point deadline) const;

 private:
  zorvcore::threads::RecursiveMutex mMutex;
  std::set<Guid> mTracked;  // guarded by mMutex
  zorvcore::threads::Gate mGate;
};

}  // namespace zorvnet::http
