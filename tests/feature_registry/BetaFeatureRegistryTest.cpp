// The beta-feature registry: declarations while open, every refusal with its assertion text, the records'
// defaults and accessors, and the lock (tested in forked children, so this process stays open).
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Trace.h>

#include <optional>
#include <string>
#include <vector>

#include "BetaFeatureSettings.h"
#include "ChildProcess.h"
#include "FreshProcess.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::debug::ScAssertCapture;

// Differs from the 0 that a default-constructed record holds, so a lost visibility is noticed.
constexpr auto kVisible = static_cast<VisibilityInAllClientApps>(1);

// The texts that vary between declarations. They are raw pointers so that a case can pass null as
// well as an empty string.
struct Declaration {
  const char* id;
  const char* displayName;
  const char* description;
  const char* jiraId;
};

// Reads the map without the lock assertion of an open registry.
const BetaFeatureMap& MapWhileOpen() {
  // Takes up the assertion that reading an open registry makes. The returned reference is to the
  // registry's own map, so each call shows its current content.
  ScAssertCapture ignoreOpenRead;
  return GetConstBetaFeatureMap();
}

// Constructing the object is what registers it; the returned object carries the same properties
// even when the registry refuses it.
BetaFeature Declare(const Declaration& d) {
  return BetaFeature(d.id, kPublicBeta, d.displayName, d.description, d.jiraId, kVisible, kTakesEffectImmediately,
                     kDisabledByDefault);
}

struct RegistrationCase {
  const char* name;
  std::vector<Declaration> earlier;  // declared first, each expected to register
  Declaration declaration;
  bool registered;
  std::vector<std::string> conditions;  // of the assertions the declaration makes, in order
  std::string message;                  // of the last assertion, when any
};

// The cases share one registry that keeps what earlier cases added, so ids and JIRA ids must
// differ between rows except where the clash is the point.
TEST(BetaFeatureRegistry, RegistersOrRefusesEachDeclaration) {
  // A repeated id and a repeated JIRA id give the same message, which names both values whichever
  // of them clashed.
  const std::string duplicate = "You tried to register the BetaFeature ";
  // An assertion does not always mean refusal: an empty display name or a null description is
  // reported but registered, while an empty or null id is reported and refused.
  const std::vector<RegistrationCase> cases = {
      {"new id and JIRA id", {}, {"reg-new", "New", "New one", "REG-1"}, true, {}, ""},
      {"second declaration of an id",
       {{"reg-twice", "First", "First one", "REG-2"}},
       {"reg-twice", "Second", "Second one", "REG-3"},
       false,
       {"false"},
       duplicate + "reg-twice that is already registered, or with a duplicate JIRA ID REG-3 that has already been "
                   "registered."},
      {"new id with a JIRA id in use",
       {{"reg-jira-a", "A", "A one", "REG-4"}},
       {"reg-jira-b", "B", "B one", "REG-4"},
       false,
       {"false"},
       duplicate + "reg-jira-b that is already registered, or with a duplicate JIRA ID REG-4 that has already been "
                   "registered."},
      // The library's own "PromptOnAbnormalOthers" holds the first empty JIRA id.
      {"second empty JIRA id",
       {},
       {"reg-empty-jira-2", "F", "F one", ""},
       false,
       {"false"},
       duplicate + "reg-empty-jira-2 that is already registered, or with a duplicate JIRA ID  that has already been "
                   "registered."},
      {"empty display name", {}, {"reg-no-name", "", "Has a description", "REG-5"}, true,
       {"inDisplayNameZstr && inDisplayNameZstr[0] != 0"}, ""},
      {"null description", {}, {"reg-no-description", "Named", nullptr, "REG-6"}, true,
       {"inDisplayDescriptionZstr && inDisplayDescriptionZstr[0] != 0"}, ""},
      {"empty id", {}, {"", "Named", "Described", "REG-7"}, false, {"inFeatureID[0] != 0"},
       "You cannot have a NULL string for a feature ID"},
      {"null id", {}, {nullptr, "Named", "Described", "REG-8"}, false, {"inFeatureID[0] != 0"},
       "You cannot have a NULL string for a feature ID"},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Declaration& earlier : c.earlier) {
      ScAssertCapture capture;
      // The returned object is dropped at once; the registry keeps its own record, which the
      // duplicate cases rely on.
      Declare(earlier);
      // Stops here if a preparing declaration was reported, because the case below would then test
      // something else.
      ASSERT_EQ(capture.Count(), 0u);
    }
    // Taken after the earlier declarations, so the tested one alone accounts for a growth of one
    // or zero.
    const std::size_t sizeBefore = MapWhileOpen().size();
    ScAssertCapture capture;
    const BetaFeature declared = Declare(c.declaration);
    std::vector<std::string> conditions;
    for (const auto& report : capture.Reports()) conditions.push_back(report.condition);
    EXPECT_EQ(conditions, c.conditions);
    // An empty message means that the text is not compared; the conditions above are checked in
    // any case.
    if (!c.message.empty()) {
      EXPECT_EQ(capture.Last()->message, zorvcore::Std8ToUTF8String(c.message));
    }
    EXPECT_EQ(MapWhileOpen().size(), sizeBefore + (c.registered ? 1 : 0));
    // The object holds its properties whether or not it was registered.
    EXPECT_EQ(declared.GetStage(), kPublicBeta);
    EXPECT_EQ(declared.GetDefaultEnablement(), kDisabledByDefault);
    EXPECT_EQ(declared.GetJIRAID(), c.declaration.jiraId);
    if (c.registered) {
      const BetaFeature& stored = MapWhileOpen().at(c.declaration.id);
      EXPECT_EQ(stored.GetJIRAID(), c.declaration.jiraId);
      // Also holds for the empty display name: it is stored as given, with no substitute text.
      EXPECT_EQ(stored.GetDisplayName(), zorvcore::Std8ToUTF16String(c.declaration.displayName));
    }
  }
  // The refused second declaration left the first record as it was.
  EXPECT_EQ(MapWhileOpen().at("reg-twice").GetJIRAID(), "REG-2");
  // Together with the JIRA id this shows that a duplicate neither replaces the record nor updates
  // single fields of it.
  EXPECT_EQ(MapWhileOpen().at("reg-twice").GetDisplayName(), u"First");
}

