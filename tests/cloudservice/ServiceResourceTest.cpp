/*
 * Checks how an HTTP response becomes a loaded resource. The response is stored first, then judged
 * by its status, media type and body, and only a body that passes replaces the typed record and
 * the links. IsLoaded follows the stored response's status, so it can be true although the body
 * was refused and the previous record is still in place. The link table is tested by itself first,
 * then the plain, HAL and JSON resources that build on it.
 */
#include <gtest/gtest.h>

#include <string>

#include <zorvcore/Assert.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Json.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvnet/HTTPConstants.h>

#include "ExampleService.h"
#include "ItemsAPI.h"

namespace {

using namespace zorvappsupport::cloudservice;
using cloudtest::ItemsRecord;
using cloudtest::ItemsResource;
using zorvcore::ImmutableString;

// An empty content type leaves the header out altogether, and an empty text gives a response
// without a body.
std::shared_ptr<zorvnet::Response> MakeResponse(std::int32_t status, const std::string& contentType,
                                                const std::string& body) {
  zorvnet::ResponseHeaders headers;
  if (!contentType.empty()) headers.emplace(zorvnet::kHEADER_CONTENT_TYPE.ToStdString(), contentType);
  return std::make_shared<zorvnet::Response>(
      status, headers, body.empty() ? zorvnet::Body() : zorvcore::utility::RecycledMemory::CreateCopy(body));
}

// The text must contain a _links key, as the result of the lookup is dereferenced directly.
HALLinks ReadLinks(const std::string& json) {
  return ReadHALLinks(*zorvcore::serialization::GetVariantInObject(zorvcore::serialization::JSONParse(json), "_links"));
}

// Each relation stands for one case: a flagged template, a template without its closing brace, a
// template without the flag, a limit of zero and a limit too large for 32 bits.
const char* const kLinksBody =
    R"({"_links":{"self":{"href":"https://svc.example/api/v1/self"},)"
    R"("transcriptions":{"href":"https://svc.example/api/v1/transcriptions{?page,size}","templated":true},)"
    R"("open":{"href":"https://svc.example/api/v1/open{?page","templated":true},)"
    R"("plain":{"href":"https://svc.example/api/v1/plain{?page}"},)"
    R"("quota":{"href":"https://svc.example/api/v1/quota","limits":{"max_items":0}},)"
    R"("pages":{"href":"https://svc.example/api/v1/pages","limits":{"max_items":4294967302}}},"someBool":true})";

TEST(HALLinks, LooksUpRelationsWithAndWithoutTemplates) {
  const HALLinks links = ReadLinks(kLinksBody);
  struct Case {
    const char* relation;
    FormatTemplatedLinks format;
    const char* href;
  };
  // The template part is cut off only when the link is flagged as templated, the braces are closed
  // and formatting is asked for. The value 7 is no known format and behaves like leaving the link
  // alone. An unknown relation gives an empty result, not an error.
  const Case cases[] = {
      {"self", kFormatTemplatedLinks, "https://svc.example/api/v1/self"},
      {"transcriptions", kFormatTemplatedLinks, "https://svc.example/api/v1/transcriptions"},
      {"transcriptions", kLeaveTemplatedLinks, "https://svc.example/api/v1/transcriptions{?page,size}"},
      {"transcriptions", static_cast<FormatTemplatedLinks>(7), "https://svc.example/api/v1/transcriptions{?page,size}"},
      {"open", kFormatTemplatedLinks, "https://svc.example/api/v1/open{?page"},
      {"plain", kFormatTemplatedLinks, "https://svc.example/api/v1/plain{?page}"},
      {"missing", kFormatTemplatedLinks, ""},
  };
  for (const Case& c : cases) {
    const LinkRelation found = GetLinkRelationFromHALLinks(links, ImmutableString(c.relation), c.format);
    EXPECT_EQ(found.mHref.AsStringView(), c.href) << c.relation;
    // A relation that isn't found comes back without its name too, so an empty expected href
    // stands for an empty relation.
    EXPECT_EQ(found.mRelation.AsStringView(), *c.href ? c.relation : "") << c.relation;
    EXPECT_TRUE(found.mName.empty()) << c.relation;
  }
}

TEST(HALLinks, ReadsLimitsAndListsEveryRelation) {
  const HALLinks links = ReadLinks(kLinksBody);
  // A limit of 0 reads as no limit, the same as a link without limits.
  EXPECT_FALSE(GetHALLink(links, ImmutableString("quota")).max_items.has_value());
  EXPECT_FALSE(GetHALLink(links, ImmutableString("self")).max_items.has_value());
  // 4294967302 is 2 to the power of 32 plus 6, so 6 remains.
  EXPECT_EQ(GetHALLink(links, ImmutableString("pages")).max_items, 6u);  // the low 32 bits
  EXPECT_TRUE(GetHALLink(links, ImmutableString("transcriptions")).templated);
  const HALLink none = GetHALLink(links, ImmutableString("missing"));
  EXPECT_TRUE(none.href.empty());
  EXPECT_FALSE(none.templated);

  // Starts with one element to show that the function appends: that one and the six relations of
  // the body make 7. The loop skips it and finds each href formatted as a single lookup would give
  // it.
  std::vector<LinkRelation> all(1);
  GetLinkRelationsFromHALLinks(links, all);
  ASSERT_EQ(all.size(), 7u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].mHref, GetLinkRelationFromHALLinks(links, all[i].mRelation, kFormatTemplatedLinks).mHref);
  }
}

