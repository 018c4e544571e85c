// The entitlement of the signed-in user: switching classes (and the refused switch back), the assertion
// dialogs, the "internalUser" trail marker, the restart warning once per change of class, and beta mode
// before any entitlement. Each sequence runs in a fresh process, since an entitlement once set stays set.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Trail.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BetaFeatureSettings.h"
#include "FreshProcess.h"
#include "WaitUntil.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;

constexpr auto kVisible = static_cast<VisibilityInAllClientApps>(1);

// These namespace-scope constants are built along with the body registrations below, before a
// fresh process runs its body, and the bodies look them up by id. Of the four, this is the one
// marked kRequiresRestart, so evaluating it is what can make a later change of class warn.
const BetaFeature sRestart("ent-restart", kInternal, "Restart", "Restart one", "ENT-1", kVisible, kRequiresRestart,
                           kEnabledByDefault);
// Internal like ent-restart but effective at once: its answer follows a change of class, and
// evaluating it gives no cause for a restart warning.
const BetaFeature sImmediate("ent-immediate", kInternal, "Immediate", "Immediate one", "ENT-2", kVisible,
                             kTakesEffectImmediately, kEnabledByDefault);
// Not internal, so this one and ent-released stay on for an external user; BeforeAnyEntitlement
// compares them with ent-immediate, which goes off.
const BetaFeature sPublic("ent-public", kPublicBeta, "Public", "Public one", "ENT-3", kVisible,
                          kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sReleased("ent-released", kReleased, "Released", "Released one", "ENT-4", kVisible,
                            kTakesEffectImmediately, kEnabledByDefault);

// Starts from the current identity and changes two fields, so the rest stays as the process had
// it. The bodies hold the result in a scoped object for as long as they run.
zorvcore::config::ClientIdentity BetaBuild(bool headless = false) {
  zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
  identity.isBetaPrime = true;
  identity.isHeadless = headless;
  return identity;
}

// HasEntitlementBeenSet is asked first because the second query asserts while no class is
// registered, as the "ask first" step shows. The local capture keeps assertions made here out of
// the report list of the step that called it.
std::string ClassNow() {
  ScAssertCapture ignored;
  if (!HasEntitlementBeenSet()) return "unset";
  return IsEntitlementSetToInternalFeaturesAllowed() ? "internal" : "external";
}

// Runs each step and writes one line: its label, the class afterwards, and every assertion it made (the
// restart warning as "restart warning, before <internal?>").
class Steps {
 public:
  // The capture is in place before the action runs and its reports are read after ClassNow, so a
  // line shows the class that the action left behind. A quiet step gives just "external:
  // external"; assertions are appended after commas, in the order of the capture's list.
  void Run(const std::string& label, const std::function<void()>& action) {
    ScAssertCapture capture;
    action();
    mLog += label + ": " + ClassNow();
    for (const auto& report : capture.Reports()) {
      // The restart warning is recognised by its condition and shortened to the parts the tests
      // compare; other assertions are logged by their message.
      if (report.condition == "!stateChangedB") {
        // Both texts must be in the details. If either is missing, the log gains " without its
        // texts" and the comparison with the expected text fails.
        const bool texts = report.details.find("*** Quit and re-launch to properly enable/disable BetaFeatures.") !=
                               std::string::npos &&
                           report.details.find(": wasInternal\n") != std::string::npos;
        // The searched label is 14 characters long, so before + 14 is where the value begins, and
        // five characters take in "false" exactly. A missing label is logged as "?".
        const auto before = report.details.find("stateBeforeB: ");
        mLog += std::string(", restart warning") + (texts ? "" : " without its texts") + ", before " +
                (before == std::string::npos ? "?" : report.details.substr(before + 14, 5));
      } else {
        mLog += ", " + zorvcore::UTF8ToStd8String(report.message);
      }
    }
    mLog += "\n";
  }
  const std::string& Log() const { return mLog; }

 private:
  std::string mLog;
};

// The values of the "internalUser" markers, in the order they were left.
class InternalUserMarkers {
 public:
  // The receiver holds its own shared reference to the record, so the record stays alive while
  // either side uses it. The callback runs on an executor, possibly on another thread than Values,
  // so both sides lock the mutex.
  InternalUserMarkers()
      : mRecord(std::make_shared<Record>()),
        mConnection(zorvcore::debug::trovel::ReceiverWithFunctionOnExecutor([record = mRecord](const auto& batch) {
          namespace trovel = zorvcore::debug::trovel;
          std::lock_guard lock(record->mutex);
          for (const trovel::TrailEntry& entry : batch) {
            const auto* name = entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointName));
            const auto* value = entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointValue));
            // The trail can carry entries without a checkpoint name, or with one that is not a
            // string; they are passed over.
            if (!name || !name->GetString()) continue;
            const std::string_view text = name->GetString()->AsStringView();
            // Values are joined with a trailing space, so three markers read "true false true "
            // and the expected text must end in that space too.
            if (text == "internalUser" && value && value->GetString()) {
              record->values += std::string(value->GetString()->AsStringView()) + " ";
            }
            if (text == "ent-done") record->done = true;
          }
        })) {}

  // Waits until every marker left so far has arrived.
  std::string Values() {
    // This marker is left last and serves as the end sign: once it has arrived, the earlier ones
    // are in the record. The done flag is not reset, so only the first call on an object really
    // waits.
    zorvcore::debug::trovel::TrailMarker("ent-done");
    // The lock is taken inside the condition and released after each check; holding it across the
    // wait would keep the receiver from storing anything.
    if (!zorvtest::WaitUntil([&] {
          std::lock_guard lock(mRecord->mutex);
          return mRecord->done;
        })) {
      // A timeout becomes part of the returned text, so it shows up as a mismatch in the test's
      // comparison.
      return "(markers did not arrive)";
    }
    std::lock_guard lock(mRecord->mutex);
    return mRecord->values;
  }

 private:
  struct Record {
    std::mutex mutex;
    std::string values;
    bool done = false;
  };
  // Must be declared before mConnection: members are initialised in declaration order, and the
  // receiver's lambda copies this pointer while the connection is being built.
  std::shared_ptr<Record> mRecord;
  zorvcore::debug::trovel::ScTrailConnection mConnection;
};

