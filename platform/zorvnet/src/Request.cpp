/*
 * Builds Request values and maps each Verb to two names: its own, and the HTTP method sent for it.
 * Several verbs share a method, so "PUTForm" and "PUT" both go out as PUT.
 */
#include "zorvnet/Request.h"

#include <array>
#include <cstddef>

namespace zorvnet::http {
namespace {

struct Names {
  std::string_view verb;
  std::string_view method;
};
// In the order of Verb.
constexpr std::array<Names, 9> kNames = {{{"GET", "GET"},
                                          {"StreamingGET", "GET"},
                                          {"HEAD", "HEAD"},
                                          {"PUT", "PUT"},
                                          {"PUTForm", "PUT"},
                                          {"POST", "POST"},
                                          {"POSTForm", "POST"},
                                          {"PATCH", "PATCH"},
                                          {"DEL", "DELETE"}}};
// Guards only the count. When Verb is reordered, the table has to be reordered by hand, or verbs
// get each other's names.
static_assert(static_cast<std::size_t>(Verb::kDEL) + 1 == kNames.size());

}  // namespace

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
  // The shorter overload fills the common fields, so a new common field needs setting only there.
  Request request = MakeRequest(verb, requestID, url, headers, config);
  request.mBody = body;
  return request;
}

// The verb is used as an index without a range check, so it must be one of the enumerators.
std::string_view MethodName(Verb verb) { return kNames[static_cast<std::size_t>(verb)].method; }

std::string_view VerbName(Verb verb) { return kNames[static_cast<std::size_t>(verb)].verb; }

}  // namespace zorvnet::http
