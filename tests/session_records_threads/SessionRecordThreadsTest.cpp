// Issue markers and the sweep's claims on several threads at once, in a fresh process that has begun.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Executors.h>
#include <zorvcore/ProcessBeginEnd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../session_records/HostParameterList.h"
#include "../session_records/SweepFixture.h"
#include "FreshProcess.h"
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationInternal.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::Std8ToUTF8String;

// Each body calls this first, and once, because the session id and the session key used below
// belong to a process that has begun. Each body runs in a process of its own, so one body's
// session does not reach the other.
void Begin() {
  zorvtest::HostParameterList parameters;
  parameters.MyApp();
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kAppRunning);
}

// An empty result means that no value is stored, which is not the same as a stored false. The root
// path already ends in a backslash, so the id is appended directly.
std::optional<bool> SessionFlag(const char* name) {
  return shutdownregistry::GetBoolean(GetApplicationAppStatesRootKey() + GetCachedSessionID(), Std8ToUTF8String(name));
}

// Eight threads nest and assign markers of one issue; while any of them holds one, the flag is set.
std::string MarkersOnThreads(const std::filesystem::path&) {
  Begin();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // Threads only count here; the verdict goes back as text, which the test in the parent process
  // compares.
  std::atomic<int> unsetWhileHeld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // Held for the whole round, so the check at its end always runs with at least this marker
        // alive.
        ScTrackAppShutdownStatus outer;
        {
          ScTrackAppShutdownStatus inner;
          ScTrackAppShutdownStatus assigned;
          // Assigning over a marker that already holds the issue must keep the count balanced.
          // When the block ends, both inner markers let go, and neither may take the outer one's
          // hold with it.
          assigned = inner;
        }
        // A missing value and a stored false both count as unset. With 8 threads and 20 rounds
        // this is checked 160 times, while other threads are setting and releasing the same flag.
        if (SessionFlag("OSShutdownOccured") != std::optional<bool>(true)) ++unsetWhileHeld;
      }
    });
  }
  // After the joins no marker is left, so the report count must be 0 and the flag's value removed,
  // not just false.
  for (auto& thread : threads) thread.join();
  std::ostringstream text;
  text << "unset while held: " << unsetWhileHeld.load() << "\n"
       << "reports left: " << testing::ReportedIssueCount(IssueType::kOSShutdown) << "\n"
       << "session flag: " << SessionFlag("OSShutdownOccured").has_value() << "\n";
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
// Registered during static initialization under the name that the test below passes to
// RunInFreshProcess; the two strings must match.
const bool sMarkers = zorvtest::RegisterFreshProcessBody("SessionThreads.Markers", &MarkersOnThreads);

TEST(SessionRecordThreads, MarkersOnEightThreadsKeepTheirFlagUntilTheLast) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("SessionThreads.Markers"),
            "unset while held: 0\n"
            "reports left: 0\n"
            "session flag: 0\n");
}

// Four threads claim the same ended entries; each entry is claimed once. Two sweeps and a reader run beside
// them.
std::string ClaimsOnThreads(const std::filesystem::path&) {
  Begin();
  const zorvcore::UTF8String root = GetApplicationAppStatesRootKey();
  constexpr int kEntries = 12;
  for (int i = 0; i < kEntries; ++i) {
    // The id takes 24 fixed characters and 12 digits, 36 in all, plus the terminator, so 40 is
    // enough. For i = 11 it ends in "000000000011".
    char id[40];
    std::snprintf(id, sizeof(id), "00000000-0000-0000-0000-%012d", i);
    sweepfixture::WriteEndedEntry(root, id, Std8ToUTF8String(id), 3);
  }
  // Read once before the threads start, so that all four go for the same 12 entries. The running
  // session's own key is not among them. A failed read gives an empty list, which the expected
  // "entries: 12" catches.
  const auto entries = GetAllNonRunningAppStateEntries().value_or(std::vector<AppStateEntry>());
  std::mutex mutex;
  std::map<std::string, int> claims;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (const auto& entry : entries) {
        // True only for the caller that claimed the entry. The call stays outside the lock, so
        // that the claims really compete; the mutex guards just the map.
        if (RemoveRegistryEntry(entry)) {
          std::lock_guard<std::mutex> lock(mutex);
          ++claims[zorvcore::UTF8ToStd8String(entry.mKeyName)];
        }
      }
    });
  }
  // The sweeps compete for the same entries and may take some first. The number claimed by the
  // four can therefore be below 12, and the test leaves it open.
  for (int t = 0; t < 2; ++t) threads.emplace_back([] { ReportAndRemoveNonRunningSessions(); });
  threads.emplace_back([] { AreAllOtherSessionsNormal(); });  // reads beside the deletes
  for (auto& thread : threads) thread.join();
  int claimedOnce = 0;
  // An entry claimed by two threads has count 2 and is not added. With 9 names and one of them
  // claimed twice, 8 is compared with 9 and the line says 0.
  for (const auto& [name, count] : claims) claimedOnce += count == 1 ? 1 : 0;
  std::ostringstream text;
  // The fallback for "left" is a list with one default entry, so a failed read shows as 1 and
  // cannot pass for an empty registry.
  text << "entries: " << entries.size() << ", claimed by the four: " << claims.size() << ", each once: "
       << (claimedOnce == static_cast<int>(claims.size())) << "\n"
       << "left: " << GetAllNonRunningAppStateEntries().value_or(std::vector<AppStateEntry>{{}}).size() << "\n";
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
const bool sClaims = zorvtest::RegisterFreshProcessBody("SessionThreads.Claims", &ClaimsOnThreads);

TEST(SessionRecordThreads, EachEndedEntryIsClaimedOnce) {
  const std::string answer = zorvtest::RunInFreshProcess("SessionThreads.Claims");
  EXPECT_NE(answer.find("entries: 12, claimed by the four: "), std::string::npos) << answer;
  EXPECT_NE(answer.find(", each once: 1\nleft: 0\n"), std::string::npos) << answer;
}

}  // namespace
}  // namespace zorvappsupport::analytics
