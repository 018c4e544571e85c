/*
 * Wraps each request's completion so that a set of ids and a gate follow what is still out.
 * Sending enters the id and closes the gate; completion or refusal removes the id and opens the
 * gate once the set is empty.
 */
#include "zorvappsupport/http/src/TrackingProcessor.h"

#include <vector>

namespace zorvnet::http {
namespace {

constexpr std::uint32_t kLockTimeoutMs = 60000;

}  // namespace

// The gate starts open to match the empty set, so a wait before the first request returns at once.
TrackingProcessor::TrackingProcessor(const std::shared_ptr<RequestProcessor>& next)
    : ForwardingProcessor(next), mMutex("zorvnet::http::TrackingProcessor"), mGate(true) {}

bool TrackingProcessor::SendRequest(const Request& request, const CompletionFunction& onDone) {
  // Must come before forwarding: a completion may run before SendRequest returns, and its erase
  // would then precede the insert, leaving an id that nothing removes.
  RegisterRequest(request.mRequestID);
  // Requires that a shared_ptr owns this object; otherwise shared_from_this() throws.
  std::shared_ptr<TrackingProcessor> self = shared_from_this();
  CompletionFunction tracked = [self, onDone](const Guid& requestID, const std::shared_ptr<Response>& response) {
    self->OnRequestCompleted(requestID, response, onDone);
  };
  const bool taken = ForwardingProcessor::SendRequest(request, tracked);
  if (!taken) {
    UnregisterRequest(request.mRequestID);
    OpenTheGateIfNoRequestsRemain();
  }
  return taken;
}

void TrackingProcessor::RegisterRequest(const Guid& requestID) {
  zorvcore::threads::Lock lock(mMutex, "zorvnet::http::TrackingProcessor::RegisterRequest", kLockTimeoutMs);
  mGate.Close();
  mTracked.insert(requestID);
}

void TrackingProcessor::UnregisterRequest(const Guid& requestID) {
  zorvcore::threads::Lock lock(mMutex, "zorvnet::http::TrackingProcessor::UnregisterRequest", kLockTimeoutMs);
  mTracked.erase(requestID);
}

void TrackingProcessor::OpenTheGateIfNoRequestsRemain() {
  zorvcore::threads::Lock lock(mMutex, "zorvnet::http::TrackingProcessor::OpenTheGateIfNoRequestsRemain",
                               kLockTimeoutMs);
  if (mTracked.empty()) mGate.Open();
}

bool TrackingProcessor::AreThereOutstandingRequests() {
  zorvcore::threads::Lock lock(mMutex, "zorvnet::http::TrackingProcessor::AreThereOutstandingRequests",
                               kLockTimeoutMs);
  return !mTracked.empty();
}

void TrackingProcessor::TryToCancelAllTrackedRequests() {
  std::vector<Guid> tracked;
  {
    zorvcore::threads::Lock lock(mMutex, "zorvnet::http::TrackingProcessor::TryToCancelAllTrackedRequests",
                                 kLockTimeoutMs);
    // Works on a copy because a cancel may complete a request at once, which erases from mTracked
    // and would invalidate a loop over it.
    tracked.assign(mTracked.begin(), mTracked.end());
  }
  for (const Guid& requestID : tracked) TryToCancelRequest(requestID);
}

void TrackingProcessor::OnRequestCompleted(const Guid& requestID, const std::shared_ptr<Response>& response,
                                           const CompletionFunction& onDone) {
  UnregisterRequest(requestID);
  // Runs before the gate check, so a follow-up request sent from the callback is already
  // registered and keeps the gate closed.
  if (onDone) onDone(requestID, response);
  OpenTheGateIfNoRequestsRemain();
}

// Takes no mMutex: waiting with it held would block the completions that open the gate.
bool TrackingProcessor::WaitUntilNoRequestsRemain(zorvcore::threads::Gate::Clock::time_point deadline) const {
  return mGate.PassThroughUntil(deadline);
}

}  // namespace zorvnet::http