// Takes one process through the classes in a fixed order, where each step starts from the class
// the previous one left. Reordering steps changes the expected log.
std::string SwitchClasses(const std::filesystem::path&) {
  zorvtest::UseBetaFeatureSettings();
  zorvcore::config::ScClientIdentity identity(BetaBuild());
  // Connected before the first step, so that the marker of the first switch is received too.
  InternalUserMarkers markers;
  Steps steps;
  // It is called while a step's label is built, so it reports the display before that step's
  // action. "internal again display off" is therefore the state left by the steps before it.
  auto display = [] { return zorvcore::debug::AssertDisplayEnabled() ? " display on" : " display off"; };
  steps.Run("ask first", [] { IsEntitlementSetToInternalFeaturesAllowed(); });
  steps.Run(std::string("internal") + display(), [] { SetEntitlementForFeatures(kInternalUser); });
  steps.Run(std::string("external") + display(), [] { SetEntitlementForFeatures(kExternalUser); });
  // A value outside the known classes is refused with an assertion, and the class stays internal.
  steps.Run("unknown", [] { SetEntitlementForFeatures(static_cast<FeatureEntitlement>(7)); });
  steps.Run("external while simulated", [] {
    // The entry is local to this step. While it is set, the switch from internal to external that
    // was refused two steps earlier goes through.
    ScDebugEntry simulate("zorvappsupport.betafeature.SimulateExternalMorvexID", "true");
    SetEntitlementForFeatures(kExternalUser);
  });
  steps.Run(std::string("internal again") + display(), [] { SetEntitlementForFeatures(kInternalUser); });
  return steps.Log() + "display at the end:" + display() + "\nmarkers: " + markers.Values();
}
// Initialising this constant registers the body under a name; the string given to
// RunInFreshProcess must match it.
const bool kSwitchClasses = zorvtest::RegisterFreshProcessBody("SwitchClasses", &SwitchClasses);

TEST(BetaFeatureEntitlement, SwitchesClassesButNeverBackToExternal) {
  // The three markers belong to the three accepted switches: internal, external while simulated,
  // internal again. The refused and the unknown step leave none.
  EXPECT_EQ(zorvtest::RunInFreshProcess("SwitchClasses"),
            "ask first: unset, UserID has not been registered with BetaFeature yet. Cannot determine if the "
            "BetaFeature system should be using internal ID.\n"
            "internal display on: internal\n"
            "external display on: internal, It is not allowed to switch back to external Morvex id\n"
            "unknown: internal, Unknown feature entitlement\n"
            "external while simulated: external\n"
            "internal again display off: internal\n"
            "display at the end: display off\n"
            "markers: true false true ");
}

// Without the simulated user ids nobody becomes internal: they have no built-in values.
std::string WithoutSimulatedIDs(const std::filesystem::path&) {
  // Only the domain is set and UseBetaFeatureSettings is not called, so the request for
  // kInternalUser below ends up as external.
  ScDebugEntry domain("zorvappsupport.betafeature.InternalEmailDomain", zorvtest::kInternalDomain);
  SetEntitlementForFeatures(kInternalUser);
  return ClassNow();
}
const bool kWithoutSimulatedIDs = zorvtest::RegisterFreshProcessBody("WithoutSimulatedIDs", &WithoutSimulatedIDs);

TEST(BetaFeatureEntitlement, WithoutSimulatedIDsEveryUserIsExternal) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("WithoutSimulatedIDs"), "external");
}

// Puts the cached answer, the freshly worked out answer and the immediate feature side by side, as
// in "cached off/would be on/immediate on". Asking for ent-restart here is also the evaluation
// that arms the restart warning.
std::string Answers() {
  ScAssertCapture ignored;
  return std::string(IsFeatureEnabled("ent-restart") ? "cached on" : "cached off") + "/" +
         (WouldFeatureBeEnabled("ent-restart") ? "would be on" : "would be off") + "/" +
         (IsFeatureEnabled("ent-immediate") ? "immediate on" : "immediate off");
}

