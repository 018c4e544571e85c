#include "zorvnet/Request.h"

namespace zorvnet::http {

Request MakeRequest(Verb verb, const Guid& requestID, const ImmutableString& url, const HTTPHeaders& headers,
                    const Configuration& config) {
  Request request;
  request.mVerb = verb;
  request.mRequestID = requestID;
  request.mURL = url;
  request.mHeaders = headers;
  request.mConfig = config;
  return request;
}

Request MakeRequest(Verb verb, const Guid& requestID, const ImmutableString& url, const Body& body,
                    const HTTPHeaders& headers, const Configuration& config) {
  Request request = MakeRequest(verb, requestID, url, headers, config);
  request.mBody = body;
  return request;
}

std::string_view MethodName(Verb verb) {
  switch (verb) {
    case Verb::kGET:
    case Verb::kStreamingGET:
      return "GET";
    case Verb::kHEAD:
      return "HEAD";
    case Verb::kPUT:
    case Verb::kPUTForm:
      return "PUT";
    case Verb::kPOST:
    case Verb::kPOSTForm:
      return "POST";
    case Verb::kPATCH:
      return "PATCH";
    case Verb::kDEL:
      return "DELETE";
  }
  return "GET";
}

std::string_view VerbName(Verb verb) {
  switch (verb) {
    case Verb::kGET:
      return "GET";
    case Verb::kStreamingGET:
      return "StreamingGET";
    case Verb::kHEAD:
      return "HEAD";
    case Verb::kPUT:
      return "PUT";
    case Verb::kPUTForm:
      return "PUTForm";
    case Verb::kPOST:
      return "POST";
    case Verb::kPOSTForm:
      return "POSTForm";
    case Verb::kPATCH:
      return "PATCH";
    case Verb::kDEL:
      return "DEL";
  }
  return "GET";
}

}  // namespace zorvnet::http
