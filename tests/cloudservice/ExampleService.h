#pragma once
// A small web-service client built on ServiceBase, as the library's clients are: it configures itself for
// the cached-token chain and loads its item list, a HAL resource, from the local test server.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <zorvcore/JsonSerializer.h>
#include <zorvnet/Configuration.h>

#include "zorvappsupport/cloudservice/HALLinks.h"
#include "zorvappsupport/cloudservice/ServiceBase.h"
#include "zorvappsupport/cloudservice/ServiceResource.h"

namespace cloudtest {

struct ItemsRecord {
  zorvappsupport::cloudservice::HALLinks mLinks;
  std::int64_t mCount = 0;
};

}  // namespace cloudtest

template <>
struct zorvcore::serialization::JSONConvert<cloudtest::ItemsRecord> {
  static cloudtest::ItemsRecord FromJSON(const std::any& json) {
    cloudtest::ItemsRecord record;
    ExtractPropertyFromObject(json, "_links", record.mLinks);
    ExtractPropertyFromObject(json, "count", record.mCount);
    return record;
  }
};

namespace cloudtest {

using ItemsResource = zorvappsupport::cloudservice::HALServiceResource<ItemsRecord>;

class ItemsService : public zorvappsupport::cloudservice::ServiceBase,
                     public std::enable_shared_from_this<ItemsService> {
 public:
  using Loaded = std::function<void(zorvcore::Result result, const std::shared_ptr<ItemsResource>& items)>;

  // Configured for the cached-token chain with the given client and the scopes "items,read".
  ItemsService(const std::string& serviceURL, const std::string& clientID,
               zorvappsupport::cloudservice::OnConnectivityError onError =
                   zorvappsupport::cloudservice::kTerminateRequest)
      : mURL(serviceURL) {
    zorvappsupport::cloudservice::Scopes scopes;
    scopes.Insert(zorvcore::ImmutableString("items"));
    scopes.Insert(zorvcore::ImmutableString("read"));
    ConfigureForCachedQISTokenAuthProcessor(zorvcore::ImmutableString("127.0.0.1"),
                                            zorvcore::Std8ToUTF8String(clientID),
                                            zorvcore::Std8ToUTF8String("secret-of-" + clientID), scopes,
                                            zorvcore::ImmutableString(serviceURL + "/discovery"), onError);
  }

  // Gets the item list; `loaded` hears the load's result once. Returns the request's start result.
  zorvcore::Result LoadItems(const zorvcore::Guid& requestID, Loaded loaded) {
    auto self = shared_from_this();
    return HttpGet(
        requestID,
        [self, loaded](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
          auto items = ItemsResource::Create();
          loaded(items->SetServerResponse(response, self), items);
        },
        zorvcore::ImmutableString(mURL + "/api/items"), {}, zorvnet::Configuration(), true);
  }

  operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() override { return shared_from_this(); }

  using ServiceBase::AppendBasicHeaders;
  using ServiceBase::FetchQISTokenAsync;
  using ServiceBase::SetAuthToken;

 private:
  const std::string mURL;
};

}  // namespace cloudtest
