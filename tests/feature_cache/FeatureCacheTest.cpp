// The feature-flag cache on the real registry: reading, stale marking, overrides, expiry arithmetic, ids that
// cannot be subkeys, and the promotion of the deferred-write key, also under fault injection.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/Errors.h>
#include <zorvcore/RegistryKey.h>
#include <zorvcore/TestClock.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zorvcore/DebugDatabase.h>

#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::RegistryKey;
using zorvcore::RegistryRootKey;
using zorvcore::UTF8String;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
std::string S(const UTF8String& text) { return zorvcore::UTF8ToStd8String(text); }

// Expected expiry times are written as offsets from this value, which works because the fixture
// sets the test clock to it and only the one-second-later test moves the clock.
constexpr std::uint64_t kNow = 1'800'000'000;  // seconds since 1970

// These five objects sit at namespace scope, so they are constructed during static initialization,
// before the override test locks the registry. That test names them by id, so an id changed here
// must change there too.
const BetaFeature sOnFeature("cache-on", kPublicBeta, "On", "Cached on", "FC-1", static_cast<VisibilityInAllClientApps>(1),
                             kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sOffFeature("cache-off", kPublicBeta, "Off", "Cached off", "FC-2",
                              static_cast<VisibilityInAllClientApps>(1), kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sDefaultFeature("cache-default", kPublicBeta, "Default", "Cached default", "FC-3",
                                  static_cast<VisibilityInAllClientApps>(1), kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sStaleFeature("cache-stale", kPublicBeta, "Stale", "Cached stale", "FC-4",
                                static_cast<VisibilityInAllClientApps>(1), kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sOtherFeature("cache-other", kPublicBeta, "Other", "Cached other", "FC-5",
                                static_cast<VisibilityInAllClientApps>(1), kTakesEffectImmediately, kEnabledByDefault);

// id -> (payload, state) of what a fresh cache object reads.
std::map<std::string, std::pair<std::string, FeatureState>> Records(const UTF8String& source, std::uint32_t key) {
  // A new object for each call, because reading into one that already holds records raises an
  // assertion. The map keeps one entry per id, the last one read, so a size check on the result
  // counts distinct ids rather than records.
  FeatureCache cache(source, key);
  cache.ReadCachedValues();
  std::map<std::string, std::pair<std::string, FeatureState>> records;
  for (const CachedFeature& record : cache.GetFeatures()) records[S(record.mID)] = {S(record.mPayload), record.mState};
  return records;
}

// The value is absolute, in seconds since 1970, so a record set stored with a lifetime of 60 reads
// back as kNow + 60.
std::uint64_t Expiry(const UTF8String& source, std::uint32_t key) {
  FeatureCache cache(source, key);
  cache.ReadCachedValues();
  return cache.GetExpiryTime();
}

// Gives each test a fixed clock and one source name, and clears both registry keys of that source
// afterwards, so records never carry over from one test to the next. The members are initialized
// before the constructor body uses the clock, and are still alive when the destructor body uses
// the source.
class FeatureCacheTest : public ::testing::Test {
 protected:
  // The clock counts in ticks while the expiry values are in seconds, hence the factor.
  FeatureCacheTest() { clock->SetSystemTime(kNow * zorvcore::utility::kSystemTicksPerSecond); }
  ~FeatureCacheTest() override {
    // Cleaning up here rather than at the end of each test also covers a test that leaves early
    // through a failed ASSERT.
    DeleteCacheKey(source, 0);
    DeleteCacheKey(source, 1);
  }

  // Writes through an object that has not read the key first. Storing twice under the same key
  // therefore merges: records missing from the second set stay in the registry with their state
  // changed to kNone, which the stale-marking test relies on.
  void Store(std::uint32_t key, const std::vector<CachedFeature>& records, std::uint64_t ttl) {
    FeatureCache cache(source, key);
    for (const CachedFeature& record : records) cache.AddFeature(record.mID, record.mPayload, record.mState);
    // The lifetime counts from the test clock, so the stored expiry is kNow + ttl for as long as
    // the clock has not been moved.
    cache.SetExpiry(ttl);
    cache.WriteCachedValues();
  }

  zorvcore::utility::ScTestClock clock;
  const UTF8String source = U8("UnitSource");
};

// Key 0 is the live key and key 1 the deferred-write key. The number 2 shows that another value
// gives the live path instead of failing. Each path ends in a backslash, so other tests append a
// record id to it directly.
TEST_F(FeatureCacheTest, KeyPathsFollowTheApplicationKey) {
  const std::string application = S(RegistryKey::GetApplicationKey());
  // The application key may come with or without its final backslash. Adding one only where it is
  // absent keeps the expected paths free of a doubled separator.
  const std::string base = application.back() == '\\' ? application : application + "\\";
  EXPECT_EQ(S(GetCacheKeyPath(source, 0)), base + "FeatureCache_UnitSource\\");
  EXPECT_EQ(S(GetCacheKeyPath(source, 1)), base + "FeatureCache_UnitSource_DeferredWrite\\");
  EXPECT_EQ(S(GetCacheKeyPath(source, 2)), base + "FeatureCache_UnitSource\\");
}

// A key that does not exist counts as a successful read of nothing. The expiry is then 0, which
// lies before kNow, so the cache reports itself expired and a caller needs no separate check for a
// first run.
TEST_F(FeatureCacheTest, MissingKeyReadsEmptyAndExpired) {
  FeatureCache cache(source, 0);
  EXPECT_TRUE(cache.ReadCachedValues());
  EXPECT_TRUE(cache.GetFeatures().empty());
  EXPECT_EQ(cache.GetExpiryTime(), 0u);
  EXPECT_TRUE(cache.IsExpired());
  // Reading must not create the key as a side effect.
  EXPECT_FALSE(CacheKeyExists(source, 0));
}

// A record set is expired only when the current time is greater than the expiry. With a lifetime
// of 0 both are kNow and the set still counts; one second later it does not.
TEST_F(FeatureCacheTest, ExpiryEqualToNowIsNotExpiredOneSecondEarlierIs) {
  FeatureCache cache(source, 0);
  cache.SetExpiry(0);
  EXPECT_EQ(cache.GetExpiryTime(), kNow);
  EXPECT_FALSE(cache.IsExpired());
  clock->SetSystemTime((kNow + 1) * zorvcore::utility::kSystemTicksPerSecond);
  EXPECT_TRUE(cache.IsExpired());
}

// Expiry is now plus a lifetime, held in an unsigned 64-bit number, so both ends could wrap. A
// wrapped sum would make a very long lifetime look long past, and a wrapped difference would make
// an expired cache look valid almost forever.
TEST_F(FeatureCacheTest, ExpiryArithmeticSaturates) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::int64_t signedTTL;
    std::uint64_t expected;
  };
  // A lifetime of -kNow lands exactly on 0, and the smallest signed value, far below that, stops
  // at 0 as well. The largest signed value needs no clamping, because kNow plus 2^63 - 1 still
  // fits into the unsigned range.
  const std::vector<Case> cases = {
      {300, kNow + 300},
      {-300, kNow - 300},
      {-static_cast<std::int64_t>(kNow), 0},
      {std::numeric_limits<std::int64_t>::min(), 0},
      {std::numeric_limits<std::int64_t>::max(), kNow + static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
  };
  for (const Case& testCase : cases) {
    FeatureCache cache(source, 0);
    cache.SetSignedExpiry(testCase.signedTTL);
    EXPECT_EQ(cache.GetExpiryTime(), testCase.expected) << testCase.signedTTL;
  }
  FeatureCache cache(source, 0);
  // Adding kNow to kMax - 5 passes the top of the range, so the result stays at kMax.
  cache.SetExpiry(kMax - 5);
  EXPECT_EQ(cache.GetExpiryTime(), kMax);
  EXPECT_FALSE(cache.IsExpired());
  // The new expiry counts from the clock and not from the previous expiry: it becomes kNow - 1,
  // which is expired, and not kMax - 1, which would not be.
  cache.SetSignedExpiry(-1);
  EXPECT_TRUE(cache.IsExpired());
}

// Three complete records are stored, then one registry value is removed from two of them. A record
// needs both its payload and its state; one that lacks either is left out of the result without
// spoiling its neighbours.
TEST_F(FeatureCacheTest, RecordWithoutPayloadOrStateIsNotRead) {
  Store(0, {{U8("whole"), U8("kOn"), kOverride}, {U8("no-state"), U8("kOn"), kOverride},
            {U8("no-payload"), U8("kOff"), kOverride}}, 60);
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRootKey::kUser, GetCacheKeyPath(source, 0) + U8("no-state")), 0);
  ASSERT_EQ(key.DeleteValue(U8("State")), 0);
  ASSERT_EQ(key.Open(RegistryRootKey::kUser, GetCacheKeyPath(source, 0) + U8("no-payload")), 0);
  ASSERT_EQ(key.DeleteValue(U8("Payload")), 0);
  const auto records = Records(source, 0);
  // Stops the test on an empty result, where begin() could not be dereferenced.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.begin()->first, "whole");
}

// The record is stored as kNone first, so kOverride can only come from the wide value. Of
// 0x7'0000'0001 the upper half is dropped and the remaining 1 reads as kOverride.
TEST_F(FeatureCacheTest, StateIsReadAsItsLowThirtyTwoBits) {
  Store(0, {{U8("wide"), U8("kOn"), kNone}}, 60);
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRootKey::kUser, GetCacheKeyPath(source, 0) + U8("wide")), 0);
  ASSERT_EQ(key.SetUInt64Value(U8("State"), 0x7'0000'0001ull), 0);
  EXPECT_EQ(Records(source, 0).at("wide").second, kOverride);
}

