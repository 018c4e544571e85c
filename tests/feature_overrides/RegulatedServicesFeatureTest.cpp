// Region-restricted features: the country code selects a region of the table, restricted features answer
// disabled there, registrations are checked, and the callbacks run in name order on every country code.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/InitializerRegistrar.h>

#include <mutex>
#include <string>
#include <vector>

#include "FreshProcess.h"
#include "zorvappsupport/feature/RegulatedServicesFeature.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::debug::ScAssertCapture;
using zorvcore::debug::ScDebugEntry;

// Name of the debug database entry that, while a ScDebugEntry sets it, is used in place of the
// code passed to SetRegulatedServicesCountryCode.
constexpr const char* kCountryCodeEntry = "zorvappsupport.RegulatedServicesCountryCode";

// Features of these tests: restricted in region 1, in region 2, in both, and in "region 0" only.
constexpr const char* kInCN = "test.region.cn";
constexpr const char* kInIN = "test.region.in";
constexpr const char* kInBoth = "test.region.both";
constexpr const char* kBitZero = "test.region.bit0";

// The current region and the feature table belong to the process and outlive a test, so a test
// that depends on the region sets a code itself first.
class RegulatedServicesFeature : public ::testing::Test {
 protected:
  // Runs once for the whole suite. A per-test SetUp would register the same ids again, and a
  // second registration of an id raises.
  static void SetUpTestSuite() {
    // The argument is a bit mask with one bit per region: 2 is bit 1 (region 1), 4 is bit 2
    // (region 2), and 6 is both.
    RegisterRegulatedFeature(kInCN, RegulatedRegions(2));
    RegisterRegulatedFeature(kInIN, RegulatedRegions(4));
    RegisterRegulatedFeature(kInBoth, RegulatedRegions(6));
    // Bit 0 belongs to no listed country code, but the mask is not zero, so the registration is
    // accepted.
    RegisterRegulatedFeature(kBitZero, RegulatedRegions(1));
  }

  // The answers for the features restricted in region 1, region 2, both, and bit 0, as "1" (enabled) or "0".
  static std::string Answers() {
    std::string answers;
    // The digits follow the order of this list. In region 1 the first and third features are
    // restricted, which gives "0101"; in region 2 the second and third are, which gives "1001".
    for (const char* id : {kInCN, kInIN, kInBoth, kBitZero}) answers += IsRegulatedFeatureEnabled(id) ? '1' : '0';
    return answers;
  }
};

TEST_F(RegulatedServicesFeature, CountryCodesSelectTheRegion) {
  struct Step {
    const char* code;
    const char* answers;  // see Answers()
  };
  // The rows build on each other: a code that selects no region leaves the region of the row
  // before, so reordering them changes the expected answers.
  const std::vector<Step> steps = {
      {"CN", "0101"},  // region 1
      {"IN", "1001"},  // region 2
      {"XX", "1001"},  // listed nowhere: region 2 stays
      {"cn", "1001"},  // exact comparison: no region
      {"", "1001"},    {"CN", "0101"}, {"CN ", "0101"}, {"IN", "1001"},
  };
  ScAssertCapture asserts;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("code '") + step.code + "'");
    SetRegulatedServicesCountryCode(step.code);
    EXPECT_EQ(Answers(), step.answers);
  }
  // An unlisted or empty code is ordinary input: it changes no region and raises no assertion.
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(RegulatedServicesFeature, TheDebugDatabaseEntryReplacesEveryCode) {
  // Starts in region 2, so the "0101" expected below can only come from the entry and not from a
  // region left by an earlier test.
  SetRegulatedServicesCountryCode("IN");
  {
    const ScDebugEntry entry(kCountryCodeEntry, "CN");
    for (const char* code : {"IN", "XX", ""}) {
      SCOPED_TRACE(code);
      SetRegulatedServicesCountryCode(code);
      EXPECT_EQ(Answers(), "0101");
    }
  }
  // The entry ended with its scope, so the given code counts again and moves the region from 1 to
  // 2.
  SetRegulatedServicesCountryCode("IN");
  EXPECT_EQ(Answers(), "1001");
  // An entry with an unlisted code still hides the given one. Were "CN" used, the answers would
  // turn to "0101"; they stay at "1001" because no region is selected.
  const ScDebugEntry unlisted(kCountryCodeEntry, "ZZ");
  SetRegulatedServicesCountryCode("CN");  // the given code is ignored, the entry lists no region
  EXPECT_EQ(Answers(), "1001");
}

