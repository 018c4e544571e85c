/*
 * Passes the request calls on to the next stage unchanged, so that a derived stage overrides only
 * what it alters; the next stage must not be null.
 */
#include "zorvnet/ForwardingProcessor.h"

#include <utility>

namespace zorvnet::http {

ForwardingProcessor::ForwardingProcessor(const std::shared_ptr<RequestProcessor>& next) : mNext(next) {}

bool ForwardingProcessor::SendRequest(const Request& request, const CompletionFunction& onDone) {
  return mNext->SendRequest(request, onDone);
}

void ForwardingProcessor::TryToCancelRequest(const Guid& requestID) { mNext->TryToCancelRequest(requestID); }

void ForwardingProcessor::ReleaseHeldRequests() { mNext->ReleaseHeldRequests(); }

bool ForwardingProcessor::DispatchCallback(std::function<void()> fn, std::uint32_t hint) {
  return mNext->DispatchCallback(std::move(fn), hint);
}

void ForwardingProcessor::Shutdown() { mNext->Shutdown(); }

void ForwardingProcessor::CompleteLater(const CompletionFunction& onDone, const Guid& requestID,
                                        std::int32_t status) {
  if (!onDone) return;
  // Holds copies of the function and the ID, since it may run after this call has returned.
  auto complete = [onDone, requestID, response = std::make_shared<Response>(status)] { onDone(requestID, response); };
  // Posted as a copy, so that it can still run here, inside the call, when the next stage refuses
  // it.
  if (!mNext->DispatchCallback(complete, 0)) complete();
}

}  // namespace zorvnet::http
