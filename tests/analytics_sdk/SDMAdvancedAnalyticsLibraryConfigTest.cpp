// The SDK configuration keys: Validate's checks, FindGuid, the key order, and the process-wide system
// configuration and window function.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"

namespace zorvappsupport::analytics {
namespace {

// Checks the table that maps platform, codeline and environment to a GUID text, and the two
// process-wide settings beside it. Key and AddCodeline build the tables, and Validate or FindGuid
// is then run under a ScAssertCapture, which turns reported assertions into data that the cases
// compare. Violations are expected as the text of the failed condition, so rewording a condition
// in the library changes what these cases must expect. The system configuration and the window
// function outlive a case, so their tests depend on the state they start from.
GUIDMetadata Key(int platform, int codeline, int environment) {
  return {PlatformSpecifier{platform}, static_cast<CodelineSpecifier>(codeline), EnvironmentSpecifier{environment}};
}

// The four platform x environment keys of `codeline`, GUID texts "<prefix><n>".
void AddCodeline(AdvancedAPIConfigurationKeys& keys, int codeline, const std::string& prefix) {
  // The environment varies fastest, so the number is platform * 2 + environment: platform 1 with
  // environment 0 gets "<prefix>2".
  int index = 0;
  for (int platform = 0; platform < 2; ++platform) {
    for (int environment = 0; environment < 2; ++environment) {
      keys.mKeys[Key(platform, codeline, environment)] = prefix + std::to_string(index++);
    }
  }
}

struct ValidateCase {
  const char* name;
  // An int rather than the enum type, so that a case can also hold values outside the known
  // selections, such as 0 and 7.
  int selection;
  std::vector<int> codelines;  // codelines whose four keys are present
  bool repeatAGuid;
  bool sizeCheckOnly;
  std::vector<std::string> reports;  // conditions, in order
};

class ValidateKeys : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateKeys, ReportsEachViolationAndGoesOn) {
  const ValidateCase& testCase = GetParam();
  AdvancedAPIConfigurationKeys keys;
  keys.mCodelineSelection = static_cast<CodelineSelection>(testCase.selection);
  for (const int codeline : testCase.codelines) AddCodeline(keys, codeline, "guid-" + std::to_string(codeline) + "-");
  // Copies the second entry's GUID over the first one's. The number of keys stays the same, so the
  // size check is unaffected and only the uniqueness check can notice. It needs at least two keys.
  if (testCase.repeatAGuid) keys.mKeys.begin()->second = std::next(keys.mKeys.begin())->second;
  zorvcore::debug::ScAssertCapture asserts;
  keys.Validate(testCase.sizeCheckOnly);
  // The whole list is compared, so the number and the order of the reports count, and a violation
  // must not stop the checks that follow it.
  std::vector<std::string> conditions;
  for (const auto& report : asserts.Reports()) conditions.push_back(report.condition);
  EXPECT_EQ(conditions, testCase.reports);
}

// The texts of the conditions as they are reported; each appears once for every key of the wrong
// codeline.
const std::string kStableOnly = "guidMetadata.mCodeline == CodelineSpecifier::kStable";
const std::string kBetaOnly = "guidMetadata.mCodeline == CodelineSpecifier::kBetaPrime";

// StableWithBetaKeys shows how reports add up: eight keys where four are needed give one size
// report, then the four beta keys give one report each. SizeOnlyIgnoresRepeatsAndCodelines has the
// right count of 4, so its wrong codeline and its repeated GUID go unreported. Selection 7 skips
// the size and codeline checks, but a repeated GUID is still found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateKeys,
    ::testing::Values(
        ValidateCase{"StableComplete", 1, {0}, false, false, {}},
        ValidateCase{"BetaComplete", 2, {1}, false, false, {}},
        ValidateCase{"BothComplete", 3, {0, 1}, false, false, {}},
        ValidateCase{"BothWithFourKeys", 3, {0}, false, false, {"mKeys.size() == 8"}},
        ValidateCase{"StableWithBetaKeys", 1, {0, 1}, false, false,
                     {"mKeys.size() == 4", kStableOnly, kStableOnly, kStableOnly, kStableOnly}},
        ValidateCase{"BetaWithStableKeys", 2, {1, 0}, false, false,
                     {"mKeys.size() == 4", kBetaOnly, kBetaOnly, kBetaOnly, kBetaOnly}},
        ValidateCase{"RepeatedGuid", 1, {0}, true, false, {"result.second == true"}},
        ValidateCase{"SizeOnlyIgnoresRepeatsAndCodelines", 1, {1}, true, true, {}},
        ValidateCase{"UnknownSelectionIsNotChecked", 7, {0, 1}, true, false, {"result.second == true"}},
        ValidateCase{"UnknownSelectionAnyCount", 0, {}, false, false, {}}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

TEST(AdvancedAPIConfigurationKeys, TheCodelineMessagesNameTheSelection) {
  AdvancedAPIConfigurationKeys keys;
  keys.mCodelineSelection = CodelineSelection::kStableOnly;
  // Four keys are the right count for a single codeline, so the size check passes and only the
  // codeline check reports.
  AddCodeline(keys, 1, "beta-");
  zorvcore::debug::ScAssertCapture asserts;
  keys.Validate(false);
  EXPECT_TRUE(asserts.Contains("Analytics configuration specified stable only but contains betaprime entries"));
  keys.mCodelineSelection = CodelineSelection::kBetaPrimeOnly;
  // Without this the beta keys would stay beside the stable ones, and eight keys would add a size
  // report to the four expected below.
  keys.mKeys.clear();
  AddCodeline(keys, 0, "stable-");
  // Drops the reports of the first Validate, so that the count of 4 covers the second run alone,
  // one for each stable key.
  asserts.Clear();
  keys.Validate(false);
  EXPECT_EQ(asserts.Count(), 4u);
  EXPECT_TRUE(asserts.Contains("Analytics configuration specified betaprime only but contains stable entries"));
}

// A key count that does not fit the selection says which keys are needed, which are missing and which do not
// belong, as <platform>.<codeline>.<environment>.
TEST(AdvancedAPIConfigurationKeys, AWrongKeyCountNamesTheMissingKeys) {
  struct Case {
    int selection;
    std::vector<GUIDMetadata> given;
    std::string message;
  };
  // Keys are written platform.codeline.environment. In the third case 2.0.0 is surplus because the
  // platforms are 0 and 1, and nothing is missing. In the last one selection 3 needs 2 * 2 * 2 = 8
  // keys; five are given, so three are listed as missing.
  const Case cases[] = {
      {1, {Key(0, 0, 0), Key(0, 0, 1)},
       "the codeline selection 1 needs 4 keys, one for each <platform>.<codeline>.<environment> of 0.0.0, 0.0.1, "
       "1.0.0, 1.0.1; 2 given; missing: 1.0.0, 1.0.1"},
      {2, {},
       "the codeline selection 2 needs 4 keys, one for each <platform>.<codeline>.<environment> of 0.1.0, 0.1.1, "
       "1.1.0, 1.1.1; 0 given; missing: 0.1.0, 0.1.1, 1.1.0, 1.1.1"},
      {1, {Key(0, 0, 0), Key(0, 0, 1), Key(1, 0, 0), Key(1, 0, 1), Key(2, 0, 0)},
       "the codeline selection 1 needs 4 keys, one for each <platform>.<codeline>.<environment> of 0.0.0, 0.0.1, "
       "1.0.0, 1.0.1; 5 given; not expected: 2.0.0"},
      {3, {Key(0, 0, 0), Key(0, 0, 1), Key(1, 0, 0), Key(1, 0, 1), Key(0, 1, 0)},
       "the codeline selection 3 needs 8 keys, one for each <platform>.<codeline>.<environment> of 0.0.0, 0.0.1, "
       "0.1.0, 0.1.1, 1.0.0, 1.0.1, 1.1.0, 1.1.1; 5 given; missing: 0.1.1, 1.1.0, 1.1.1"},
  };
  for (const auto& c : cases) {
    AdvancedAPIConfigurationKeys keys;
    keys.mCodelineSelection = static_cast<CodelineSelection>(c.selection);
    int index = 0;
    for (const auto& key : c.given) keys.mKeys[key] = "guid-" + std::to_string(index++);
    zorvcore::debug::ScAssertCapture asserts;
    // With only the size check on, a wrong count gives exactly one report, whatever else the keys
    // would violate.
    keys.Validate(true);
    ASSERT_EQ(asserts.Count(), 1u) << c.message;
    EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message), c.message);
  }
}

