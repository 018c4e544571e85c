// Replies written into the deferred-write key on several threads while another thread promotes it: every read
// of either key sees one whole answer, never a mix of two.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zorvappsupport/feature/FeatureCache.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::UTF8String;

constexpr int kRecordsPerAnswer = 12;
constexpr int kAnswers = 3;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

// Answer n holds the ids "n-0" .. "n-11", each with the payload "n"; its expiry ttl is n.
FeatureCache Answer(int n) {
  FeatureCache cache(U8("RaceSource"), 1);
  for (int i = 0; i < kRecordsPerAnswer; ++i) {
    cache.AddFeature(U8(std::to_string(n) + "-" + std::to_string(i)), U8(std::to_string(n)), kOverride);
  }
  cache.SetExpiry(1000 * static_cast<std::uint64_t>(n + 1));
  return cache;
}

// The answer a key holds, -1 for an empty key; fails the test for a mix.
int WholeAnswer(std::uint32_t key) {
  FeatureCache cache(U8("RaceSource"), key);
  cache.ReadCachedValues();
  if (cache.GetFeatures().empty()) return -1;
  std::set<std::string> payloads;
  for (const CachedFeature& record : cache.GetFeatures()) payloads.insert(zorvcore::UTF8ToStd8String(record.mPayload));
  EXPECT_EQ(payloads.size(), 1u);
  EXPECT_EQ(cache.GetFeatures().size(), static_cast<std::size_t>(kRecordsPerAnswer));
  return std::stoi(*payloads.begin());
}

TEST(FeatureCacheThreads, PromotionRacingRepliesLeavesWholeKeys) {
  const UTF8String source = U8("RaceSource");
  DeleteCacheKey(source, 0);
  DeleteCacheKey(source, 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int n = 0; n < kAnswers; ++n) {
    writers.emplace_back([n, &stop] {
      while (!stop.load()) {
        FeatureCache answer = Answer(n);
        ReplaceDeferredWrite(answer);
      }
    });
  }
  std::set<int> promoted;
  for (int round = 0; round < 40; ++round) {
    PromoteDeferredWrite(source);
    promoted.insert(WholeAnswer(0));
    WholeAnswer(1);
  }
  stop.store(true);
  for (std::thread& writer : writers) writer.join();
  EXPECT_GE(*promoted.rbegin(), 0) << "nothing was ever promoted";
  PromoteDeferredWrite(source);
  const int last = WholeAnswer(0);
  EXPECT_GE(last, 0);
  EXPECT_FALSE(CacheKeyExists(source, 1));
  DeleteCacheKey(source, 0);
}

}  // namespace
}  // namespace zorvappsupport::feature
