/*
 * Offers one convenience method per HTTP verb, each of which builds a Request with MakeRequest and
 * passes it to SendRequest together with the service info and the completion function. No state is
 * kept here, and the Result returned is the one SendRequest gives, so delivery, authorization and
 * error handling are not decided at this level. A change that should affect all verbs belongs in
 * SendRequest or MakeRequest.
 */
#include "zorvappsupport/cloudservice/IServiceManager.h"

namespace zorvappsupport::cloudservice {
namespace {

using zorvnet::http::MakeRequest;
using zorvnet::http::Request;
using zorvnet::http::Verb;

}  // namespace

Result IServiceManager::HttpGet(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                                const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config) {
  return SendRequest(info, MakeRequest(Verb::kGET, requestID, url, headers, config), onDone);
}

// Uses two callbacks that travel differently: the data function goes inside the request, while the
// completion function is passed beside it as for the other verbs.
Result IServiceManager::HttpStreamingGet(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                         const DataFunction& onData, const CompletionFunction& onDone,
                                         const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                                         const zorvnet::Configuration& config) {
  Request request = MakeRequest(Verb::kStreamingGET, requestID, url, headers, config);
  // MakeRequest takes no data function, so it has to be set before the request is handed to
  // SendRequest.
  request.mOnData = onData;
  return SendRequest(info, request, onDone);
}

Result IServiceManager::HttpHead(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                 const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                                 const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config) {
  return SendRequest(info, MakeRequest(Verb::kHEAD, requestID, url, headers, config), onDone);
}

// Put, Post and Patch share one shape and differ only in the verb. The body comes before the
// headers in the argument list, which is what selects the MakeRequest form that carries a body.
Result IServiceManager::HttpPut(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                                const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                                const zorvnet::Configuration& config) {
  return SendRequest(info, MakeRequest(Verb::kPUT, requestID, url, body, headers, config), onDone);
}

Result IServiceManager::HttpPost(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                 const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                                 const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                                 const zorvnet::Configuration& config) {
  return SendRequest(info, MakeRequest(Verb::kPOST, requestID, url, body, headers, config), onDone);
}

Result IServiceManager::HttpPatch(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                  const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                                  const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                                  const zorvnet::Configuration& config) {
  return SendRequest(info, MakeRequest(Verb::kPATCH, requestID, url, body, headers, config), onDone);
}

// Takes no body. A caller that needs one on a delete has to build the request itself and call
// SendRequest.
Result IServiceManager::HttpDel(const ServiceInfo& info, const zorvcore::Guid& requestID,
                                const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                                const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config) {
  return SendRequest(info, MakeRequest(Verb::kDEL, requestID, url, headers, config), onDone);
}

}  // namespace zorvappsupport::cloudservice