TEST(BetaFeatureRegistry, LibraryDeclaresItsFeatures) {
  // Static initialization of the library declares the feature, so it is there without the
  // initializers having run. A missing id makes at() throw.
  const BetaFeature& nps = MapWhileOpen().at("use-maruvo-for-nps");
  EXPECT_EQ(nps.GetStage(), kReleased);
  EXPECT_EQ(nps.GetJIRAID(), "ZORVDS-3841");
  EXPECT_EQ(nps.GetVisibility(), kVisible);
  EXPECT_EQ(nps.GetEnablementChanges(), kRequiresRestart);
  EXPECT_EQ(nps.GetDefaultEnablement(), kEnabledByDefault);
  EXPECT_EQ(nps.GetDisplayDescription(), u"Use Maruvo SDK instead of Lantrel for NPS Dialog");
}

// The zero-argument record is not registered.
TEST(BetaFeatureRegistry, DefaultRecordRequiresRestartAndIsEnabledByDefault) {
  const BetaFeature record;
  EXPECT_EQ(record.GetID(), "");
  EXPECT_EQ(record.GetStage(), kOff);
  EXPECT_EQ(record.GetVisibility(), static_cast<VisibilityInAllClientApps>(0));
  EXPECT_EQ(record.GetEnablementChanges(), kRequiresRestart);
  EXPECT_EQ(record.GetDefaultEnablement(), kEnabledByDefault);
  // With all texts empty only the separators remain: three spaces, a colon and four spaces.
  EXPECT_EQ(record.GetAsString(), u"   :    ");
}

TEST(BetaFeatureRegistry, MovedFromRecordKeepsNumbersAndLosesTexts) {
  // Made through the fixture function, which bypasses the registry, so "moved" never enters the
  // map.
  BetaFeature source = BetaFeature::MakeBetaFeatureTestFixture("moved", kInternal, "Name", "Text", "MV-1", kVisible,
                                                               kTakesEffectImmediately, kDisabledByDefault);
  const BetaFeature target(std::move(source));
  EXPECT_EQ(target.GetID(), "moved");
  // The move takes the text out of the source, while the stage and default enablement checked
  // below are plain values that are merely copied.
  EXPECT_EQ(source.GetID(), "");           // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(source.GetStage(), kInternal);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.GetDefaultEnablement(), kDisabledByDefault);  // NOLINT(bugprone-use-after-move)
}

