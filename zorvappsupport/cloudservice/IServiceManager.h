#pragma once
// IServiceManager: what a service sends through. The manager keeps one request chain per service instance
// (ServiceInfo::mInstanceID), built on first use from the ServiceInfo and shared by every service of that id.
// A verb returns 0 when the request was started (its completion then comes exactly once), kResultChainRefused
// when the chain refused it (no completion), kResultNoChain when there is no chain (nil instance id).
// A class-reference interface: services hold the manager as an InterfaceRef<IServiceManager>.

#include <zorvcore/ClassRef.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Strings.h>
#include <zorvnet/RequestProcessor.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/ServiceInfo.h"

namespace zorvappsupport::cloudservice {

using zorvcore::Result;

class ZORVAPPSUPPORT_API IServiceManager : public zorvcore::classref::UnknownBase {
 public:
  using CompletionFunction = zorvnet::http::CompletionFunction;
  using DataFunction = zorvnet::http::DataFunction;

  ~IServiceManager() override = default;

  // Adds the instance and builds its chain: 0, or kResultRefusedByManager when it has an entry already.
  virtual Result RegisterService(const ServiceInfo& info) = 0;
  // Removes the instance and lets go of its chain: 0, or kResultRefusedByManager without an entry.
  virtual Result UnregisterService(const ServiceInfo& info) = 0;

  // The one way a request goes out: through the instance's chain (built on first use).
  virtual Result SendRequest(const ServiceInfo& info, const zorvnet::http::Request& request,
                             const CompletionFunction& onDone) = 0;

  // Each builds the request and sends it with SendRequest.
  Result HttpGet(const ServiceInfo& info, const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                 const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                 const zorvnet::Configuration& config);
  Result HttpStreamingGet(const ServiceInfo& info, const zorvcore::Guid& requestID, const DataFunction& onData,
                          const CompletionFunction& onDone, const zorvcore::ImmutableString& url,
                          const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config);
  Result HttpHead(const ServiceInfo& info, const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                  const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                  const zorvnet::Configuration& config);
  Result HttpPut(const ServiceInfo& info, const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                 const zorvcore::ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                 const zorvnet::Configuration& config);
  Result HttpPost(const ServiceInfo& info, const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                  const zorvcore::ImmutableString& url, const zorvnet::Body& body, const zorvnet::HTTPHeaders& headers,
                  const zorvnet::Configuration& config);
  Result HttpPatch(const ServiceInfo& info, const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                   const zorvcore::ImmutableString& url, const zorvnet::Body& body,
                   const zorvnet::HTTPHeaders& headers, const zorvnet::Configuration& config);
  Result HttpDel(const ServiceInfo& info, const zorvcore::Guid& requestID, const CompletionFunction& onDone,
                 const zorvcore::ImmutableString& url, const zorvnet::HTTPHeaders& headers,
                 const zorvnet::Configuration& config);

  // Hands the token (the header value, "Bearer <token>") to the authorization stage of the instance's chain: 0,
  // or kResultRefusedByManager for an empty header name, a nil instance id or a chain without authorization
  // stage.
  virtual Result SetAuthToken(const ServiceInfo& info, const zorvcore::UTF8String& token,
                              const zorvcore::ImmutableString& headerName) = 0;
};

}  // namespace zorvappsupport::cloudservice