TEST_F(RegulatedServicesFeature, ListsEveryFeatureWithTheCodesOfItsRegions) {
  RegisterRegulatedFeature("test.region.bit3", RegulatedRegions(8));
  // With all 32 bits set, only the regions that have a country code show up in the map, so the
  // result equals that of mask 6.
  RegisterRegulatedFeature("test.region.bits", RegulatedRegions(0xFFFFFFFFu));
  const RegulatedFeatureMap map = GetRegulatedFeatureMap();
  const std::vector<std::pair<const char*, std::set<std::string>>> expected = {
      {kInCN, {"CN"}},
      {kInIN, {"IN"}},
      {kInBoth, {"CN", "IN"}},
      {kBitZero, {}},
      {"test.region.bit3", {}},
      {"test.region.bits", {"CN", "IN"}},
  };
  // Looks up just the expected ids, because the map can also hold features registered by the
  // library or by other tests.
  for (const auto& [id, codes] : expected) {
    SCOPED_TRACE(id);
    const auto found = map.find(id);
    // Ends the test on a missing id, since the next line would otherwise dereference the end
    // iterator.
    ASSERT_NE(found, map.end());
    EXPECT_EQ(found->second, codes);
  }
}

TEST_F(RegulatedServicesFeature, RegistrationWithoutRegionAssertsAndStoresNothing) {
  ScAssertCapture asserts;
  // A zero mask is reported by an assertion, not by an exception as a duplicate is, and the call
  // returns normally.
  RegisterRegulatedFeature("test.region.none", RegulatedRegions(0));
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "!inRestrictedRegions.AllFalse()");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message),
            "Attempting to register a regulated feature without a region");
  EXPECT_EQ(GetRegulatedFeatureMap().count("test.region.none"), 0u);
  // Empties the capture so that the count below covers the lookup alone.
  asserts.Clear();
  // An unregistered feature answers enabled, and the lookup reports the missing registration
  // through its own assertion.
  EXPECT_TRUE(IsRegulatedFeatureEnabled("test.region.none"));
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "feature != mRegulatedFeatures.end()");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message), "Feature not registered: test.region.none");
}

TEST_F(RegulatedServicesFeature, ASecondRegistrationRaisesAndKeepsTheFirst) {
  // Region 1 makes the two registrations tell apart: the first mask (2) disables the feature here,
  // while the second (4) would leave it enabled.
  SetRegulatedServicesCountryCode("CN");
  try {
    RegisterRegulatedFeature(kInCN, RegulatedRegions(4));
    FAIL() << "no exception";
  } catch (const zorvcore::zorv_exception& error) {
    EXPECT_EQ(static_cast<std::uint32_t>(error.GetResult()), 0xF865001Eu);
    EXPECT_STREQ(error.what(), "Attempting to register a regulated feature that is already registered");
    // A missing key makes at() throw, which fails the test too.
    const auto& data = error.GetAdditionalData();
    EXPECT_EQ(data.at(std::string(zorvcore::debug::kDebugSourceFile)), "feature/src/RegulatedServicesFeature");
    // Only the sign is checked, because the number moves with each edit of the source file.
    EXPECT_GT(std::stoi(data.at(std::string(zorvcore::debug::kDebugSourceLine))), 0);
    EXPECT_EQ(data.at(std::string(zorvcore::debug::kDebugSourceFunction)), "Impl::RegisterRegulatedFeature");
    EXPECT_EQ(data.at(std::string(zorvcore::debug::kDebugExpression)),
              "mRegulatedFeatures.find(inFeatureID) != mRegulatedFeatures.end()");
  }
  // The first word stands, and the features' lock was let go.
  EXPECT_FALSE(IsRegulatedFeatureEnabled(kInCN));
  EXPECT_EQ(GetRegulatedFeatureMap().at(kInCN), std::set<std::string>{"CN"});
}

TEST_F(RegulatedServicesFeature, CallbacksRunInNameOrderOnEveryCode) {
  std::vector<std::string> calls;
  // Registered before "test.a" on purpose: running "a" first then shows that the name decides the
  // order, not the time of registration.
  ASSERT_TRUE(RegisterRegulatedServicesCallback("test.b", [&calls] { calls.push_back("b"); }));
  ASSERT_TRUE(RegisterRegulatedServicesCallback("test.a", [&calls] {
    // Asking for a feature from inside a callback must not block, and the answer has to reflect
    // the region just selected.
    calls.push_back(std::string("a:") + (IsRegulatedFeatureEnabled(kInCN) ? "on" : "off"));
  }));
  SetRegulatedServicesCountryCode("CN");
  SetRegulatedServicesCountryCode("CN");  // region unchanged: called again
  SetRegulatedServicesCountryCode("XX");
  // Three codes with two callbacks give six entries. Even "XX", which selects no region, triggers
  // a round, and region 1 stays in force for it.
  EXPECT_EQ(calls, (std::vector<std::string>{"a:off", "b", "a:off", "b", "a:off", "b"}));

  calls.clear();
  // Registering a name already in use succeeds and replaces the callback, so only "second a" is
  // heard from here on.
  ASSERT_TRUE(RegisterRegulatedServicesCallback("test.a", [&calls] { calls.push_back("second a"); }));
  EXPECT_FALSE(RegisterRegulatedServicesCallback("test.c", {}));
  EXPECT_FALSE(UnregisterRegulatedServicesCallback("test.c"));  // the empty one was not stored
  EXPECT_FALSE(UnregisterRegulatedServicesCallback("test.never"));
  SetRegulatedServicesCountryCode("IN");
  EXPECT_EQ(calls, (std::vector<std::string>{"second a", "b"}));

  // The callbacks hold a reference to the local vector, so they have to be gone before the test
  // returns; a later test that sets a code would otherwise write to a dead object.
  EXPECT_TRUE(UnregisterRegulatedServicesCallback("test.a"));
  EXPECT_FALSE(UnregisterRegulatedServicesCallback("test.a"));
  EXPECT_TRUE(UnregisterRegulatedServicesCallback("test.b"));
  calls.clear();
  SetRegulatedServicesCountryCode("IN");
  EXPECT_TRUE(calls.empty());
}