// Covers the three ways two sets can overlap. "p" is only in the new set and is added, "q" is in
// both and takes the new payload, and "r" is only in the old set: it keeps its payload "kOn" but
// drops to kNone.
TEST_F(FeatureCacheTest, WriteMarksRecordsTheNewSetLacksStale) {
  Store(0, {{U8("q"), U8("old-q"), kOverride}, {U8("r"), U8("kOn"), kOverride}}, 60);
  Store(0, {{U8("p"), U8("kOn"), kOverride}, {U8("q"), U8("kOff"), kOverride}}, 120);
  const auto records = Records(source, 0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.at("p"), std::make_pair(std::string("kOn"), kOverride));
  EXPECT_EQ(records.at("q"), std::make_pair(std::string("kOff"), kOverride));
  EXPECT_EQ(records.at("r"), std::make_pair(std::string("kOn"), kNone));
  EXPECT_EQ(Expiry(source, 0), kNow + 120);
  FeatureCache cache(source, 0);
  cache.ReadCachedValues();
  // A stale record yields no answer although its payload still says "kOn". That differs from "q",
  // where the answer is a definite false.
  EXPECT_EQ(cache.LookupOverride("r"), std::nullopt);
  EXPECT_EQ(cache.LookupOverride("q"), false);
}

// Works on records held in memory only, where one id may occur several times. A lookup passes over
// records whose state is not kOverride and compares both id and payload with regard to case.
TEST_F(FeatureCacheTest, LookupOverrideTakesTheFirstRecordThatCounts) {
  struct Case {
    std::vector<CachedFeature> records;
    std::optional<bool> expected;
  };
  // The seventh case shows the order: the first "f" is kNone and is skipped, the second is an
  // override with "kOff" and gives false, and the third, "kOn", no longer matters. The last case
  // shows that an unknown state number such as 7 does not count as an override.
  const std::vector<Case> cases = {
      {{{U8("f"), U8("kDefault"), kOverride}}, std::nullopt},
      {{{U8("f"), U8("kOn"), kNone}}, std::nullopt},
      {{{U8("f"), U8("kOff"), kOverride}}, false},
      {{{U8("f"), U8("kOn"), kOverride}}, true},
      {{{U8("f"), U8("on"), kOverride}}, std::nullopt},
      {{{U8("F"), U8("kOn"), kOverride}}, std::nullopt},
      {{{U8("f"), U8("kOn"), kNone}, {U8("f"), U8("kOff"), kOverride}, {U8("f"), U8("kOn"), kOverride}}, false},
      {{{U8("f"), U8("kOn"), static_cast<FeatureState>(7)}}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FeatureCache cache(source, 0);
    for (const CachedFeature& record : cases[i].records) cache.AddFeature(record.mID, record.mPayload, record.mState);
    EXPECT_EQ(cache.LookupOverride("f"), cases[i].expected) << "case " << i;
  }
}

// Record ids become subkey names below the cache key. An empty id would address the cache key
// itself, and a backslash would split the id into nested keys.
TEST_F(FeatureCacheTest, IdsThatCannotBeSubkeysAreNotWritten) {
  FeatureCache cache(source, 0);
  cache.AddFeature(U8(""), U8("kOn"), kOverride);
  cache.AddFeature(U8("a\\b"), U8("kOn"), kOverride);
  cache.AddFeature(U8("\\"), U8("kOn"), kOverride);
  cache.AddFeature(U8("kept"), U8("kOff"), kOverride);
  // The result is false because three ids were refused, yet the valid record is still written. A
  // false result therefore does not mean that the key is unchanged.
  EXPECT_FALSE(cache.StoreCachedValues());
  EXPECT_EQ(Records(source, 0), (std::map<std::string, std::pair<std::string, FeatureState>>{
                                    {"kept", {"kOff", kOverride}}}));
  // Nothing landed on the cache key itself, nor below a nested "a" key.
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRootKey::kUser, GetCacheKeyPath(source, 0)), 0);
  zorvcore::UTF8String payload;
  EXPECT_NE(key.GetStringValue(U8("Payload"), payload), 0);
  EXPECT_NE(key.Open(RegistryRootKey::kUser, GetCacheKeyPath(source, 0) + U8("a")), 0);
}

