// Beta-feature queries from many threads at once: while the override entries of restart-requiring features
// flip, every caller gets the one answer that was stored first, and each feature leaves one "B_" marker.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Trail.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BetaFeatureSettings.h"
#include "WaitUntil.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::feature {
namespace {

constexpr int kFeatures = 64;
constexpr int kThreads = 8;

std::string IDOf(int i) { return "thr-feature-" + std::to_string(i); }

// Built during static initialisation, so the features exist before the test body locks the
// registry.
const std::vector<BetaFeature> sFeatures = [] {
  std::vector<BetaFeature> features;
  for (int i = 0; i < kFeatures; ++i) {
    const std::string id = IDOf(i);
    const std::string jira = "THR-" + std::to_string(i);
    features.emplace_back(id.c_str(), kPublicBeta, "Threaded", "Threaded one", jira.c_str(),
                          static_cast<VisibilityInAllClientApps>(1), kRequiresRestart, kEnabledByDefault);
  }
  return features;
}();

TEST(BetaFeatureThreads, EveryCallerGetsTheFirstStoredAnswerAndOneMarker) {
  zorvtest::UseBetaFeatureSettings();
  LockBetaFeatureRegistry();
  // Starts from the current identity, so only isBetaPrime differs from what the process had.
  zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
  identity.isBetaPrime = true;
  zorvcore::config::ScClientIdentity scIdentity(identity);
  SetEntitlementForFeatures(kInternalUser);

  namespace trovel = zorvcore::debug::trovel;
  // Written on the receiver's executor and read by the test thread, hence the mutex. The receiver
  // holds its own shared pointer, so a late batch still finds the record alive.
  struct Record {
    std::mutex mutex;
    std::map<std::string, int> markers;
  };
  auto record = std::make_shared<Record>();
  auto receiver = trovel::ReceiverWithFunctionOnExecutor([record](const trovel::TrailBatch& batch) {
    std::lock_guard lock(record->mutex);
    for (const auto& entry : batch) {
      const auto* name = entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointName));
      if (name && name->GetString()) ++record->markers[std::string(name->GetString()->AsStringView())];
    }
  });
  // Connected before the first query, or early markers would go uncounted.
  trovel::ScTrailConnection connection(receiver);

  std::atomic<bool> flipping{true};
  std::thread flipper([&] {
    for (int round = 0; flipping.load(); ++round) {
      for (int i = 0; i < kFeatures; ++i) {
        // The value alternates by round and by feature: in round 0 feature 0 gets "0" and feature
        // 1 gets "1", in round 1 the reverse. Callers that read the entry themselves would
        // disagree.
        zorvcore::debug::DebugDatabase::Instance().SetEntry(GetDebugDatabaseOverrideKey(IDOf(i)),
                                                            (round + i) % 2 ? "1" : "0");
      }
    }
  });
  // A vector<bool> packs its elements into shared words, so threads may not write to the same one.
  // Each asker has an inner vector of its own.
  std::vector<std::vector<bool>> answers(kThreads, std::vector<bool>(kFeatures));
  std::barrier start(kThreads);
  std::vector<std::thread> askers;
  for (int t = 0; t < kThreads; ++t) {
    askers.emplace_back([&, t] {
      for (int i = 0; i < kFeatures; ++i) {
        // The barrier opens when all 8 threads have arrived, and it is reused for each of the 64
        // features. A thread that left its loop early would block the others for good.
        start.arrive_and_wait();  // all threads ask for feature i at the same moment
        answers[t][i] = IsFeatureEnabled(IDOf(i).c_str());
      }
    });
  }
  // The askers are joined first, so the entries keep flipping until the last query is answered.
  for (auto& asker : askers) asker.join();
  flipping = false;
  flipper.join();

  int enabled = 0;
  for (int i = 0; i < kFeatures; ++i) {
    // Asked again after the flipping has stopped. The entry may by now hold the other value, yet
    // the answer must equal what the threads got.
    const bool stored = IsFeatureEnabled(IDOf(i).c_str());
    enabled += stored ? 1 : 0;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t][i], stored) << IDOf(i) << " on thread " << t;
  }
  // Left after all queries, so its arrival means the earlier markers have arrived too and the
  // counts are final.
  trovel::TrailMarker("thr-done");
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    std::lock_guard lock(record->mutex);
    return record->markers.count("thr-done") == 1;
  }));
  std::lock_guard lock(record->mutex);
  int marked = 0;
  for (int i = 0; i < kFeatures; ++i) {
    const auto found = record->markers.find("B_" + IDOf(i));
    const int count = found == record->markers.end() ? 0 : found->second;
    // Checked for each feature, because in the sum a doubled marker could hide a missing one.
    EXPECT_LE(count, 1) << IDOf(i);
    marked += count;
  }
  EXPECT_EQ(marked, enabled);  // one marker for each feature that is on, none for the others
}

}  // namespace
}  // namespace zorvappsupport::feature
