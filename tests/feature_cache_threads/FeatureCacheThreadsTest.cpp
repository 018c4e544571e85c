// Replies parsed into the deferred-write key on several threads, or by another process, while this one
// promotes or reads it: every read of either key sees one whole answer, never a mix of two.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Base64.h>
#include <zorvcore/RegistryKey.h>

#include "FreshProcess.h"
#include "TestEnvironment.h"

#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::UTF8String;

constexpr int kRecordsPerAnswer = 12;
constexpr int kAnswers = 3;

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

const UTF8String kProductKey = U8("RACE");

// The reply of answer n: the ids "n-0" .. "n-11", each with the payload "n".
UTF8String Reply(int n) {
  std::string meta;
  for (int i = 0; i < kRecordsPerAnswer; ++i) {
    meta += (i == 0 ? "" : ",") + std::string(R"({"k":")") + std::to_string(n) + "-" + std::to_string(i) +
            R"(","v":")" + zorvcore::UTF8ToStd8String(zorvcore::utility::EncodeBinaryDataToUTF8String(std::to_string(n))) +
            R"("})";
  }
  return U8(R"({"ttl":600,"clients":{")" + zorvcore::UTF8ToStd8String(MakeSluvaneClientKey(kProductKey)) +
            R"(":{"releases":[{"meta":[)" + meta + "]}]}}}");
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
    writers.emplace_back([n, &stop, &source] {
      const UTF8String reply = Reply(n);
      while (!stop.load()) ParsePayload(kProductKey, source, reply);
    });
  }
  // Promotes until 20 promotions found a reply to promote (the writers start at their own pace).
  std::set<int> promoted;
  int promotions = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (promotions < 20 && std::chrono::steady_clock::now() < deadline) {
    if (PromoteDeferredWrite(source)) {
      ++promotions;
      promoted.insert(WholeAnswer(0));
    }
    WholeAnswer(1);
  }
  stop.store(true);
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(promotions, 20);
  EXPECT_EQ(promoted.count(-1), 0u);
  PromoteDeferredWrite(source);
  const int last = WholeAnswer(0);
  EXPECT_GE(last, 0);
  EXPECT_FALSE(CacheKeyExists(source, 1));
  DeleteCacheKey(source, 0);
}

constexpr int kWriterRounds = 400;

// The writer process: answers 10 and 11 in turn, each replacing the whole deferred-write key at once.
std::string WriteAnswersInTurn(const std::filesystem::path& folder) {
  zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, folder / "user.sqlite3");
  for (int round = 0; round < kWriterRounds; ++round) ParsePayload(kProductKey, U8("RaceSource"), Reply(10 + round % 2));
  return "written";
}
const bool kWriterRegistered = zorvtest::RegisterFreshProcessBody("FeatureCacheWriter", WriteAnswersInTurn);

TEST(FeatureCacheThreads, ReadsBesideAWriterProcessSeeWholeAnswers) {
  const std::filesystem::path folder = zorvtest::TestEnvironment::Root() / "writer-process";
  std::filesystem::create_directories(folder);
  zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, folder / "user.sqlite3");
  std::atomic<bool> writing{true};
  std::string written;
  std::thread writer([&] {
    written = zorvtest::RunInFreshProcess("FeatureCacheWriter", folder);
    writing.store(false);
  });
  std::set<int> seen;
  int wholeReads = 0;
  while (writing.load() && !::testing::Test::HasFailure()) {
    const int answer = WholeAnswer(1);
    if (answer < 0) continue;
    seen.insert(answer);
    ++wholeReads;
  }
  writer.join();
  zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, {});
  EXPECT_EQ(written, "written");
  // The reads overlapped the writes: each one saw one of the writer's answers whole.
  EXPECT_GT(wholeReads, 20);
  for (const int answer : seen) EXPECT_TRUE(answer == 10 || answer == 11) << answer;
}

}  // namespace
}  // namespace zorvappsupport::feature