std::string WarnOnEachChange(const std::filesystem::path&) {
  zorvtest::UseBetaFeatureSettings();
  zorvcore::config::ScClientIdentity identity(BetaBuild());
  Steps steps;
  std::string answers;
  // A first registration is no change of class, so external is set first to give the later switch
  // to internal something to change from.
  steps.Run("external", [] { SetEntitlementForFeatures(kExternalUser); });
  steps.Run("evaluated", [&] { answers += Answers() + " "; });
  steps.Run("internal", [] { SetEntitlementForFeatures(kInternalUser); });
  steps.Run("evaluated", [&] { answers += Answers() + " "; });
  // Setting the same class again is not a change and logs no warning.
  steps.Run("internal again", [] { SetEntitlementForFeatures(kInternalUser); });
  steps.Run("external while simulated", [] {
    ScDebugEntry simulate("zorvappsupport.betafeature.SimulateExternalMorvexID", "true");
    SetEntitlementForFeatures(kExternalUser);
  });
  // This switch warns again although nothing was evaluated since the previous warning; the step to
  // external before it logs none.
  steps.Run("internal", [] { SetEntitlementForFeatures(kInternalUser); });
  return steps.Log() + answers;
}
const bool kWarnOnEachChange = zorvtest::RegisterFreshProcessBody("WarnOnEachChange", &WarnOnEachChange);

TEST(BetaFeatureEntitlement, RestartWarningOncePerChangeAfterAnInternalFeatureWasEvaluated) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("WarnOnEachChange"),
            "external: external\n"
            "evaluated: external\n"
            "internal: internal, restart warning, before false\n"
            "evaluated: internal\n"
            "internal again: internal\n"
            "external while simulated: external\n"
            "internal: internal, restart warning, before false\n"
            // The cached answer stays; the rule and the immediately changing feature follow the new class.
            "cached off/would be off/immediate off cached off/would be on/immediate on ");
}

// No restart-requiring internal feature evaluated before a change, or only before the first registration:
// no warning.
std::string NoWarning(const std::filesystem::path&) {
  zorvtest::UseBetaFeatureSettings();
  zorvcore::config::ScClientIdentity identity(BetaBuild());
  Steps steps;
  steps.Run("external", [] { SetEntitlementForFeatures(kExternalUser); });
  // The next step is a real change from external to internal, yet stays quiet because the only
  // feature evaluated takes effect immediately.
  steps.Run("immediate evaluated", [] { IsFeatureEnabled("ent-immediate"); });
  steps.Run("internal", [] { SetEntitlementForFeatures(kInternalUser); });
  return steps.Log();
}
const bool kNoWarning = zorvtest::RegisterFreshProcessBody("NoWarning", &NoWarning);

std::string NoWarningAtFirstRegistration(const std::filesystem::path&) {
  zorvtest::UseBetaFeatureSettings();
  zorvcore::config::ScClientIdentity identity(BetaBuild());
  Steps steps;
  // Evaluated while no class is set, so the query itself asserts; going from unset to internal
  // afterwards gives no restart warning.
  steps.Run("restart evaluated", [] { IsFeatureEnabled("ent-restart"); });
  steps.Run("internal", [] { SetEntitlementForFeatures(kInternalUser); });
  return steps.Log();
}
const bool kNoWarningAtFirstRegistration =
    zorvtest::RegisterFreshProcessBody("NoWarningAtFirstRegistration", &NoWarningAtFirstRegistration);

TEST(BetaFeatureEntitlement, NoRestartWarningWithoutEvaluationOrAtTheFirstRegistration) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("NoWarning"),
            "external: external\nimmediate evaluated: external\ninternal: internal\n");
  EXPECT_EQ(zorvtest::RunInFreshProcess("NoWarningAtFirstRegistration"),
            "restart evaluated: unset, ent-restart BetaFeature disabled. UserID has not been registered with "
            "BetaFeature yet. Cannot determine if the BetaFeature should be enabled based on internal ID.\n"
            "internal: internal\n");
}

// Beta mode before any entitlement: one assertion per query; the user counts as external.
std::string BeforeAnyEntitlement(const std::filesystem::path&) {
  zorvcore::config::ScClientIdentity identity(BetaBuild());
  std::string account;
  for (const char* id : {"ent-immediate", "ent-public", "ent-released"}) {
    // A new capture for each id makes the count belong to that one query, which is why the
    // expected numbers are 1, 1, 1 and not 1, 2, 3.
    ScAssertCapture capture;
    const bool enabled = WouldFeatureBeEnabled(id);
    account += std::string(id) + " " + (enabled ? "on" : "off") + " " + std::to_string(capture.Count()) + "; ";
  }
  return account;
}
const bool kBeforeAnyEntitlement = zorvtest::RegisterFreshProcessBody("BeforeAnyEntitlement", &BeforeAnyEntitlement);

TEST(BetaFeatureEntitlement, BetaModeBeforeAnyEntitlementAssertsAndTreatsTheUserAsExternal) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("BeforeAnyEntitlement"),
            "ent-immediate off 1; ent-public on 1; ent-released on 1; ");
}

}  // namespace
}  // namespace zorvappsupport::feature
