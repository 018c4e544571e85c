#pragma once
// Request: one HTTP request as it passes the stages of a chain. The verb functions of RequestProcessor build it;
// a stage that holds, repeats or rewrites a request keeps or copies this value and hands it on with
// RequestProcessor::SendRequest. A plain value: copies are independent (the body is shared, read-only).

#include <cstdint>
#include <functional>
#include <string_view>

#include <zorvnet/Configuration.h>
#include <zorvnet/HTTPTypes.h>
#include <zorvnet/Progress.h>

namespace zorvnet::http {

// Streaming only: a block of received bytes, its size, the number of payload bytes received so far (this block
// included), the progress and the response headers. Called in order, before the completion, on the library's
// transfer thread: it must return quickly (copy or queue the bytes) and must not wait for another request.
using DataFunction = std::function<void(const Guid& requestID, const std::uint8_t* bytes, std::uint64_t count,
                                        std::uint64_t receivedSoFar, const Progress& progress,
                                        const ResponseHeaders& headers)>;

// The nine ways in: the HTTP method, and for GET, PUT and POST whether the payload streams or is a form.
enum class Verb : std::uint8_t { kGET, kStreamingGET, kHEAD, kPUT, kPUTForm, kPOST, kPOSTForm, kPATCH, kDEL };

struct Request {
  Verb mVerb = Verb::kGET;
  Guid mRequestID;
  ImmutableString mURL;
  // Query text that carries a credential ("bearer_token=..."), already encoded: sent after mURL's own query
  // (joined by "&", or after a "?" when it has none), never interned.
  UTF8String mSecretQuery;
  HTTPHeaders mHeaders;
  SecretHeaders mSecretHeaders;  // sent after mHeaders
  Body mBody;               // PUT, POST, PATCH; empty sends zero bytes
  FormFields mFormFields;   // PUTForm, POSTForm: sent as an "application/x-www-form-urlencoded" body
  Configuration mConfig;
  DataFunction mOnData;     // StreamingGET: where the payload goes as it arrives

  // GET, StreamingGET and HEAD.
  bool IsRead() const { return mVerb == Verb::kGET || mVerb == Verb::kStreamingGET || mVerb == Verb::kHEAD; }
  // PUT, PUTForm, POST, POSTForm, PATCH: the request carries a body.
  bool SendsBody() const { return !IsRead() && mVerb != Verb::kDEL; }
  bool IsForm() const { return mVerb == Verb::kPUTForm || mVerb == Verb::kPOSTForm; }
};

// A request of this verb with no body, form fields or data function yet.
Request MakeRequest(Verb verb, const Guid& requestID, const ImmutableString& url, const HTTPHeaders& headers,
                    const Configuration& config);
// The same with a body (PUT, POST, PATCH).
Request MakeRequest(Verb verb, const Guid& requestID, const ImmutableString& url, const Body& body,
                    const HTTPHeaders& headers, const Configuration& config);

// The method on the wire: "GET", "HEAD", "PUT", "POST", "PATCH" or "DELETE".
std::string_view MethodName(Verb verb);
// The verb's own name: "GET", "StreamingGET", "HEAD", "PUT", "PUTForm", "POST", "POSTForm", "PATCH", "DEL".
std::string_view VerbName(Verb verb);

}  // namespace zorvnet::http
