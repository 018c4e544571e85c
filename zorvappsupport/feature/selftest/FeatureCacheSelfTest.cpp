// Self-test cases of the feature-flag cache, run by the host ("test.run=zorvappsupport.feature.TestFeatureCache").
// Each case works on the live key of the source "TestService" and begins and ends by deleting it.
#include <utest/utest.h>

#include <map>
#include <string>

#include "zorvappsupport/feature/FeatureCache.h"

namespace zorvappsupport::unittests {
namespace {

using feature::FeatureCache;
using feature::FeatureState;
using zorvcore::UTF8String;

// The 0 passed beside this source name selects the live key in each FeatureCache and
// DeleteCacheKey call below, so writes, reads and cleanup all meet the same stored data.
const UTF8String kTestSource = zorvcore::Std8ToUTF8String("TestService");
constexpr std::uint64_t kTTL = 86400;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

class TestFeatureCache : public utest::TestBase {
 public:
  // Deletes the test key and checks that a fresh read finds nothing.
  static void ResetTestKey() {
    // Deleting first makes a case independent of what an aborted run left behind; the read with a
    // new object then shows that the deletion reached the store.
    feature::DeleteCacheKey(kTestSource, 0);
    FeatureCache cache(kTestSource, 0);
    cache.ReadCachedValues();
    ASSERT_TRUE(cache.GetFeatures().empty());
  }

  // Stores `written`, reads it back with a new object and checks records and expiry.
  static void StoreAndCompare(FeatureCache& written, const std::map<std::string, std::pair<std::string, FeatureState>>& expected) {
    // The comparison goes through a second object, so it rests on the stored key and not on
    // records the writer still holds in memory.
    written.StoreCachedValues();
    FeatureCache read(kTestSource, 0);
    read.ReadCachedValues();
    ASSERT_EQ(read.GetExpiryTime(), written.GetExpiryTime());
    // The loop below checks just the records that were read, so a record lost in storage would
    // show up in this count alone.
    ASSERT_EQ(read.GetFeatures().size(), expected.size());
    for (const feature::CachedFeature& record : read.GetFeatures()) {
      const auto found = expected.find(zorvcore::UTF8ToStd8String(record.mID));
      ASSERT_TRUE(found != expected.end());
      ASSERT_EQ(zorvcore::UTF8ToStd8String(record.mPayload), found->second.first);
      ASSERT_EQ(record.mState, found->second.second);
    }
  }
};

UTEST("zorvappsupport.feature.TestFeatureCache", TestBasicCaching) {
  TestFeatureCache::ResetTestKey();
  const std::string run = "()*&^%$#@!~`1234567890-=}{|][\":';?></.,";
  // The loop appends 10 characters at a time and stops at 1030, after 103 rounds; the resize cuts
  // that to exactly 1024.
  std::string maxPayload;
  while (maxPayload.size() < 1024) maxPayload += "0123456789";
  maxPayload.resize(1024);
  const std::map<std::string, std::pair<std::string, FeatureState>> expected = {
      {"Basic Feature ID", {"Basic Feature Payload", feature::kNone}},
      {"Empty Payload ID", {"", feature::kOverride}},
      {"Symbol Feature ID " + run, {"Symbol Feature Payload " + run, feature::kOverride}},
      {"Max Payload ID", {maxPayload, feature::kNone}},
  };
  FeatureCache cache(kTestSource, 0);
  for (const auto& [id, record] : expected) cache.AddFeature(U8(id), U8(record.first), record.second);
  cache.SetExpiry(kTTL);
  TestFeatureCache::StoreAndCompare(cache, expected);
  TestFeatureCache::ResetTestKey();
}

// Without SetExpiry the expiry must stay 0 through the round trip, and the record must be stored
// all the same.
UTEST("zorvappsupport.feature.TestFeatureCache", TestMissingExpiry) {
  TestFeatureCache::ResetTestKey();
  FeatureCache cache(kTestSource, 0);
  cache.AddFeature(U8("Basic Feature ID"), U8("Basic Feature Payload"), feature::kNone);
  TestFeatureCache::StoreAndCompare(cache, {{"Basic Feature ID", {"Basic Feature Payload", feature::kNone}}});
  ASSERT_EQ(cache.GetExpiryTime(), 0u);
  TestFeatureCache::ResetTestKey();
}

UTEST("zorvappsupport.feature.TestFeatureCache", TestMissingID) {
  TestFeatureCache::ResetTestKey();
  FeatureCache cache(kTestSource, 0);
  // A record with an empty id is expected to vanish: the empty expected map demands a count of 0
  // after the read.
  cache.AddFeature(U8(""), U8("Empty Feature Payload"), feature::kOverride);
  cache.SetExpiry(kTTL);
  TestFeatureCache::StoreAndCompare(cache, {});
  TestFeatureCache::ResetTestKey();
}

UTEST("zorvappsupport.feature.TestFeatureCache", TestNoFeatures) {
  TestFeatureCache::ResetTestKey();
  FeatureCache cache(kTestSource, 0);
  cache.SetExpiry(kTTL);
  TestFeatureCache::StoreAndCompare(cache, {});
  // StoreAndCompare would also accept 0 on both sides, so this check proves that an expiry is kept
  // with no record beside it.
  ASSERT_NE(cache.GetExpiryTime(), 0u);
  TestFeatureCache::ResetTestKey();
}

}  // namespace
}  // namespace zorvappsupport::unittests