TEST(BetaFeatureRegistry, AsStringJoinsJIRAIDNameAndDescription) {
  struct Case {
    const char* jiraId;
    const char* displayName;
    std::u16string expected;
  };
  // The layout is JIRA id, three spaces, name, colon, four spaces, description. An empty JIRA id
  // keeps its separator, and of a name in the "$$$/path=text" form only the part after the equals
  // sign appears.
  for (const Case& c : {Case{"STR-1", "Name", u"STR-1   Name:    Text"}, Case{"", "Name", u"   Name:    Text"},
                        Case{"STR-2", "$$$/zorvappsupport/feature/Test=Localized", u"STR-2   Localized:    Text"}}) {
    SCOPED_TRACE(c.jiraId);
    const BetaFeature record = BetaFeature::MakeBetaFeatureTestFixture(
        "as-string", kOff, c.displayName, "Text", c.jiraId, kVisible, kRequiresRestart, kEnabledByDefault);
    EXPECT_EQ(record.GetAsString(), c.expected);
  }
}

TEST(BetaFeatureRegistry, ReadBeforeLockAssertsAndReturnsWhatIsRegistered) {
  ScAssertCapture capture;
  // The assertion is a report and not a refusal: the map comes back usable, with the library's
  // declarations in it.
  const BetaFeatureMap& map = GetConstBetaFeatureMap();
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Last()->condition, "sMapLocked");
  EXPECT_EQ(capture.Last()->message,
            zorvcore::Std8ToUTF8String("You should not scan BetaFeatures until they have all been initialized."));
  EXPECT_EQ(map.count("use-maruvo-for-nps"), 1u);
}

TEST(BetaFeatureRegistry, LockedRegistryRefusesDeclarationsAndReadsSilently) {
  // The child answers with a string because a failed expectation inside it would be recorded in
  // the child's memory and not in this process.
  const std::string answer = zorvtest::RunInChild([] {
    LockBetaFeatureRegistry();
    ScAssertCapture capture;
    // The size under lock serves as the reference for the later check that nothing was added.
    const std::size_t size = GetConstBetaFeatureMap().size();
    if (capture.Count() != 0) return std::string("read after the lock asserted");
    const BetaFeature late("late-feature", kInternal, "Late", "Late one", "LATE-1", kVisible, kRequiresRestart,
                           kEnabledByDefault);
    // The count is tested first, so Last() is not dereferenced when nothing was captured.
    if (capture.Count() != 1 || capture.Last()->condition != "!sMapLocked" ||
        capture.Last()->message !=
            zorvcore::Std8ToUTF8String("You should not create a BetaFeature after static init.")) {
      return std::string("declaration after the lock was not reported");
    }
    // An unchanged size also rules out that the record was stored under some other id.
    if (GetConstBetaFeatureMap().size() != size || GetConstBetaFeatureMap().count("late-feature") != 0) {
      return std::string("declaration after the lock was registered");
    }
    // The refused object still holds what its constructor was given.
    if (late.GetJIRAID() != "LATE-1" || late.GetStage() != kInternal) return std::string("properties lost");
    const BetaFeature fixture = BetaFeature::MakeBetaFeatureTestFixture(
        "fixture", kOff, "Fixture", "Fixture one", "FIX-1", kVisible, kRequiresRestart, kEnabledByDefault);
    // The count is still the one from the late declaration: the fixture function added no
    // assertion although the registry is locked.
    if (capture.Count() != 1 || GetConstBetaFeatureMap().count("fixture") != 0) {
      return std::string("test fixture asserted or registered");
    }
    return std::string("ok");
  });
  EXPECT_EQ(answer, "ok");
}

struct StartCase {
  const char* name;
  bool headless;
  // Empty when no entitlement is set before the start-up.
  std::optional<FeatureEntitlement> entitlementBefore;
  std::string expected;  // the child's account: entitlement, the traces of "BetaFeature", then the messages of
                         // the assertions the start-up made
};

