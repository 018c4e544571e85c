// Self-test case of the remote feature-flag client, run by the host ("test.run=zorvappsupport.feature.TestSluvane"):
// a reply of the service becomes the deferred-write key of the source "TestService".
#include <utest/utest.h>

#include <zorvcore/Base64.h>

#include <map>
#include <string>

#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"

namespace zorvappsupport::unittests {
namespace {

using zorvcore::UTF8String;

class TestSluvane : public utest::TestBase {
 public:
  // The reply carries payloads as Base64, so the test encodes its plain texts this way and expects
  // ParsePayload to store them decoded.
  static std::string Base64(const std::string& text) {
    return zorvcore::UTF8ToStd8String(zorvcore::utility::EncodeBinaryDataToUTF8String(text));
  }
};

UTEST("zorvappsupport.feature.TestSluvane", TestParsePayload) {
  const UTF8String source = zorvcore::Std8ToUTF8String("TestService");
  const UTF8String productKey = zorvcore::Std8ToUTF8String("TEST-VEK");
  // The 1 selects the deferred-write key, which ParsePayload fills; leftovers are removed so that
  // the count below reflects this reply alone.
  feature::DeleteCacheKey(source, 1);
  const std::string clientKey = zorvcore::UTF8ToStd8String(feature::MakeSluvaneClientKey(productKey));
  // With position 0, rfind can match only at the start, so this is a prefix test. What follows the
  // prefix is left open, which is why the reply takes the whole key from the function.
  ASSERT_EQ(clientKey.rfind("TEST-VEK:rev1:WIN:", 0), 0u);
  // Each feature appears twice: its id in "features", and an entry in "meta" whose "k" repeats the
  // id and whose "v" holds the payload.
  const std::string reply =
      R"({"api_version":"0.1","json_version":"0.1","ttl":300,"clients":{")" + clientKey +
      R"(":{"analyticsVersion":"1.0","client_analytics_params":{"app_id":1327,"safe_event_required":false,)"
      R"("analytics_required":false},"releases":[{"bit_index":160,"release_name":"||features||",)"
      R"("features":["Feature-One-ID","Feature-Two-ID"],"meta":[{"k":"Feature-One-ID","v":")" +
      TestSluvane::Base64("Feature One Payload") + R"("},{"k":"Feature-Two-ID","v":")" +
      TestSluvane::Base64("Feature Two Payload") + R"("}]}]}}})";
  feature::ParsePayload(productKey, source, zorvcore::Std8ToUTF8String(reply));

  feature::FeatureCache cache(source, 1);
  cache.ReadCachedValues();
  const std::map<std::string, std::string> expected = {{"Feature-One-ID", "Feature One Payload"},
                                                       {"Feature-Two-ID", "Feature Two Payload"}};
  ASSERT_EQ(cache.GetFeatures().size(), expected.size());
  for (const feature::CachedFeature& record : cache.GetFeatures()) {
    const auto found = expected.find(zorvcore::UTF8ToStd8String(record.mID));
    ASSERT_TRUE(found != expected.end());
    ASSERT_EQ(zorvcore::UTF8ToStd8String(record.mPayload), found->second);
    ASSERT_EQ(record.mState, feature::kOverride);
  }
  // The reply's ttl of 300 must have become an expiry that still lies ahead right after parsing.
  ASSERT_FALSE(cache.IsExpired());
  feature::DeleteCacheKey(source, 1);
}

}  // namespace
}  // namespace zorvappsupport::unittests
