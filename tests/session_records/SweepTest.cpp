// The sweep of ended sessions in a process that has begun: which keys it reads, claims and leaves.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Process.h>
#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/RegistryKey.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <string>

#include "FreshProcess.h"
#include "HostParameterList.h"
#include "SweepFixture.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::Std8ToUTF8String;

std::string SweepClaimsTheKeyItEnumerated(const std::filesystem::path&) {
  zorvtest::HostParameterList parameters;
  parameters.MyApp();
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
  const zorvcore::UTF8String root = GetApplicationAppStatesRootKey();
  std::ostringstream text;
  text << "root: " << zorvcore::UTF8ToStd8String(root) << "\n";
  // An ended entry whose stored id was copied from this (live) session, and one that stored no id.
  sweepfixture::WriteEndedEntry(root, "11111111-2222-3333-4444-555555555555", GetCachedSessionID(), 3);
  sweepfixture::WriteEndedEntry(root, "66666666-7777-8888-9999-000000000000", {}, 1001);
  sweepfixture::WriteEndedEntry(root, "short", {}, 4);
  {
    zorvcore::debug::ScAssertCapture asserts;
    const auto entries = GetAllNonRunningAppStateEntries().value_or(std::vector<AppStateEntry>());
    text << "ended: " << entries.size() << ", asserts: " << asserts.Count() << "\n";
    for (const auto& entry : entries) {
      text << zorvcore::UTF8ToStd8String(entry.mKeyName) << " stored " << entry.mData.mSessionIDStored << " "
           << GetNameOfExitClassification(entry.mData.mClassification) << "\n";
    }
    text << "others normal: " << AreAllOtherSessionsNormal() << "\n";
  }
  {
    zorvcore::debug::ScAssertCapture asserts;  // the short key name
    ReportAndRemoveNonRunningSessions();
  }
  const bool onlyOwnLeft = sweepfixture::SubKeyNames(root) == zorvcore::UTF8ToStd8String(GetCachedSessionID());
  text << "only the own key left: " << onlyOwnLeft << "\n";
  text << "others normal after: " << AreAllOtherSessionsNormal() << "\n";
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
const bool sSweepClaims =
    zorvtest::RegisterFreshProcessBody("Sweep.ClaimsTheKeyItEnumerated", &SweepClaimsTheKeyItEnumerated);

TEST(Sweep, DeletesTheEnumeratedKeyNeverTheOneAStoredIdNames) {
  const std::string answer = zorvtest::RunInFreshProcess("Sweep.ClaimsTheKeyItEnumerated");
  EXPECT_NE(answer.find("root: Software\\Morvex\\MyApp\\AppStates\\\n"), std::string::npos) << answer;
  // Sorted by folded name; the current session's own key is running and left out.
  EXPECT_NE(answer.find("ended: 3, asserts: 1\n"
                        "11111111-2222-3333-4444-555555555555 stored 1 abnormal:others\n"
                        "66666666-7777-8888-9999-000000000000 stored 0 normal\n"
                        "short stored 0 abnormal:others\n"
                        "others normal: 0\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("only the own key left: 1\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("others normal after: 0\n"), std::string::npos) << answer;  // the sweep remembers
}

// A reader on another thread looks at the session keys as fast as it can while the process begins: it never
// sees a key without its process id (a sweep would take such a key for an ended session).
std::string InitialRecordInOneCommit(const std::filesystem::path&) {
  const zorvcore::UTF8String root = Std8ToUTF8String("Software\\Morvex\\MyApp\\AppStates\\");
  std::atomic<bool> begun{false};
  std::atomic<int> looks{0};
  std::atomic<int> withoutProcessID{0};
  std::atomic<int> complete{0};
  std::thread reader([&] {
    while (!begun.load() || complete.load() == 0) {
      zorvcore::RegistryKey key;
      ++looks;
      if (zorvcore::ResultFailed(key.Open(zorvcore::RegistryRootKey::kUser, root))) continue;
      key.EnumerateSubKeys([&](zorvcore::RegistryKey& session) {
        std::uint64_t id = 0;
        ++(zorvcore::ResultSucceeded(session.GetUInt64Value(Std8ToUTF8String("ProcessID"), id)) ? complete
                                                                                                 : withoutProcessID);
        return true;
      });
    }
  });
  while (looks.load() == 0) std::this_thread::yield();  // the reader is looking before the process begins
  zorvtest::HostParameterList parameters;
  parameters.MyApp();
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
  begun.store(true);
  reader.join();
  std::ostringstream text;
  text << "seen complete: " << (complete.load() > 0) << ", seen without a process id: " << withoutProcessID.load()
       << ", looked more than once: " << (looks.load() > 1) << "\n";
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
const bool sInitialRecord =
    zorvtest::RegisterFreshProcessBody("Sweep.InitialRecordInOneCommit", &InitialRecordInOneCommit);

TEST(Sweep, NoSessionKeyIsSeenWithoutItsProcessID) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("Sweep.InitialRecordInOneCommit"),
            "seen complete: 1, seen without a process id: 0, looked more than once: 1\n");
}

// An AppStates root that cannot be opened is reported, and the sessions below it, never read, are not called
// normal; the sweep then leaves them for a later one.
std::string UnreadableRoot(const std::filesystem::path&) {
  zorvtest::HostParameterList parameters;
  parameters.MyApp();
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
  const zorvcore::UTF8String root = GetApplicationAppStatesRootKey();
  sweepfixture::WriteEndedEntry(root, "11111111-2222-3333-4444-555555555555", {}, 1001);
  std::ostringstream text;
  zorvcore::debug::ScAssertCapture asserts;
  {
    const zorvcore::ScResultFaultInjection failedOpen(0, 1);
    text << "others normal: " << AreAllOtherSessionsNormal() << "\n";
  }
  text << "asserts: " << asserts.Count() << " " << (asserts.Last() ? asserts.Last()->condition : "") << "\n";
  {
    const zorvcore::ScResultFaultInjection failedOpen(0, 1);
    ReportAndRemoveNonRunningSessions();
  }
  text << "left: " << (sweepfixture::SubKeyNames(root).find("11111111-2222-3333-4444-555555555555") !=
                        std::string::npos)
       << "\n";
  text << "readable again: " << AreAllOtherSessionsNormal() << ", asserts: " << asserts.Count() << "\n";
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
const bool sUnreadableRoot = zorvtest::RegisterFreshProcessBody("Sweep.UnreadableRoot", &UnreadableRoot);

TEST(Sweep, AnUnreadableRootIsReportedAndNotCalledNormal) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("Sweep.UnreadableRoot"),
            "others normal: 0\n"
            "asserts: 1 zorvcore::ResultSucceeded(registryResult)\n"
            "left: 1\n"
            "readable again: 1, asserts: 2\n");
}

}  // namespace
}  // namespace zorvappsupport::analytics
