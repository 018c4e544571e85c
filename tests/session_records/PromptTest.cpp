// The abnormal:others prompt in a fresh process: which entries may ask, how often, on which thread.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <string>

#include "FreshProcess.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics {
namespace {

ShutdownData Entry(SessionExitClassification classification) {
  ShutdownData entry;
  entry.mLastAppState = 3;
  entry.mClassification = classification;
  entry.mSessionID = zorvcore::Std8ToUTF8String("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  return entry;
}

std::string PromptOnce(const std::filesystem::path&) {
  zorvcore::threads::RegisterMainThread();
  auto identity = zorvcore::config::GetClientIdentity();
  identity.isBetaPrime = true;
  zorvcore::config::SetClientIdentity(identity);
  zorvcore::config::RunInitializers();  // locks the feature registry
  feature::SetEntitlementForFeatures(feature::kExternalUser);
  const std::string featureKey = feature::GetDebugDatabaseOverrideKey("PromptOnAbnormalOthers");

  std::atomic<int> calls{0};
  std::atomic<bool> onMainThread{true};
  SetAbnormalOthersDialogCallback([&](const zorvcore::UTF8String&, const zorvcore::UTF8String&) {
    ++calls;
    onMainThread = onMainThread && zorvcore::threads::CurrentThreadIsMainThread();
    // Replacing the prompt from inside it: the library holds no lock while the prompt runs.
    SetAbnormalOthersDialogCallback([&](const zorvcore::UTF8String&, const zorvcore::UTF8String&) { calls += 100; });
  });
  {
    const zorvcore::debug::ScDebugEntry off(featureKey, "0");
    LogSessionExitStatus(Entry(SessionExitClassification::kAbnormal_Others));  // feature off
  }
  const zorvcore::debug::ScDebugEntry on(featureKey, "1");
  {
    const zorvcore::debug::ScDebuggerAttachedOverride attached(true);
    LogSessionExitStatus(Entry(SessionExitClassification::kAbnormal_Others));  // under a debugger
  }
  LogSessionExitStatus(Entry(SessionExitClassification::kNormal));
  LogSessionExitStatus(Entry(SessionExitClassification::kAbnormal_Crash));
  // None of these asked; the first that may, asks; later ones do not.
  LogSessionExitStatus(Entry(SessionExitClassification::kAbnormal_Others));
  LogSessionExitStatus(Entry(SessionExitClassification::kAbnormal_Others));
  std::ostringstream text;
  text << "asked at once: " << calls.load() << "\n";
  zorvtest::WaitUntil([&] { return calls.load() > 0; }, zorvtest::Pump::kMainThread);
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(3500));  // a second prompt would be due by now
  text << "asked: " << calls.load() << ", on the main thread: " << onMainThread.load() << "\n";
  SetAbnormalOthersDialogCallback({});
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
const bool sPromptOnce = zorvtest::RegisterFreshProcessBody("Prompt.Once", &PromptOnce);

TEST(AbnormalOthersPrompt, OnlyTheFirstEntryThatPassesTheChecksAsksOnTheMainThread) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("Prompt.Once"),
            "asked at once: 0\n"
            "asked: 1, on the main thread: 1\n");
}

}  // namespace
}  // namespace zorvappsupport::analytics
