#pragma once
// ForwardingProcessor: the base of every stage in front of another. It hands each operation on to the next
// stage unchanged and returns its result, so that a derived stage overrides only what it acts on. The next
// stage is fixed at construction; the stage keeps the chain behind it alive.

#include <functional>
#include <memory>

#include <zorvnet/RequestProcessor.h>

namespace zorvnet::http {

class ForwardingProcessor : public RequestProcessor {
 public:
  explicit ForwardingProcessor(const std::shared_ptr<RequestProcessor>& next);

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
  bool DispatchCallback(std::function<void()> fn, std::uint32_t hint) override;
  void Shutdown() override;
  void ReleaseHeldRequests() override;

  // The stage behind this one.
  const std::shared_ptr<RequestProcessor>& GetNext() const { return mNext; }

 protected:
  // A request bound to its arguments: sends it to the next stage with the completion it is given and returns the
  // next stage's answer. Stages that hold or repeat requests keep these.
  using Sender = std::function<bool(const CompletionFunction& onDone)>;
  Sender BindGET(const Guid& requestID, const ImmutableString& url, const HTTPHeaders& headers,
                 const Configuration& config) const;
  Sender BindStreamingGET(const Guid& requestID, const DataFunction& onData, const ImmutableString& url,
                          const HTTPHeaders& headers, const Configuration& config) const;
  Sender BindHEAD(const Guid& requestID, const ImmutableString& url, const HTTPHeaders& headers,
                  const Configuration& config) const;
  Sender BindPUT(const Guid& requestID, const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                 const Configuration& config) const;
  Sender BindPUTForm(const Guid& requestID, const ImmutableString& url, const FormFields& fields,
                     const HTTPHeaders& headers, const Configuration& config) const;
  Sender BindPOST(const Guid& requestID, const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                  const Configuration& config) const;
  Sender BindPOSTForm(const Guid& requestID, const ImmutableString& url, const FormFields& fields,
                      const HTTPHeaders& headers, const Configuration& config) const;
  Sender BindPATCH(const Guid& requestID, const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                   const Configuration& config) const;
  Sender BindDEL(const Guid& requestID, const ImmutableString& url, const HTTPHeaders& headers,
                 const Configuration& config) const;

  // Calls onDone with a response of this status on a callback thread (through the chain's DispatchCallback),
  // or here when the chain no longer dispatches. For requests a stage ends itself.
  void CompleteLater(const CompletionFunction& onDone, const Guid& requestID, std::int32_t status);

  const std::shared_ptr<RequestProcessor> mNext;
};

}  // namespace zorvnet::http
