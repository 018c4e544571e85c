#pragma once
// ForwardingProcessor: the base of every stage in front of another. It hands each request and operation on to
// the next stage unchanged and returns its result, so that a derived stage overrides only what it acts on. The
// next stage is fixed at construction; the stage keeps the chain behind it alive.

#include <functional>
#include <memory>

#include <zorvnet/RequestProcessor.h>

namespace zorvnet::http {

class ForwardingProcessor : public RequestProcessor {
 public:
  explicit ForwardingProcessor(const std::shared_ptr<RequestProcessor>& next);

  bool SendRequest(const Request& request, const CompletionFunction& onDone) override;
  void TryToCancelRequest(const Guid& requestID) override;
  bool DispatchCallback(std::function<void()> fn, std::uint32_t hint) override;
  void Shutdown() override;
  void ReleaseHeldRequests() override;

  // The stage behind this one.
  const std::shared_ptr<RequestProcessor>& GetNext() const { return mNext; }

 protected:
  // Calls onDone with a response of this status on a callback thread (through the chain's DispatchCallback),
  // or here when the chain no longer dispatches. For requests a stage ends itself.
  void CompleteLater(const CompletionFunction& onDone, const Guid& requestID, std::int32_t status);

  const std::shared_ptr<RequestProcessor> mNext;
};

}  // namespace zorvnet::http
