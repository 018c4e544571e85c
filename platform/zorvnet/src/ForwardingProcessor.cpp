#include "zorvnet/ForwardingProcessor.h"

#include <utility>

namespace zorvnet::http {

ForwardingProcessor::ForwardingProcessor(const std::shared_ptr<RequestProcessor>& next) : mNext(next) {}

void ForwardingProcessor::TryToCancelRequest(const Guid& requestID) { mNext->TryToCancelRequest(requestID); }

bool ForwardingProcessor::GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                              const HTTPHeaders& headers, const Configuration& config) {
  return mNext->GET(requestID, onDone, url, headers, config);
}

bool ForwardingProcessor::StreamingGET(const Guid& requestID, const DataFunction& onData,
                                       const CompletionFunction& onDone, const ImmutableString& url,
                                       const HTTPHeaders& headers, const Configuration& config) {
  return mNext->StreamingGET(requestID, onData, onDone, url, headers, config);
}

bool ForwardingProcessor::HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                               const HTTPHeaders& headers, const Configuration& config) {
  return mNext->HEAD(requestID, onDone, url, headers, config);
}

bool ForwardingProcessor::PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                              const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return mNext->PUT(requestID, onDone, url, body, headers, config);
}

bool ForwardingProcessor::PUTForm(const Guid& requestID, const CompletionFunction& onDone,
                                  const ImmutableString& url, const FormFields& fields, const HTTPHeaders& headers,
                                  const Configuration& config) {
  return mNext->PUTForm(requestID, onDone, url, fields, headers, config);
}

bool ForwardingProcessor::POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                               const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return mNext->POST(requestID, onDone, url, body, headers, config);
}

bool ForwardingProcessor::POSTForm(const Guid& requestID, const CompletionFunction& onDone,
                                   const ImmutableString& url, const FormFields& fields, const HTTPHeaders& headers,
                                   const Configuration& config) {
  return mNext->POSTForm(requestID, onDone, url, fields, headers, config);
}

bool ForwardingProcessor::PATCH(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return mNext->PATCH(requestID, onDone, url, body, headers, config);
}

bool ForwardingProcessor::DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                              const HTTPHeaders& headers, const Configuration& config) {
  return mNext->DEL(requestID, onDone, url, headers, config);
}

void ForwardingProcessor::ReleaseHeldRequests() { mNext->ReleaseHeldRequests(); }

bool ForwardingProcessor::DispatchCallback(std::function<void()> fn, std::uint32_t hint) {
  return mNext->DispatchCallback(std::move(fn), hint);
}

void ForwardingProcessor::Shutdown() { mNext->Shutdown(); }

void ForwardingProcessor::CompleteLater(const CompletionFunction& onDone, const Guid& requestID,
                                        std::int32_t status) {
  if (!onDone) return;
  auto complete = [onDone, requestID, response = std::make_shared<Response>(status)] { onDone(requestID, response); };
  if (!mNext->DispatchCallback(complete, 0)) complete();
}

ForwardingProcessor::Sender ForwardingProcessor::BindGET(const Guid& requestID, const ImmutableString& url,
                                                         const HTTPHeaders& headers,
                                                         const Configuration& config) const {
  return [next = mNext, requestID, url, headers, config](const CompletionFunction& onDone) {
    return next->GET(requestID, onDone, url, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindStreamingGET(const Guid& requestID, const DataFunction& onData,
                                                                  const ImmutableString& url,
                                                                  const HTTPHeaders& headers,
                                                                  const Configuration& config) const {
  return [next = mNext, requestID, onData, url, headers, config](const CompletionFunction& onDone) {
    return next->StreamingGET(requestID, onData, onDone, url, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindHEAD(const Guid& requestID, const ImmutableString& url,
                                                          const HTTPHeaders& headers,
                                                          const Configuration& config) const {
  return [next = mNext, requestID, url, headers, config](const CompletionFunction& onDone) {
    return next->HEAD(requestID, onDone, url, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindPUT(const Guid& requestID, const ImmutableString& url,
                                                         const Body& body, const HTTPHeaders& headers,
                                                         const Configuration& config) const {
  return [next = mNext, requestID, url, body, headers, config](const CompletionFunction& onDone) {
    return next->PUT(requestID, onDone, url, body, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindPUTForm(const Guid& requestID, const ImmutableString& url,
                                                             const FormFields& fields, const HTTPHeaders& headers,
                                                             const Configuration& config) const {
  return [next = mNext, requestID, url, fields, headers, config](const CompletionFunction& onDone) {
    return next->PUTForm(requestID, onDone, url, fields, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindPOST(const Guid& requestID, const ImmutableString& url,
                                                          const Body& body, const HTTPHeaders& headers,
                                                          const Configuration& config) const {
  return [next = mNext, requestID, url, body, headers, config](const CompletionFunction& onDone) {
    return next->POST(requestID, onDone, url, body, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindPOSTForm(const Guid& requestID, const ImmutableString& url,
                                                              const FormFields& fields, const HTTPHeaders& headers,
                                                              const Configuration& config) const {
  return [next = mNext, requestID, url, fields, headers, config](const CompletionFunction& onDone) {
    return next->POSTForm(requestID, onDone, url, fields, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindPATCH(const Guid& requestID, const ImmutableString& url,
                                                           const Body& body, const HTTPHeaders& headers,
                                                           const Configuration& config) const {
  return [next = mNext, requestID, url, body, headers, config](const CompletionFunction& onDone) {
    return next->PATCH(requestID, onDone, url, body, headers, config);
  };
}

ForwardingProcessor::Sender ForwardingProcessor::BindDEL(const Guid& requestID, const ImmutableString& url,
                                                         const HTTPHeaders& headers,
                                                         const Configuration& config) const {
  return [next = mNext, requestID, url, headers, config](const CompletionFunction& onDone) {
    return next->DEL(requestID, onDone, url, headers, config);
  };
}

}  // namespace zorvnet::http
