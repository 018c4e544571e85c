// Beta-feature enablement: the rule over overrides, beta mode and stages, the cache of restart-requiring
// features, the user-enablement offer and the classification of user ids.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Trail.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BetaFeatureSettings.h"
#include "WaitUntil.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;

constexpr auto kVisible = static_cast<VisibilityInAllClientApps>(1);

// The features differ in stage, default and restart behaviour, and the tests address them by id.
// The test of the enabled-feature string compares a complete listing, so a further unreleased
// feature that is on by default for this user also has to be added to its expected text.
const BetaFeature sOff("en-off", kOff, "Off", "Off one", "EN-1", kVisible, kTakesEffectImmediately,
                       kEnabledByDefault);
const BetaFeature sInternal("en-internal", kInternal, "Internal", "Internal one", "EN-2", kVisible,
                            kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sPublic("en-public", kPublicBeta, "Public", "Public one", "EN-3", kVisible,
                          kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sReleased("en-released", kReleased, "Released", "Released one", "EN-4", kVisible,
                            kTakesEffectImmediately, kEnabledByDefault);
// The only feature here that is disabled by default, which is what makes it eligible for the
// user-enablement offer.
const BetaFeature sInternalOffered("en-internal-offered", kInternal, "Offered", "Offered one", "EN-5", kVisible,
                                   kTakesEffectImmediately, kDisabledByDefault);
// The only feature here that requires a restart. Its first answer from IsFeatureEnabled is kept,
// so a test that asks for it earlier, under another identity, would decide what the caching test
// sees.
const BetaFeature sCached("en-cached", kPublicBeta, "Cached", "Cached one", "EN-6", kVisible, kRequiresRestart,
                          kEnabledByDefault);

// Asked only by the marker test.
const BetaFeature sMarked("en-marked", kPublicBeta, "Marked", "Marked one", "EN-7", kVisible,
                          kTakesEffectImmediately, kEnabledByDefault);
// The marker test needs features whose first enabled use has not happened yet. "en-released"
// cannot serve, since the override test already asks for it, so there is one released feature for
// beta mode and another for use outside it.
const BetaFeature sReleasedInBeta("en-released-beta", kReleased, "Released beta", "Released beta one", "EN-8",
                                  kVisible, kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sReleasedPlain("en-released-plain", kReleased, "Released plain", "Released plain one", "EN-9",
                                 kVisible, kTakesEffectImmediately, kEnabledByDefault);

// Sets up the registry and the user class once for the whole suite and supplies identities with
// beta mode on or off. The user class is shared state that the tests build on; beta mode is chosen
// by each test that depends on it.
class BetaFeatureEnablement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zorvtest::UseBetaFeatureSettings();
    LockBetaFeatureRegistry();
    // Stage rules for internal features depend on this class, and so does the check that an empty
    // user id keeps the current one.
    SetEntitlementForFeatures(kInternalUser);
  }

  // Changes only the beta flag in a copy of the current identity. The copy takes effect once a
  // test passes it to a ScClientIdentity object.
  static zorvcore::config::ClientIdentity Identity(bool betaPrime) {
    zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
    identity.isBetaPrime = betaPrime;
    return identity;
  }
};

// What an override text does before the stage rules.
enum class OverrideEffect { kOff, kOnInBeta, kStageDecides };

// Runs nine override texts against four stages in both modes, 72 combinations, and derives each
// expected answer from two small tables. A new text or stage needs only one more row.
TEST_F(BetaFeatureEnablement, OverrideTextsByModeAndStage) {
  struct Override {
    const char* text;
    OverrideEffect effect;
  };
  // Digits at the start are enough, so "7x" acts like a positive number, while "+1" and "abc"
  // count as unreadable and force the feature off. 2147483648 is one more than a signed 32-bit
  // integer holds and is treated the same way. Negative numbers leave the decision to the stage.
  const std::vector<Override> overrides = {
      {"abc", OverrideEffect::kOff},       {"+1", OverrideEffect::kOff},
      {"2147483648", OverrideEffect::kOff}, {"0", OverrideEffect::kOff},
      {"7x", OverrideEffect::kOnInBeta},   {"1", OverrideEffect::kOnInBeta},
      {"-1", OverrideEffect::kStageDecides}, {"-5", OverrideEffect::kStageDecides},
      {"", OverrideEffect::kStageDecides},
  };
  struct Stage {
    const char* id;
    bool onInBeta;     // internal user, enabled by default
    bool onOutsideBeta;
  };
  // These answers apply when no override decides. Outside beta mode only the released stage is on;
  // in beta mode the internal and public stages join it, and kOff stays off in both.
  const std::vector<Stage> stages = {{"en-off", false, false},
                                     {"en-internal", true, false},
                                     {"en-public", true, false},
                                     {"en-released", true, true}};
  for (const bool beta : {false, true}) {
    zorvcore::config::ScClientIdentity identity(Identity(beta));
    for (const Override& o : overrides) {
      for (const Stage& stage : stages) {
        SCOPED_TRACE(std::string(o.text) + " on " + stage.id + (beta ? " in beta mode" : " outside beta mode"));
        // An empty text in the table stands for no override entry at all, which is why it is
        // passed as nullopt.
        ScDebugEntry entry(GetDebugDatabaseOverrideKey(stage.id),
                           o.text[0] ? std::optional<std::string_view>(o.text) : std::nullopt);
        const bool byStage = beta ? stage.onInBeta : stage.onOutsideBeta;
        // A positive override matters in beta mode only. With "1", "en-off" is on in beta mode,
        // but outside it the stage decides and the feature stays off. A zero or unreadable text
        // switches off even "en-released", in both modes.
        const bool expected = o.effect == OverrideEffect::kOff        ? false
                              : o.effect == OverrideEffect::kOnInBeta ? (beta || byStage)
                                                                      : byStage;
        ScAssertCapture capture;
        // Both functions can be held to the same answer because these four features take effect
        // immediately. One that requires a restart would keep the answer from the first
        // combination.
        EXPECT_EQ(WouldFeatureBeEnabled(stage.id), expected);
        EXPECT_EQ(IsFeatureEnabled(stage.id), expected);
        // Unreadable override texts are ordinary input here and must not raise an assertion.
        EXPECT_EQ(capture.Count(), 0u);
      }
    }
  }
}

// The setting is tried in beta mode, where the other stages and positive overrides would otherwise
// have an effect, so each false answer comes from the setting or from an override that forces off.
TEST_F(BetaFeatureEnablement, ReleasedOnlyTurnsOffEverythingButReleasedFeatures) {
  zorvcore::config::ScClientIdentity identity(Identity(true));
  ScDebugEntry releasedOnly("zorvappsupport.betafeature.kReleasedOnly", "true");
  // Positive overrides force nothing on any more; unreadable and zero ones still force off.
  struct Override {
    const char* text;
    bool releasedStaysOn;
  };
  for (const Override& o : {Override{"", true}, Override{"1", true}, Override{"7x", true}, Override{"-1", true},
                            Override{"0", false}, Override{"abc", false}, Override{"2147483648", false}}) {
    for (const char* id : {"en-off", "en-internal", "en-public", "en-released"}) {
      SCOPED_TRACE(std::string(o.text) + " on " + id);
      ScDebugEntry entry(GetDebugDatabaseOverrideKey(id), o.text[0] ? std::optional<std::string_view>(o.text)
                                                                     : std::nullopt);
      ScAssertCapture capture;
      // The first condition makes the three unreleased features expect false for every text. The
      // override matters for "en-released" alone: "1" leaves it on and "0" turns it off.
      EXPECT_EQ(WouldFeatureBeEnabled(id), std::string_view(id) == "en-released" && o.releasedStaysOn);
      EXPECT_EQ(capture.Count(), 0u);
    }
  }
}

// Being enabled and being offered are separate answers. In beta mode an internal user finds this
// feature off because of its default, and for that reason can be offered the choice to turn it on.
TEST_F(BetaFeatureEnablement, DisabledByDefaultInternalFeatureIsOffButOffered) {
  zorvcore::config::ScClientIdentity identity(Identity(true));
  EXPECT_FALSE(WouldFeatureBeEnabled("en-internal-offered"));
  EXPECT_TRUE(IsAvailableForUserEnablement("en-internal-offered"));
  {
    // Treats the user as external although the suite set the internal class. That withdraws the
    // offer and also turns off "en-internal", which is on by default. The block limits the setting
    // to these two checks.
    ScDebugEntry external("zorvappsupport.betafeature.SimulateExternalMorvexID", "true");
    EXPECT_FALSE(IsAvailableForUserEnablement("en-internal-offered"));
    EXPECT_FALSE(WouldFeatureBeEnabled("en-internal"));
  }
  for (const char* id : {"en-off", "en-internal", "en-public", "en-released"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsAvailableForUserEnablement(id));  // every one of them is enabled by default
  }
}

// Sets the two kinds of feature side by side. For one that requires a restart the first answer
// stands; for the other every call follows the current override.
TEST_F(BetaFeatureEnablement, CachedFeatureKeepsItsFirstAnswer) {
  zorvcore::config::ScClientIdentity identity(Identity(true));
  EXPECT_TRUE(RequiresRestartWhenChanged("en-cached"));
  EXPECT_FALSE(RequiresRestartWhenChanged("en-public"));
  // This call fixes the answer, so it has to come before the override is changed.
  EXPECT_TRUE(IsFeatureEnabled("en-cached"));
  ASSERT_TRUE(SetFeatureFlagOverride("en-cached", kOverrideOff));
  EXPECT_EQ(zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvappsupport.feature.en-cached"), "0");
  EXPECT_TRUE(IsFeatureEnabled("en-cached"));
  // Evaluates the rule anew instead of using the kept answer. It therefore shows the state the
  // feature would have with the new override, while IsFeatureEnabled still gives the old one.
  EXPECT_FALSE(WouldFeatureBeEnabled("en-cached"));
  // An immediately changing feature follows the override at once.
  ASSERT_TRUE(SetFeatureFlagOverride("en-public", kOverrideOff));
  EXPECT_FALSE(IsFeatureEnabled("en-public"));
  // Returning to the default stores "-1" and does not remove the entry. A negative override leaves
  // the decision to the stage, so the public feature is on again in beta mode.
  ASSERT_TRUE(SetFeatureFlagOverride("en-public", kOverrideDefault));
  EXPECT_EQ(zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvappsupport.feature.en-public"), "-1");
  EXPECT_TRUE(IsFeatureEnabled("en-public"));
}

// An unknown id gets false from every query, and setting an override for it is refused without
// storing an entry, so a mistyped id cannot leave a stray setting behind.
TEST_F(BetaFeatureEnablement, UnregisteredIDIsOffEverywhereAndReported) {
  zorvcore::config::ScClientIdentity identity(Identity(true));
  ScAssertCapture capture;
  EXPECT_FALSE(IsFeatureEnabled("en-unknown"));
  EXPECT_FALSE(WouldFeatureBeEnabled("en-unknown"));
  EXPECT_FALSE(IsAvailableForUserEnablement("en-unknown"));
  EXPECT_FALSE(RequiresRestartWhenChanged("en-unknown"));
  EXPECT_FALSE(SetFeatureFlagOverride("en-unknown", kOverrideOn));
  EXPECT_EQ(zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvappsupport.feature.en-unknown"), "");
  // The five calls above leave four reports in total. The exact count also guards the indexes used
  // below, which depend on the order of the calls.
  ASSERT_EQ(capture.Count(), 4u);
  const auto reports = capture.Reports();
  EXPECT_EQ(reports[0].message, zorvcore::Std8ToUTF8String(
                                    "You have asked for the state of a feature that was never registered: en-unknown"));
  EXPECT_EQ(reports[2].message, zorvcore::Std8ToUTF8String(
                                    "You have asked for the state of a feature (en-unknown) that was never registered."));
  EXPECT_EQ(reports[3].condition, "iter != map.end()");
  // Starts the count afresh, so that the single report below belongs to the null id. A null id is
  // answered with false and an assertion rather than being read.
  capture.Clear();
  EXPECT_FALSE(IsFeatureEnabled(nullptr));
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Last()->condition, "inFeatureID && inFeatureID[0] != 0");
}

// Lists what is on for an internal user in beta mode. Released features are left out, as are
// "en-off", which its stage keeps off, and "en-internal-offered", which is disabled by default.
TEST_F(BetaFeatureEnablement, EnabledFeatureStringListsEnabledUnreleasedFeatures) {
  zorvcore::config::ScClientIdentity identity(Identity(true));
  // The caching test stores "0" as the override of this feature. Setting "-1" here lets the stage
  // decide, so the listing does not depend on whether that test ran before.
  ScDebugEntry cachedOff(GetDebugDatabaseOverrideKey("en-cached"), "-1");
  // The library's own internal feature first (its JIRA id is empty), then the test's.
  EXPECT_EQ(GetEnabledFeatureString(),
            u"   Not Displayed to user:    Not displayed to user\n"
            u"EN-6   Cached:    Cached one\nEN-2   Internal:    Internal one\nEN-7   Marked:    Marked one\n"
            u"EN-3   Public:    Public one\n");
}

// A user counts as internal through the domain after the "@" or through one complete account name,
// both compared without regard to case.
TEST_F(BetaFeatureEnablement, ClassifiesUserIDs) {
  ScDebugEntry domain("zorvappsupport.betafeature.InternalEmailDomain", "example-internal.test");
  ScDebugEntry account("zorvappsupport.betafeature.InternalTestAccount", "qa-account@elsewhere.test");
  struct Case {
    const char* userId;
    FeatureEntitlement expected;
  };
  // The external cases are near misses. A subdomain is not the domain itself, a matching ending
  // without "@" is not an address in it, and extra characters before the account name make it a
  // different account.
  for (const Case& c : {Case{"someone@example-internal.test", kInternalUser},
                        Case{"someone@EXAMPLE-Internal.TEST", kInternalUser},
                        Case{"someone@sub.example-internal.test", kExternalUser},
                        Case{"someoneexample-internal.test", kExternalUser},
                        Case{"qa-account@elsewhere.test", kInternalUser},
                        Case{"QA-Account@Elsewhere.TEST", kInternalUser},
                        Case{"prefixqa-account@elsewhere.test", kExternalUser},
                        Case{"someone@elsewhere.test", kExternalUser}}) {
    SCOPED_TRACE(c.userId);
    EXPECT_EQ(GetFeatureEntitlementForUserID(zorvcore::Std8ToUTF8String(c.userId)), c.expected);
  }
}

// Without settings there is nothing to match. "someone@" and "@" matter most: their domain part is
// empty, and a plain comparison with an empty setting would make them internal.
TEST_F(BetaFeatureEnablement, EmptySettingsMatchNobody) {
  ScDebugEntry domain("zorvappsupport.betafeature.InternalEmailDomain", std::nullopt);
  ScDebugEntry account("zorvappsupport.betafeature.InternalTestAccount", std::nullopt);
  for (const char* userId : {"someone@", "@", "x"}) {
    SCOPED_TRACE(userId);
    EXPECT_EQ(GetFeatureEntitlementForUserID(zorvcore::Std8ToUTF8String(userId)), kExternalUser);
  }
  // Once an entitlement is set, an empty id keeps the current class.
  EXPECT_EQ(GetFeatureEntitlementForUserID({}), kInternalUser);
}

// The first enabled use of a feature leaves a marker on the trail and later uses add none. A
// receiver collects the markers as text, and the test counts them by name.
TEST_F(BetaFeatureEnablement, FirstEnabledUseLeavesOneMarker) {
  namespace trovel = zorvcore::debug::trovel;
  // The receiver runs on an executor and may be at work while the test thread counts, hence the
  // mutex. Its lambda holds its own reference, so the record lives as long as the receiver needs
  // it.
  auto record = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  trovel::ScTrailConnection connection(trovel::ReceiverWithFunctionOnExecutor([record](const trovel::TrailBatch& batch) {
    std::lock_guard lock(record->first);
    for (const auto& entry : batch) {
      const auto* name = entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointName));
      const auto* value = entry.mData.Find(zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointValue));
      if (!name || !name->GetString()) continue;
      std::string text(name->GetString()->AsStringView());
      // A marker with a value is stored as "name=value" and one without as the bare name. The
      // feature markers are therefore looked up with "=true", and the closing marker without it.
      if (value && value->GetString()) text += "=" + std::string(value->GetString()->AsStringView());
      record->second.push_back(std::move(text));
    }
  }));
  {
    zorvcore::config::ScClientIdentity identity(Identity(true));
    // Three rounds, so that a marker left on every use would show up as a count of 3.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(IsFeatureEnabled("en-marked"));
      EXPECT_TRUE(IsFeatureEnabled("en-released-beta"));
    }
  }
  {
    zorvcore::config::ScClientIdentity identity(Identity(false));
    // A use that finds the feature off leaves nothing, so the count for "en-marked" stays at the
    // one from beta mode.
    EXPECT_FALSE(IsFeatureEnabled("en-marked"));
    EXPECT_TRUE(IsFeatureEnabled("en-released-plain"));
    EXPECT_TRUE(IsFeatureEnabled("en-released-plain"));
  }
  // Entries arrive in the order they were left: once the closing marker is in, every earlier one is.
  trovel::TrailMarker("en-test-done");
  auto count = [&](const std::string& name) {
    std::lock_guard lock(record->first);
    return std::count(record->second.begin(), record->second.end(), name);
  };
  // The wait has to come before the counts. Without it the expected 0 below would hold simply
  // because the entries had not arrived yet.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return count("en-test-done") == 1; }));
  EXPECT_EQ(count("B_en-marked=true"), 1);
  EXPECT_EQ(count("B_en-released-beta=true"), 0);  // answered by the released rule of beta mode
  EXPECT_EQ(count("B_en-released-plain=true"), 1);
}

}  // namespace
}  // namespace zorvappsupport::feature
