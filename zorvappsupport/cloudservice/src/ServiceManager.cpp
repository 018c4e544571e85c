/*
 * Keeps one processor chain per service instance ID and sends requests through it. SendRequest and
 * SetAuthToken build a missing chain on demand, while RegisterService claims an ID first and
 * refuses one already taken. The chain tables are guarded by one mutex, which is released before
 * chains are built, used or told to let go of held requests. The manager itself is shared through
 * a weak reference and lives as long as someone holds it.
 */
#include "zorvappsupport/cloudservice/ServiceManager.h"

#include <zorvcore/Assert.h>
#include <zorvnet/ThrottlingReadProcessor.h>
#include <zorvnet/ThrottlingWriteProcessor.h>

#include "zorvappsupport/cloudservice/AuthorizationProcessor.h"
#include "zorvappsupport/cloudservice/CachedQISTokenAuthProcessor.h"
#include "zorvappsupport/cloudservice/ConnectivityErrorProcessor.h"
#include "zorvappsupport/cloudservice/ServiceFrameworkResults.h"

namespace zorvappsupport::cloudservice {
namespace {

using zorvnet::http::RequestProcessor;
using Chain = std::shared_ptr<RequestProcessor>;

// Guards the chain tables of every manager.
std::mutex& ChainMutex() {
  static std::mutex sMutex;
  return sMutex;
}

// The weak pointer does not keep the manager alive: once the last holder lets go it is destroyed,
// and the next GetInstance(true) makes a new one with an empty table.
struct InstanceSlot {
  std::mutex mutex;
  std::weak_ptr<ServiceManager> manager;
};

InstanceSlot& Slot() {
  static InstanceSlot sSlot;
  return sSlot;
}

}  // namespace

std::shared_ptr<ServiceManager> ServiceManager::GetInstance(bool create) {
  InstanceSlot& slot = Slot();
  // The lock spans both the test and the creation, so two threads arriving together get the same
  // manager.
  std::lock_guard lock(slot.mutex);
  std::shared_ptr<ServiceManager> manager = slot.manager.lock();
  if (!manager && create) {
    manager = std::make_shared<ServiceManager>();
    slot.manager = manager;
  }
  return manager;
}

zorvcore::InterfaceRef<IServiceManager> CreateServiceManager() {
  const zorvcore::InterfaceRef<zorvcore::classref::UnknownBase> manager = *ServiceManager::GetInstance(true);
  return zorvcore::classref::QueryInterface<IServiceManager>(manager,
                                                              "zorvappsupport::cloudservice::IServiceManager>(void)");
}

// shared_from_this ties the reference to the existing ownership, so in CreateServiceManager the
// manager outlives the temporary pointer from GetInstance. It requires a manager owned by a
// shared_ptr, as make_shared provides.
ServiceManager::operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() { return shared_from_this(); }

void* ServiceManager::QueryMap(std::string_view typeKey) {
  if (typeKey == "zorvappsupport::cloudservice::ServiceManager>(void)") return this;
  if (typeKey == "zorvappsupport::cloudservice::IServiceManager>(void)") return static_cast<IServiceManager*>(this);
  return IServiceManager::QueryMap(typeKey);
}

ServiceManager::~ServiceManager() {
  std::unordered_map<ServiceInstanceID, Chain> chains;
  {
    std::lock_guard lock(ChainMutex());
    chains.swap(mChains);
  }
  // Outside the lock: a stage completes the requests it still holds, and the parked ones would otherwise keep
  // their chain alive for good.
  for (const auto& [id, chain] : chains) {
    if (chain) chain->ReleaseHeldRequests();
  }
}

// Builds from the inside out, each stage wrapping the one before. A request therefore meets the
// connectivity stage first, then write throttling, read throttling, the token stage if there is
// one, and last the global processor. When mRequiresQIS is set, mNewAuthTokenFn is ignored.
Chain ServiceManager::BuildChain(const ServiceInfo& info) {
  Chain chain = zorvnet::http::GetGlobalRequestProcessor();
  if (info.mRequiresQIS) {
    chain = CachedQISTokenAuthProcessor::Create(info, chain);
  } else if (info.mNewAuthTokenFn) {
    chain = zorvnet::http::AuthorizationProcessor::Create(info.mNewAuthTokenFn, chain);
  }
  chain = zorvnet::http::ThrottlingReadProcessor::Create(info.mReadThrottle, chain);
  chain = zorvnet::http::ThrottlingWriteProcessor::Create(info.mWriteThrottle, chain);
  return ConnectivityErrorProcessor::Create(chain, info.mOnConnectivityError, info.mRecoverableStatusCodes);
}

Chain ServiceManager::GetOrCreateProcessorChainForRequest(const ServiceInfo& info) {
  if (info.mInstanceID.IsNil()) {
    zorvcore::debug::DoSimpleAssert(
        __FILE__, __LINE__, "zorvappsupport::cloudservice::ServiceManager::GetOrCreateProcessorChainForRequest",
        "!info.mInstanceID.IsNil()", std::string_view("invalid service info: instance ID is required"));
    return {};
  }
  {
    std::lock_guard lock(ChainMutex());
    const auto found = mChains.find(info.mInstanceID);
    // An entry with an empty chain is an ID that RegisterService has claimed but not yet filled,
    // so it counts as not found and the chain is built.
    if (found != mChains.end() && found->second) return found->second;
  }
  Chain built = BuildChain(info);
  std::lock_guard lock(ChainMutex());
  Chain& stored = mChains[info.mInstanceID];
  // Two threads may both have built a chain while the mutex was free. The first one stored wins
  // and both callers get it; the spare is destroyed after the lock, since built was declared
  // earlier.
  if (!stored) stored = std::move(built);
  return stored;
}

Result ServiceManager::RegisterService(const ServiceInfo& info) {
  {
    std::lock_guard lock(ChainMutex());
    // Inserting the empty entry claims the ID in one step, so of two simultaneous registrations
    // only one succeeds. A chain that an earlier request created under this ID also causes a
    // refusal.
    if (!mChains.emplace(info.mInstanceID, Chain()).second) return kResultRefusedByManager;
  }
  return GetOrCreateProcessorChainForRequest(info) ? zorvcore::kResultSuccess : kResultRefusedByManager;
}

Result ServiceManager::UnregisterService(const ServiceInfo& info) {
  Chain released;
  {
    std::lock_guard lock(ChainMutex());
    const auto found = mChains.find(info.mInstanceID);
    if (found == mChains.end()) return kResultRefusedByManager;
    // The chain is moved out so that its held requests are completed after the mutex is released;
    // a completion that calls the manager again would otherwise block on it.
    released = std::move(found->second);
    mChains.erase(found);
  }
  if (released) released->ReleaseHeldRequests();
  return zorvcore::kResultSuccess;
}

Result ServiceManager::SendRequest(const ServiceInfo& info, const zorvnet::http::Request& request,
                                   const CompletionFunction& onDone) {
  const Chain chain = GetOrCreateProcessorChainForRequest(info);
  if (!chain) return kResultNoChain;
  // A refusal by the chain itself is reported apart from kResultNoChain, which here means that the
  // instance ID was nil.
  return chain->SendRequest(request, onDone) ? zorvcore::kResultSuccess : kResultChainRefused;
}

Result ServiceManager::SetAuthToken(const ServiceInfo& info, const zorvcore::UTF8String& token,
                                    const zorvcore::ImmutableString& headerName) {
  if (headerName.empty() || info.mInstanceID.IsNil()) return kResultRefusedByManager;
  const Chain chain = GetOrCreateProcessorChainForRequest(info);
  RequestProcessor* stage = chain.get();
  // Follows the chain from its outermost stage towards the global processor until an authorization
  // stage turns up. A stage that is not a ForwardingProcessor has no successor to ask for, so the
  // walk ends there. The local chain pointer keeps the head alive even if the service is
  // unregistered meanwhile.
  while (stage != nullptr) {
    if (auto* authorization = dynamic_cast<zorvnet::http::AuthorizationProcessor*>(stage)) {
      authorization->SetAuthToken(token, headerName);
      return zorvcore::kResultSuccess;
    }
    const auto* forwarding = dynamic_cast<zorvnet::http::ForwardingProcessor*>(stage);
    stage = forwarding ? forwarding->GetNext().get() : nullptr;
  }
  return kResultRefusedByManager;
}

}  // namespace zorvappsupport::cloudservice
