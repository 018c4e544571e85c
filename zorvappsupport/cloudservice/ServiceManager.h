#pragma once
// ServiceManager: the process-wide IServiceManager. The chain of an instance is, from the head:
// connectivity rule -> write throttle -> read throttle -> token stage (cached-token stage when mRequiresQIS,
// else an authorization stage when mNewAuthTokenFn is set, else none) -> zorvnet's global request processor.
//
// The shared manager lives while a service holds it; the next CreateServiceManager after the last one let go
// makes a new, empty one. Any thread may call it; one process-wide lock guards the chain tables and is held
// only for lookups and updates, never while a chain is built or a request runs. When two threads build the
// chain of one instance at once, the first one stored is kept and used by both.
//
// A class-reference object: QueryMap answers "zorvappsupport::cloudservice::ServiceManager>(void)" (the manager)
// and "zorvappsupport::cloudservice::IServiceManager>(void)" (its interface); CreateServiceManager hands out the
// latter. Made with std::make_shared (GetInstance), so that it can refer to itself.

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <zorvcore/InterfaceRef.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/IServiceManager.h"

namespace zorvappsupport::cloudservice {

class ServiceManager : public IServiceManager, public std::enable_shared_from_this<ServiceManager> {
 public:
  // The shared manager; a new one when none lives and `create` is set, else empty.
  static std::shared_ptr<ServiceManager> GetInstance(bool create);

  ServiceManager() = default;
  ~ServiceManager() override;

  Result RegisterService(const ServiceInfo& info) override;
  Result UnregisterService(const ServiceInfo& info) override;
  Result SendRequest(const ServiceInfo& info, const zorvnet::http::Request& request,
                     const CompletionFunction& onDone) override;
  Result SetAuthToken(const ServiceInfo& info, const zorvcore::UTF8String& token,
                      const zorvcore::ImmutableString& headerName) override;

  // A reference to this manager.
  virtual operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>();

  // The head of the instance's chain, built and kept when there is none; empty for a nil instance id.
  std::shared_ptr<zorvnet::http::RequestProcessor> GetOrCreateProcessorChainForRequest(const ServiceInfo& info);

 protected:
  void* QueryMap(std::string_view typeKey) override;

 private:
  static std::shared_ptr<zorvnet::http::RequestProcessor> BuildChain(const ServiceInfo& info);

  std::unordered_map<ServiceInstanceID, std::shared_ptr<zorvnet::http::RequestProcessor>> mChains;
};

// The shared manager, made if there is none, as its IServiceManager.
ZORVAPPSUPPORT_API zorvcore::InterfaceRef<IServiceManager> CreateServiceManager();

}  // namespace zorvappsupport::cloudservice