TEST(AdvancedAPIConfigurationKeys, FindGuidLooksUpExactlyItsKey) {
  AdvancedAPIConfigurationKeys keys;
  AddCodeline(keys, 0, "stable-");
  AddCodeline(keys, 1, "beta-");
  zorvcore::debug::ScAssertCapture asserts;
  // Platform 1 and environment 1 give number 1 * 2 + 1 = 3; in the next lookup platform 0 and
  // environment 1 give 1.
  EXPECT_EQ(keys.FindGuid(PlatformSpecifier{1}, CodelineSpecifier::kStable, EnvironmentSpecifier{1}), "stable-3");
  EXPECT_EQ(keys.FindGuid(PlatformSpecifier{0}, CodelineSpecifier::kBetaPrime, EnvironmentSpecifier{1}), "beta-1");
  EXPECT_EQ(asserts.Count(), 0u);
  // AddCodeline makes keys for platforms 0 and 1 only, so this lookup misses. A miss returns an
  // empty text and is reported as well.
  EXPECT_EQ(keys.FindGuid(PlatformSpecifier{2}, CodelineSpecifier::kStable, EnvironmentSpecifier{0}), "");
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "foundIt != mKeys.end()");
}

TEST(GUIDMetadata, OrdersByPlatformThenCodelineThenEnvironment) {
  // The first field that differs decides: platform 0 sorts before platform 1 although its codeline
  // and environment are higher.
  EXPECT_TRUE(Key(0, 1, 1) < Key(1, 0, 0));
  EXPECT_FALSE(Key(1, 0, 0) < Key(0, 1, 1));
  EXPECT_TRUE(Key(0, 0, 1) < Key(0, 1, 0));
  EXPECT_TRUE(Key(0, 1, 0) < Key(0, 1, 1));
  EXPECT_TRUE(Key(-1, 0, 0) < Key(0, 0, 0));  // signed
  // A key is not less than itself, as an ordered container requires to recognise equal keys.
  EXPECT_FALSE(Key(1, 1, 1) < Key(1, 1, 1));
}