// Reading is meant for an empty object. On a filled one it reports a single assertion and then
// replaces the contents, so "stale" is gone and does not mix with "x" from the registry.
TEST_F(FeatureCacheTest, ReadingIntoAFilledObjectAssertsAndReplaces) {
  Store(0, {{U8("x"), U8("kOn"), kOverride}}, 60);
  FeatureCache cache(source, 0);
  cache.AddFeature(U8("stale"), U8("kOff"), kOverride);
  // Has to exist before the read, so that it records the assertion raised there.
  const zorvcore::debug::ScAssertCapture asserts;
  cache.ReadCachedValues();
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "mFeatures.empty()");
  EXPECT_TRUE(asserts.Contains("Called with non-empty mFeatures"));
  ASSERT_EQ(cache.GetFeatures().size(), 1u);
  EXPECT_EQ(S(cache.GetFeatures()[0].mID), "x");
}

// With nothing to promote the call returns false and leaves both the live records and their expiry
// alone. The return value thus tells a caller whether the live key was replaced.
TEST_F(FeatureCacheTest, PromotionWithoutDeferredKeyLeavesLiveKey) {
  Store(0, {{U8("live"), U8("kOn"), kOverride}}, 60);
  EXPECT_FALSE(PromoteDeferredWrite(source));
  EXPECT_EQ(Records(source, 0).size(), 1u);
  EXPECT_EQ(Expiry(source, 0), kNow + 60);
}