TEST(BetaFeatureRegistry, StartUpLocksTheRegistryAndReportsTheUser) {
  const std::string external = "BetaFeature system considers the Morvex ID to be EXTERNAL\r\n";
  // For an internal user the start-up also traces each of the library's features with its stage
  // and state; for an external one it traces the single line above.
  const std::string internal =
      "BetaFeature system considers the Morvex ID to be INTERNAL\r\n"
      "BetaFeature feature ID 'PromptOnAbnormalOthers' at stage kInternal is disabled\r\n"
      "BetaFeature feature ID 'use-maruvo-for-nps' at stage kReleased is ENABLED\r\n";
  // A headless start sets the entitlement to external by itself. After an internal user that
  // switch is refused with an assertion and internal stays. Without headless and without an
  // entitlement it remains unset, yet the trace treats the user as external.
  const std::vector<StartCase> cases = {
      {"headless", true, std::nullopt, "set external|" + external + "|"},
      {"headless after an external user", true, kExternalUser, "set external|" + external + "|"},
      {"headless after an internal user", true, kInternalUser,
       "set internal|" + internal + "|It is not allowed to switch back to external Morvex id;"},
      {"external user", false, kExternalUser, "set external|" + external + "|"},
      {"internal user", false, kInternalUser, "set internal|" + internal + "|"},
      {"no entitlement", false, std::nullopt, "unset|" + external + "|"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in its own child, so the entitlement, the settings and the lock of one case
    // do not carry over to the next.
    const std::string answer = zorvtest::RunInChild([&c] {
      // Starts from the current identity and changes the headless flag alone.
      zorvcore::config::ClientIdentity identity = zorvcore::config::GetClientIdentity();
      identity.isHeadless = c.headless;
      zorvcore::config::ScClientIdentity scIdentity(identity);
      zorvtest::UseBetaFeatureSettings();
      if (c.entitlementBefore) SetEntitlementForFeatures(*c.entitlementBefore);
      std::string traces;
      zorvcore::debug::SetTraceLevel("BetaFeature", 6);
      // Has to be in place before the initializers run, since the traces under test are made
      // during the start-up.
      zorvcore::debug::SetTraceSink([&traces](const zorvcore::debug::TraceRecord& record) {
        if (record.channel == "BetaFeature") traces += zorvcore::UTF8ToStd8String(record.text);
      });
      std::string asserted;
      {
        // Kept apart from the capture further down, so that the start-up's own assertions end up
        // in the account and not in the lock check.
        ScAssertCapture startUp;
        zorvcore::config::RunInitializers();
        for (const auto& report : startUp.Reports()) asserted += zorvcore::UTF8ToStd8String(report.message) + ";";
      }
      // The sink refers to the local string, so it is removed before that string goes out of
      // scope.
      zorvcore::debug::SetTraceSink({});
      ScAssertCapture capture;
      GetConstBetaFeatureMap();
      // Two signs of the lock are needed: a read that raises no assertion, and the registry's own
      // answer.
      if (capture.Count() != 0 || !IsBetaFeatureRegistryLocked()) return std::string("registry not locked");
      // Whether an entitlement was set is asked first, because "unset" would otherwise be reported
      // as external.
      const std::string account = !HasEntitlementBeenSet()                       ? "unset"
                                  : IsEntitlementSetToInternalFeaturesAllowed() ? "set internal"
                                                                                : "set external";
      return account + "|" + traces + "|" + asserted;
    });
    EXPECT_EQ(answer, c.expected);
  }
}

// A process in which nothing has run yet: the read before the start-up asserts, the start-up locks, and a
// declaration made after it is refused.
std::string LockInThisProcess(const std::filesystem::path&) {
  std::string account;
  {
    ScAssertCapture capture;
    const std::size_t declared = GetConstBetaFeatureMap().count("use-maruvo-for-nps");
    // The condition is read only when something was captured; otherwise an empty text takes its
    // place and the comparison fails readably.
    account += "read before the lock: " + std::to_string(capture.Count()) + " " +
               (capture.Count() ? capture.Last()->condition : "") + " holds " + std::to_string(declared) + "|";
  }
  // Nothing here locks the registry directly, so the refusal below shows that the initializers did
  // it.
  zorvcore::config::RunInitializers();
  ScAssertCapture capture;
  const BetaFeature late("fresh-late", kPublicBeta, "Late", "Late one", "FRESH-1", kVisible, kRequiresRestart,
                         kEnabledByDefault);
  // Reading the map is silent once locked, so the last assertion captured is still the one from
  // the declaration. With none captured, an empty message is used.
  account += "declared after it: " + std::to_string(GetConstBetaFeatureMap().count("fresh-late")) + " " +
             zorvcore::UTF8ToStd8String(capture.Last() ? capture.Last()->message : zorvcore::UTF8String());
  return account;
}
// The initialization of this constant registers the body under its name, so it is done before the
// test asks for that name.
const bool kLockInThisProcess = zorvtest::RegisterFreshProcessBody("LockInThisProcess", &LockInThisProcess);

TEST(BetaFeatureRegistry, FreshProcessAssertsOnEarlyReadsAndRefusesLateDeclarations) {
  // The early read reports one assertion and already finds the library's feature, while the late
  // declaration is found zero times.
  EXPECT_EQ(zorvtest::RunInFreshProcess("LockInThisProcess"),
            "read before the lock: 1 sMapLocked holds 1|declared after it: 0 You should not create a BetaFeature "
            "after static init.");
}

}  // namespace
}  // namespace zorvappsupport::feature