TEST(AdvancedAPISystemConfig, UnsetReportsBothTextsThenHoldsTheLastSet) {
  // The configuration is process-wide, so this case needs to run before anything else in the
  // binary sets it.
  ASSERT_FALSE(GetAdvancedAPISystemConfigIsSet());
  {
    // The inner scope ends this capture, so the two reports expected here stay apart from the
    // capture opened after the configuration is set.
    zorvcore::debug::ScAssertCapture asserts;
    const AdvancedAPISystemConfig unset = GetAdvancedAPISystemConfig();
    EXPECT_TRUE(unset.mQISConfiguration.mClientID.empty());
    EXPECT_TRUE(unset.mQISConfiguration.mAdditionalValue.empty());
    // Three texts are empty but two reports come: an empty mAdditionalValue is allowed.
    ASSERT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(asserts.Reports()[0].condition, "!sSystemConfig.mQISConfiguration.mClientID.empty()");
    EXPECT_EQ(asserts.Reports()[1].condition, "!sSystemConfig.mQISConfiguration.mStageSecret.empty()");
  }
  using zorvcore::utility::ImmutableString;
  SetAdvancedAPISystemConfig({{ImmutableString("client"), ImmutableString("stage"), ImmutableString("")}});
  // The second call replaces all three texts, including the additional value that the first call
  // left empty.
  SetAdvancedAPISystemConfig({{ImmutableString("client-2"), ImmutableString("stage-2"), ImmutableString("more")}});
  EXPECT_TRUE(GetAdvancedAPISystemConfigIsSet());
  zorvcore::debug::ScAssertCapture asserts;
  const AdvancedAPISystemConfig config = GetAdvancedAPISystemConfig();
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(config.mQISConfiguration.mClientID.AsStringView(), "client-2");
  EXPECT_EQ(config.mQISConfiguration.mStageSecret.AsStringView(), "stage-2");
  EXPECT_EQ(config.mQISConfiguration.mAdditionalValue.AsStringView(), "more");
}

TEST(TopLevelWindowCallback, ReplacingIsReportedClearingIsNot) {
  // The addresses of two locals serve as distinct window handles; they are only compared, never
  // used as windows.
  int first = 1;
  int second = 2;
  zorvcore::debug::ScAssertCapture asserts;
  SetTopLevelWindowCallbackFn([&] { return static_cast<HWND>(&first); });
  EXPECT_EQ(asserts.Count(), 0u);
  // The condition holds if no function is stored or the new one is null. Here neither is true, so
  // the call is reported, yet the new function still replaces the old one.
  SetTopLevelWindowCallbackFn([&] { return static_cast<HWND>(&second); });
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "sGetTopLevelWindowFn == nullptr || inFn == nullptr");
  EXPECT_EQ(GetTopLevelWindowCallbackFn()(), static_cast<HWND>(&second));
  // Null satisfies the second half of the condition, so clearing is silent. It also drops the
  // lambda that refers to the locals of this case.
  SetTopLevelWindowCallbackFn(nullptr);
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_FALSE(GetTopLevelWindowCallbackFn());
}

}  // namespace
}  // namespace zorvappsupport::analytics