TEST_F(RegulatedServicesFeature, ACallbackRemovedDuringTheCallsStillRunsFromTheCopy) {
  std::vector<std::string> calls;
  // Changes the set of callbacks in the middle of a round: it removes itself and one still to
  // come, and adds one whose name sorts before its own.
  ASSERT_TRUE(RegisterRegulatedServicesCallback("test.1", [&calls] {
    calls.push_back("1");
    EXPECT_TRUE(UnregisterRegulatedServicesCallback("test.1"));
    EXPECT_TRUE(UnregisterRegulatedServicesCallback("test.2"));
    EXPECT_TRUE(RegisterRegulatedServicesCallback("test.0", [&calls] { calls.push_back("0"); }));
  }));
  ASSERT_TRUE(RegisterRegulatedServicesCallback("test.2", [&calls] { calls.push_back("2"); }));
  SetRegulatedServicesCountryCode("CN");
  // The round works on the set as it stood at its start, so the removed "2" still runs and the new
  // "0" does not.
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "2"}));
  calls.clear();
  SetRegulatedServicesCountryCode("CN");
  // The next round sees the changed set, in which "test.0" alone is left.
  EXPECT_EQ(calls, (std::vector<std::string>{"0"}));
  EXPECT_TRUE(UnregisterRegulatedServicesCallback("test.0"));
}

// In a process of its own: no country code set yet, and the library's registrar not run yet.
const bool kLifecycleBody = zorvtest::RegisterFreshProcessBody(
    "RegulatedServicesFeature.Lifecycle", [](const std::filesystem::path&) {
      std::string account;
      const auto note = [&account](const std::string& what, bool enabled) {
        account += what + "=" + (enabled ? "on" : "off") + " ";
      };
      {
        // A scope of its own, so that the capture covers just this first lookup.
        ScAssertCapture asserts;
        // The library has not registered the feature yet, hence the answer "on" together with one
        // assertion.
        note("before-registrar", IsRegulatedFeatureEnabled("about_artist_url"));
        account += std::to_string(asserts.Count()) + "-assert ";
      }
      RegisterRegulatedFeature("bit0", RegulatedRegions(1));
      // Before a code selects a region, bit 0 is the one that counts, so a feature with mask 1 is
      // disabled.
      note("bit0-no-region", IsRegulatedFeatureEnabled("bit0"));
      zorvcore::config::RunInitializers();
      // Adds a word only on failure, which then shows up in the comparison with the expected
      // account.
      if (!zorvcore::config::IsInitializationCompleted("RegisterRegulatedFeature::GlobalRegulatedServices")) {
        account += "registrar-not-run ";
      }
      for (const auto& [id, codes] : GetRegulatedFeatureMap()) {
        account += id + ":{";
        for (const auto& code : codes) account += code + ";";
        account += "} ";
      }
      note("no-code", IsRegulatedFeatureEnabled("about_artist_url"));
      // No region was selected before, so the unlisted code leaves bit 0 in force and "bit0" stays
      // off.
      SetRegulatedServicesCountryCode("XX");
      note("unlisted", IsRegulatedFeatureEnabled("about_artist_url"));
      note("bit0-unlisted", IsRegulatedFeatureEnabled("bit0"));
      // Selecting region 1 swaps the two answers: about_artist_url turns off and "bit0" turns on.
      SetRegulatedServicesCountryCode("CN");
      note("CN", IsRegulatedFeatureEnabled("about_artist_url"));
      note("bit0-CN", IsRegulatedFeatureEnabled("bit0"));
      SetRegulatedServicesCountryCode("IN");
      note("IN", IsRegulatedFeatureEnabled("about_artist_url"));
      SetRegulatedServicesCountryCode("XX");
      note("XX", IsRegulatedFeatureEnabled("about_artist_url"));
      return account;
    });

TEST_F(RegulatedServicesFeature, TheLibraryRestrictsAboutArtistUrlInRegionOne) {
  // The name has to match the one given to RegisterFreshProcessBody. The account depends on a
  // process where no code was ever set, which the other tests here would spoil.
  EXPECT_EQ(zorvtest::RunInFreshProcess("RegulatedServicesFeature.Lifecycle"),
            "before-registrar=on 1-assert bit0-no-region=off about_artist_url:{CN;} bit0:{} no-code=on unlisted=on "
            "bit0-unlisted=off CN=off bit0-CN=on IN=on XX=on ");
}

}  // namespace
}  // namespace zorvappsupport::feature
