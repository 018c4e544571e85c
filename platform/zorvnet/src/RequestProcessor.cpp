/*
 * Gives each HTTP verb a convenience method that packs its arguments into a Request and passes it
 * to SendRequest, which the concrete stages implement. Nothing is checked or sent here, so the
 * return value and the use of onDone are whatever that SendRequest makes of them. Code that must
 * see all requests therefore belongs in SendRequest, not in these methods.
 */
#include "zorvnet/RequestProcessor.h"

namespace zorvnet::http {
namespace {

// Takes the request by value, so the temporary from MakeRequest can be changed and returned
// without touching a caller's object.
Request WithFields(Request request, const FormFields& fields) {
  request.mFormFields = fields;
  return request;
}

// Secret headers stay in a field of their own, apart from mHeaders, so later stages can tell the
// two kinds apart.
Request WithSecretHeaders(Request request, const SecretHeaders& secretHeaders) {
  request.mSecretHeaders = secretHeaders;
  return request;
}

}  // namespace

bool RequestProcessor::GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                           const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(MakeRequest(Verb::kGET, requestID, url, headers, config), onDone);
}

bool RequestProcessor::GET(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                           const HTTPHeaders& headers, const SecretHeaders& secretHeaders,
                           const Configuration& config) {
  return SendRequest(WithSecretHeaders(MakeRequest(Verb::kGET, requestID, url, headers, config), secretHeaders),
                     onDone);
}

// Sent as a plain GET; the separate verb is what makes RecoverableErrorProcessor watch for
// delivered data and stop retrying once some has arrived.
bool RequestProcessor::StreamingGET(const Guid& requestID, const DataFunction& onData,
                                    const CompletionFunction& onDone, const ImmutableString& url,
                                    const HTTPHeaders& headers, const Configuration& config) {
  Request request = MakeRequest(Verb::kStreamingGET, requestID, url, headers, config);
  request.mOnData = onData;
  return SendRequest(request, onDone);
}

bool RequestProcessor::HEAD(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                            const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(MakeRequest(Verb::kHEAD, requestID, url, headers, config), onDone);
}

bool RequestProcessor::PUT(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                           const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(MakeRequest(Verb::kPUT, requestID, url, body, headers, config), onDone);
}

// The fields travel unencoded. NetworkRequestProcessor quotes them into the body and adds the form
// content type if the headers name none.
bool RequestProcessor::PUTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                               const FormFields& fields, const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(WithFields(MakeRequest(Verb::kPUTForm, requestID, url, headers, config), fields), onDone);
}

// Without a Content-Type among the headers the body goes out untyped. RecoverableErrorProcessor
// may resend a POST, as it may a PUT, so one call can reach the server more than once.
bool RequestProcessor::POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                            const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(MakeRequest(Verb::kPOST, requestID, url, body, headers, config), onDone);
}

bool RequestProcessor::POST(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                            const Body& body, const HTTPHeaders& headers, const SecretHeaders& secretHeaders,
                            const Configuration& config) {
  return SendRequest(
      WithSecretHeaders(MakeRequest(Verb::kPOST, requestID, url, body, headers, config), secretHeaders), onDone);
}

bool RequestProcessor::POSTForm(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                                const FormFields& fields, const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(WithFields(MakeRequest(Verb::kPOSTForm, requestID, url, headers, config), fields), onDone);
}

// RecoverableErrorProcessor passes PATCH through without retrying, so the first outcome is the one
// the caller gets.
bool RequestProcessor::PATCH(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                             const Body& body, const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(MakeRequest(Verb::kPATCH, requestID, url, body, headers, config), onDone);
}

// Goes out as "DELETE", the method name paired with kDEL in Request.cpp.
bool RequestProcessor::DEL(const Guid& requestID, const CompletionFunction& onDone, const ImmutableString& url,
                           const HTTPHeaders& headers, const Configuration& config) {
  return SendRequest(MakeRequest(Verb::kDEL, requestID, url, headers, config), onDone);
}

}  // namespace zorvnet::http