// Promotion replaces, where an ordinary write merges: "live" disappears altogether instead of
// staying behind as kNone, "both" takes the deferred payload, and the expiry comes from the
// deferred key.
TEST_F(FeatureCacheTest, PromotionReplacesLiveKeyByExactlyTheDeferredRecords) {
  Store(0, {{U8("live"), U8("kOn"), kOverride}, {U8("both"), U8("kOn"), kOverride}}, 60);
  Store(1, {{U8("both"), U8("kOff"), kOverride}, {U8("new"), U8("payload"), kOverride}}, 600);
  EXPECT_TRUE(PromoteDeferredWrite(source));
  EXPECT_EQ(Records(source, 0), (std::map<std::string, std::pair<std::string, FeatureState>>{
                                    {"both", {"kOff", kOverride}}, {"new", {"payload", kOverride}}}));
  EXPECT_EQ(Expiry(source, 0), kNow + 600);
  EXPECT_FALSE(CacheKeyExists(source, 1));
}

// The deferred key is deleted last, so a failure at an earlier step leaves a full copy from which
// the next promotion can start again.
TEST_F(FeatureCacheTest, FailedPromotionKeepsTheDeferredKeyForTheNextOne) {
  Store(0, {{U8("live"), U8("kOn"), kOverride}}, 60);
  Store(1, {{U8("a"), U8("kOff"), kOverride}, {U8("b"), U8("kOn"), kOverride}}, 600);
  // Each pass count lets the promotion get that far before a registry result fails: the 22 results it judges
  // are the deferred key's open, its read (open, expiry, two values per record, the enumeration), the live
  // key's deletion (two), its writes (two for the expiry, four per record) and the deferred key's deletion,
  // whose last result is judged after the deletion itself and so is left out.
  for (std::uint32_t pass = 0; pass < 21; ++pass) {
    {
      // Confined to the inner block, so that the checks below use the registry without injected
      // failures.
      const zorvcore::ScResultFaultInjection fault(pass, 1);
      EXPECT_FALSE(PromoteDeferredWrite(source)) << "pass " << pass;
    }
    EXPECT_TRUE(CacheKeyExists(source, 1)) << "pass " << pass;
    // Only the deferred key is checked between passes, since a pass that fails after deleting the
    // live key leaves that one incomplete.
    EXPECT_EQ(Records(source, 1).size(), 2u) << "pass " << pass;
  }
  // Starts from whatever the failed passes left in the live key and still ends with exactly the
  // two deferred records.
  EXPECT_TRUE(PromoteDeferredWrite(source));
  EXPECT_EQ(Records(source, 0), (std::map<std::string, std::pair<std::string, FeatureState>>{
                                    {"a", {"kOff", kOverride}}, {"b", {"kOn", kOverride}}}));
  EXPECT_FALSE(CacheKeyExists(source, 1));
}