TEST(ServiceResource, IsLoadedOnlyWithASuccessfulResponse) {
  const auto resource = ServiceResource::Create();
  ASSERT_TRUE(resource);
  EXPECT_FALSE(resource->IsLoaded());
  // Storing succeeds for a 401 too; the status only decides whether the resource counts as loaded.
  EXPECT_EQ(resource->SetServerResponse(MakeResponse(401, "", ""), nullptr), 0);
  EXPECT_FALSE(resource->IsLoaded());
  EXPECT_EQ(resource->SetServerResponse(MakeResponse(200, "", ""), nullptr), 0);
  EXPECT_TRUE(resource->IsLoaded());

  const auto service = std::make_shared<IService>();
  resource->SetServerResponse(MakeResponse(200, "", ""), service);
  // A null service doesn't clear the one set by the call before.
  resource->SetServerResponse(MakeResponse(204, "", ""), nullptr);
  EXPECT_EQ(resource->GetService(), service);
}

// The function returns an exception pointer and doesn't throw, so it is rethrown here to be
// inspected. The text is the bare status number, or empty with a code of its own when there is no
// response.
TEST(ServiceResource, ExceptionFromResponseCarriesTheStatus) {
  try {
    std::rethrow_exception(ServiceResource::ExceptionFromResponse(MakeResponse(404, "", "")));
  } catch (const zorvcore::zorv_exception& error) {
    EXPECT_STREQ(error.what(), "404");
    EXPECT_EQ(error.GetResult(), kResultUnsuccessfulStatus);
  }
  try {
    std::rethrow_exception(ServiceResource::ExceptionFromResponse(nullptr));
  } catch (const zorvcore::zorv_exception& error) {
    EXPECT_STREQ(error.what(), "");
    EXPECT_EQ(error.GetResult(), kResultNoResponse);
  }
}

// The expected result and the loaded flag are separate because they answer different questions:
// whether the body was taken, and whether the stored response has a successful status.
struct LoadCase {
  const char* name;
  std::int32_t status;
  const char* contentType;
  const char* body;
  Result expected;
  bool loaded;
};

