#pragma once
// RequestProcessor: one stage of a chain that requests pass on their way to the network. A stage receives a
// verb, may change or hold the request, and hands it to the stage behind it; the last stage
// (GetGlobalRequestProcessor) sends it.
//
// Contract of every verb: true means the request was accepted, and onDone is then called exactly once, later
// (never inside the verb), with the request id and a response (which may be empty). False means the request was
// refused, and onDone is never called. Any thread may call any operation, also from inside a completion.

#include <cstdint>
#include <functional>
#include <memory>

#include <zorvnet/Configuration.h>
#include <zorvnet/HTTPTypes.h>
#include <zorvnet/Progress.h>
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

using CompletionFunction = std::function<void(const Guid& requestID, const std::shared_ptr<Response>& response)>;
// Streaming only: a block of received bytes, its size, the number of payload bytes received so far (this block
// included), the progress and the response headers. Called in order, before the completion, on the library's
// transfer thread: it must return quickly (copy or queue the bytes) and must not wait for another request.
using DataFunction = std::function<void(const Guid& requestID, const std::uint8_t* bytes, std::uint64_t count,
                                        std::uint64_t receivedSoFar, const Progress& progress,
                                        const ResponseHeaders& headers)>;

class RequestProcessor {
 public:
  // Asks the chain to end the request with this id; its completion then comes promptly, with status
  // kStatusCancelled when the request had not ended yet. An unknown id is ignored.
  virtual void TryToCancelRequest(const Guid& requestID) = 0;

  virtual bool GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                   const HTTPHeaders& headers, const Configuration& config) = 0;
  // A GET whose payload goes to onData as it arrives; the response of onDone then has no payload.
  virtual bool StreamingGET(const Guid& requestID, const DataFunction& onData, const CompletionFunction& onDone,
                            const ImmutableString& url, const HTTPHeaders& headers, const Configuration& config) = 0;
  virtual bool HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                    const HTTPHeaders& headers, const Configuration& config) = 0;
  virtual bool PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                   const Body& body, const HTTPHeaders& headers, const Configuration& config) = 0;
  // The fields go out as an "application/x-www-form-urlencoded" body.
  virtual bool PUTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                       const FormFields& fields, const HTTPHeaders& headers, const Configuration& config) = 0;
  virtual bool POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                    const Body& body, const HTTPHeaders& headers, const Configuration& config) = 0;
  virtual bool POSTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                        const FormFields& fields, const HTTPHeaders& headers, const Configuration& config) = 0;
  virtual bool PATCH(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                     const Body& body, const HTTPHeaders& headers, const Configuration& config) = 0;
  virtual bool DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                   const HTTPHeaders& headers, const Configuration& config) = 0;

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

// The stage that sends requests through the network; every chain ends in it.
std::shared_ptr<RequestProcessor> GetGlobalRequestProcessor();

}  // namespace zorvnet::http