// Contrasts with storing twice under key 1, which would keep "old" as a stale record. Here the
// former contents go entirely, and the expiry is that of the new set.
TEST_F(FeatureCacheTest, ReplaceDeferredWriteHoldsExactlyTheNewRecords) {
  Store(1, {{U8("old"), U8("kOn"), kOverride}}, 60);
  FeatureCache fresh(source, 1);
  fresh.AddFeature(U8("new"), U8("kOff"), kOverride);
  fresh.SetExpiry(30);
  ReplaceDeferredWrite(fresh);
  EXPECT_EQ(Records(source, 1), (std::map<std::string, std::pair<std::string, FeatureState>>{
                                    {"new", {"kOff", kOverride}}}));
  EXPECT_EQ(Expiry(source, 1), kNow + 30);
}

// Follows records from the registry into the debug database. An override record with "kOn" gives
// "1", "kOff" gives "0" and "kDefault" gives "-1"; a stale record gives "-1" whatever its payload,
// and an unrecognized payload leaves the entry as it was.
TEST_F(FeatureCacheTest, CachedRecordsBecomeBetaFeatureOverrides) {
  LockBetaFeatureRegistry();
  std::vector<std::unique_ptr<zorvcore::debug::ScDebugEntry>> entries;
  for (const char* id : {"cache-on", "cache-off", "cache-default", "cache-stale", "cache-other"}) {
    // Every entry starts as "7", a value none of the payloads produces, so an entry that was left
    // alone can be told from one that was rewritten. The vector keeps the entries alive until the
    // test ends.
    entries.push_back(std::make_unique<zorvcore::debug::ScDebugEntry>(GetDebugDatabaseOverrideKey(id), "7"));
  }
  Store(0, {{U8("cache-on"), U8("kOn"), kOverride}, {U8("cache-off"), U8("kOff"), kOverride},
            {U8("cache-default"), U8("kDefault"), kOverride}, {U8("cache-stale"), U8("kOn"), kNone},
            {U8("cache-other"), U8("other"), kOverride}, {U8("unregistered"), U8("kOn"), kNone},
            {U8("unregistered-on"), U8("kOn"), kOverride}}, 60);
  const zorvcore::debug::ScAssertCapture asserts;
  FeatureCache cache(source, 0);
  // The object is still empty here; applying the overrides reads the key itself, so no separate
  // read comes first.
  cache.ApplyCachedOverrides();
  const auto entry = [](const char* id) {
    return zorvcore::debug::DebugDatabase::Instance().GetEntry(GetDebugDatabaseOverrideKey(id));
  };
  EXPECT_EQ(entry("cache-on"), "1");
  EXPECT_EQ(entry("cache-off"), "0");
  EXPECT_EQ(entry("cache-default"), "-1");
  EXPECT_EQ(entry("cache-stale"), "-1");
  EXPECT_EQ(entry("cache-other"), "7");
  // Ids without a registered feature are passed over without an assertion, so a cache may hold
  // flags this program does not know.
  EXPECT_EQ(asserts.Count(), 0u);
  // The stale records are gone from the key, registered or not; the others stay.
  const auto records = Records(source, 0);
  EXPECT_EQ(records.count("cache-stale"), 0u);
  EXPECT_EQ(records.count("unregistered"), 0u);
  // Seven records were stored and the two in state kNone were removed. "unregistered-on" is among
  // the five that stay, because removal depends on the state and not on registration.
  EXPECT_EQ(records.size(), 5u);
}

}  // namespace
}  // namespace zorvappsupport::feature
