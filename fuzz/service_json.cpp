// Hands arbitrary bytes to a HAL service resource as the body of a successful "application/hal+json" answer,
// then looks up its links. Nothing may crash; a failed load keeps the record empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvnet/HTTPConstants.h>

#include "zorvappsupport/cloudservice/ServiceResource.h"

namespace {

struct FuzzRecord {
  zorvappsupport::cloudservice::HALLinks mLinks;
  zorvcore::UTF8String mName;
  std::int64_t mCount = 0;
};

}  // namespace

template <>
struct zorvcore::serialization::JSONConvert<FuzzRecord> {
  static FuzzRecord FromJSON(const std::any& json) {
    FuzzRecord record;
    ExtractPropertyFromObject(json, "_links", record.mLinks);
    ExtractPropertyFromObject(json, "name", record.mName);
    ExtractPropertyFromObject(json, "count", record.mCount);
    return record;
  }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvappsupport::cloudservice;
  static const bool sQuiet = [] {
    zorvcore::debug::SetAssertSink([](const zorvcore::debug::AssertReport&) { return false; });
    return true;
  }();
  (void)sQuiet;
  const auto response = std::make_shared<zorvnet::Response>(
      200,
      zorvnet::ResponseHeaders{{zorvnet::kHEADER_CONTENT_TYPE.ToStdString(),
                                zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_HAL_JSON.ToStdString()}},
      zorvcore::utility::RecycledMemory::CreateCopy(data, size));
  const auto resource = HALServiceResource<FuzzRecord>::Create();
  const Result result = resource->SetServerResponse(response, nullptr);
  const FuzzRecord record = resource->GetDTO();
  if (result != 0 && (!record.mLinks.mLinks.empty() || record.mCount != 0)) std::abort();
  std::vector<LinkRelation> relations;
  GetLinkRelationsFromHALLinks(record.mLinks, relations);
  if (relations.size() != record.mLinks.mLinks.size()) std::abort();
  for (const LinkRelation& relation : relations) resource->GetLinkRelation(relation.mRelation);
  return 0;
}
