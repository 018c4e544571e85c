// Hands arbitrary bytes to a HAL service resource as the body of a successful "application/hal+json" answer,
// then looks up its links; and reads them as each reply of the credits, workflow and Pictal clients and of the
// user-tracking request. Nothing may crash; a failed load keeps the record empty; a workflow map holds only
// named, typed entries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvnet/HTTPConstants.h>

#include "zorvappsupport/analytics/src/AccountManagmentAPIInternal.h"
#include "zorvappsupport/cloudservice/ServiceResource.h"
#include "zorvappsupport/cloudservice/generativecredits/CreditsWireFormats.h"
#include "zorvappsupport/cloudservice/generativecredits/KLVService.h"
#include "zorvappsupport/pictal/License.h"
#include "zorvappsupport/pictal/Search.h"

namespace {

// Reads the bytes as every reply of the credits, workflow and Pictal clients; failures are exceptions, never crashes.
void ReadAsWebClientReplies(zorvcore::UTF8StringView text) {
  namespace credits = zorvappsupport::generativecredits;
  using zorvcore::serialization::Serializer;
  const auto attempt = [](auto read) {
    try {
      read();
    } catch (const std::exception&) {
    }
  };
  attempt([&] { credits::DecodeAuthStatus(text, {{"X-ACCESS-ERROR", "taste_exhausted"}}); });
  attempt([&] { Serializer<credits::dto::BalanceResponse>::FromUTF8String(text); });
  attempt([&] { Serializer<credits::dto::CostResponse>::FromUTF8String(text); });
  attempt([&] { Serializer<credits::dto::CostResponseError>::FromUTF8String(text); });
  attempt([&] {
    const auto results = Serializer<zorvappsupport::pictal::search::Results>::FromUTF8String(text);
    if (!results.mRequestURL.empty()) std::abort();
  });
  attempt([&] { Serializer<zorvappsupport::pictal::PictalLicense>::FromUTF8String(text); });
  attempt([&] { Serializer<zorvappsupport::pictal::LicenseResponse>::FromUTF8String(text); });
  attempt([&] { Serializer<zorvappsupport::analytics::UserTrackingResponse>::FromUTF8String(text); });
  credits::dto::HasAvailableCredits(text);
  credits::dto::HasCreditsForEveryFeature(text);
  attempt([&] {
    for (const auto& [id, info] : credits::ReadWorkflowAnswer(text)) {
      if (id.empty() || id != info.mID || info.mType == credits::kUnknown) std::abort();
    }
  });
}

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
      zorvnet::ResponseHeaders{{std::string(zorvnet::kHEADER_CONTENT_TYPE.AsStringView()),
                                std::string(zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_HAL_JSON.AsStringView())}},
      zorvcore::utility::RecycledMemory::CreateCopy(data, size));
  const auto resource = HALServiceResource<FuzzRecord>::Create();
  const Result result = resource->SetServerResponse(response, nullptr);
  const FuzzRecord record = resource->GetDTO();
  if (result != 0 && (!record.mLinks.mLinks.empty() || record.mCount != 0)) std::abort();
  std::vector<LinkRelation> relations;
  GetLinkRelationsFromHALLinks(record.mLinks, relations);
  if (relations.size() != record.mLinks.mLinks.size()) std::abort();
  for (const LinkRelation& relation : relations) resource->GetLinkRelation(relation.mRelation);
  ReadAsWebClientReplies(zorvcore::UTF8StringView(data, size));
  return 0;
}