TEST(HALServiceResource, LoadsOrRefusesAsTheTableSays) {
  // The error-status row has a perfectly good body, so its code shows that the status is judged
  // before the body. A parameter after the media type is accepted, but other or absent types are
  // refused.
  const LoadCase cases[] = {
      {"hal body", 200, "application/hal+json", cloudtest::kItemsBody, 0, true},
      {"media type with a parameter", 200, "application/hal+json; charset=utf-8", cloudtest::kItemsBody, 0, true},
      {"plain json refused", 200, "application/json", cloudtest::kItemsBody, kResultContentTypeRefused, true},
      {"no content type", 200, "", cloudtest::kItemsBody, kResultContentTypeRefused, true},
      {"error status", 500, "application/hal+json", cloudtest::kItemsBody, kResultUnsuccessfulStatus, false},
      {"empty body", 200, "application/hal+json", "", kResultEmptyBody, true},
      {"array root", 200, "application/hal+json", "[1,2]", kResultBodyNotReadable, true},
      {"not json", 200, "application/hal+json", "this is not json", kResultBodyNotReadable, true},
      {"links as array", 200, "application/hal+json", R"({"_links":{"self":[{"href":"x"}]},"count":1})",
       kResultBodyNotReadable, true},
      {"links as text", 200, "application/hal+json", R"({"_links":"x","count":1})", kResultBodyNotReadable, true},
  };
  for (const LoadCase& c : cases) {
    zorvcore::debug::ScAssertCapture asserts;
    const auto resource = ItemsResource::Create();
    // A first good load, so that a failure shows it keeps the previous record.
    ASSERT_EQ(resource->SetServerResponse(MakeResponse(200, "application/hal+json", cloudtest::kItemsBody), nullptr),
              0);
    const Result result = resource->SetServerResponse(MakeResponse(c.status, c.contentType, c.body), nullptr);
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(resource->IsLoaded(), c.loaded) << c.name;
    // The good body has a count of 2. The two rows with malformed links carry a count of 1, so a
    // record replaced before its links were found unreadable would show here.
    EXPECT_EQ(resource->GetDTO().mCount, 2) << c.name;
    EXPECT_EQ(resource->GetLinkRelation(ImmutableString("self")).mHref.AsStringView(),
              "http://127.0.0.1/api/v1/items")
        << c.name;
  }
}

// An absent _links key is reported by an assert yet doesn't fail the load, unlike links of the
// wrong shape in the table above. The record is read and the links are simply empty.
TEST(HALServiceResource, BodyWithoutLinksLoadsAfterTheMissingKeyReport) {
  zorvcore::debug::ScAssertCapture asserts;
  const auto resource = ItemsResource::Create();
  EXPECT_EQ(resource->SetServerResponse(MakeResponse(200, "application/hal+json", R"({"count":3})"), nullptr), 0);
  EXPECT_TRUE(asserts.Contains("Unable to find key: _links"));
  EXPECT_EQ(resource->GetDTO().mCount, 3);
  EXPECT_TRUE(resource->GetLinkRelation(ImmutableString("self")).mHref.empty());
}

TEST(HALServiceResource, WithoutResponseOrUnderFaultInjectionKeepsTheRecord) {
  const auto resource = ItemsResource::Create();
  EXPECT_EQ(resource->SetServerResponse(nullptr, nullptr), kResultNoResponse);
  EXPECT_FALSE(resource->IsLoaded());
  {
    zorvcore::ScResultFaultInjection faults(1, 1);  // the storing passes, the judgement fails
    EXPECT_FALSE(zorvcore::ResultSucceeded(
        resource->SetServerResponse(MakeResponse(200, "application/hal+json", cloudtest::kItemsBody), nullptr)));
  }
  // The response was stored before the injected failure, so the resource counts as loaded while
  // its record still has the default count of 0.
  EXPECT_TRUE(resource->IsLoaded());
  EXPECT_EQ(resource->GetDTO().mCount, 0);
}

TEST(JSONServiceResource, TakesAGivenRecordAndHasNoLinks) {
  const auto resource = JSONServiceResource<ItemsRecord>::Create();
  ItemsRecord record;
  record.mCount = 9;
  // The given record is taken as it is: the response has no body that a count of 9 could come
  // from.
  EXPECT_EQ(resource->SetServerResponseWithDTO(MakeResponse(200, "", ""), record, nullptr), 0);
  EXPECT_EQ(resource->GetDTO().mCount, 9);
  // An ordinary response then replaces the given record, 9 becoming 2. Plain JSON is accepted
  // here, unlike in the HAL resource, and the links in the body are not exposed.
  EXPECT_EQ(resource->SetServerResponse(MakeResponse(200, "application/json", cloudtest::kItemsBody), nullptr), 0);
  EXPECT_EQ(resource->GetDTO().mCount, 2);
  EXPECT_TRUE(resource->GetLinkRelation(ImmutableString("self")).mHref.empty());
}

}  // namespace
