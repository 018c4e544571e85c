#pragma once
// RequestProcessor: one stage of a chain that requests pass on their way to the network. A stage receives a
// request (a Request value, which the verbs build), may change or hold it, and hands it to the stage behind it;
// the last stage (GetGlobalRequestProcessor) sends it.
//
// Contract of every verb and of SendRequest: true means the request was accepted, and onDone is then called exactly once, later
// (never inside the verb), with the request id and a response (which may be empty). False means the request was
// refused, and onDone is never called. Any thread may call any operation, also from inside a completion.

#include <cstdint>
#include <functional>
#include <memory>

#include <zorvnet/Configuration.h>
#include <zorvnet/HTTPTypes.h>
#include <zorvnet/Progress.h>
#include <zorvnet/Request.h>
#include <zorvnet/Response.h>

namespace zorvnet::http {

using zorvnet::Body;
using zorvnet::Configuration;
using zorvnet::FormFields;
using zorvnet::Guid;
using zorvnet::HTTPHeaders;
using zorvnet::ImmutableString;
using zorvnet::Progress;
using zorvnet::Response;
using zorvnet::ResponseHeaders;
using zorvnet::SecretHeaders;

using CompletionFunction = std::function<void(const Guid& requestID, const std::shared_ptr<Response>& response)>;

class RequestProcessor {
 public:
  // The one way a request travels: every verb below builds a Request and sends it here. A stage overrides
  // this (directly or through ForwardingProcessor), never the verbs.
  virtual bool SendRequest(const Request& request, const CompletionFunction& onDone) = 0;

  // Asks the chain to end the request with this id; its completion then comes promptly, with status
  // kStatusCancelled when the request had not ended yet. An unknown id is ignored.
  virtual void TryToCancelRequest(const Guid& requestID) = 0;

  bool GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
           const HTTPHeaders& headers, const Configuration& config);
  // GET and POST with credentials apart from the interned headers: `secretHeaders` (Request::mSecretHeaders) go
  // out after `headers` and are released with the request.
  bool GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
           const HTTPHeaders& headers, const SecretHeaders& secretHeaders, const Configuration& config);
  bool POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
            const HTTPHeaders& headers, const SecretHeaders& secretHeaders, const Configuration& config);
  // A GET whose payload goes to onData as it arrives; the response of onDone then has no payload.
  bool StreamingGET(const Guid& requestID, const DataFunction& onData, const CompletionFunction& onDone,
                    const ImmutableString& url, const HTTPHeaders& headers, const Configuration& config);
  bool HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
            const HTTPHeaders& headers, const Configuration& config);
  bool PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
           const HTTPHeaders& headers, const Configuration& config);
  // The fields go out as an "application/x-www-form-urlencoded" body.
  bool PUTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
               const FormFields& fields, const HTTPHeaders& headers, const Configuration& config);
  bool POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
            const HTTPHeaders& headers, const Configuration& config);
  bool POSTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                const FormFields& fields, const HTTPHeaders& headers, const Configuration& config);
  bool PATCH(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url, const Body& body,
             const HTTPHeaders& headers, const Configuration& config);
  bool DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
           const HTTPHeaders& headers, const Configuration& config);

  virtual ~RequestProcessor() = default;

  // Runs fn soon on one of the library's callback threads; the number is a hint of the caller's and is not
  // interpreted. False when fn will not run (the library has shut down).
  virtual bool DispatchCallback(std::function<void()> fn, std::uint32_t hint) = 0;

  // Ends every request under way (each completes with kStatusCancelled) and stops the stage; a stage in
  // front hands the call on. This base version does nothing.
  virtual void Shutdown() {}

  // The owner of the chain lets go of it: a stage that holds requests for an answer that may now never come
  // (a token the owner was to supply) delivers each of them now, exactly once, and holds no more; requests
  // under way still complete. A stage in front hands the call on. This base version does nothing.
  virtual void ReleaseHeldRequests() {}
};

// The stage that sends requests through the network; every chain ends in it. One object for the life of the
// process: a chain built before zorvnet::Shutdown sends again afterwards, through the network processor that its
// next request starts. Its Shutdown is zorvnet::Shutdown.
std::shared_ptr<RequestProcessor> GetGlobalRequestProcessor();

}  // namespace zorvnet::http
