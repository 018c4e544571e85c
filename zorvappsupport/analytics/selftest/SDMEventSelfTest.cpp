// Self-test cases of the analytics event record and its metadata rules, run by the host ("test.run=all").
// They leave the analytics id files alone, so they are safe to run inside a working application.
#include <utest/utest.h>
#include <zorvcore/Assert.h>

#include "zorvappsupport/analytics/IZORVCoreGlobals.h"
#include "zorvappsupport/analytics/SDMCommonMetadata.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::UTF8String;

// Returns a visible marker for a missing key, so a failed comparison shows that the key was absent
// instead of raising or adding an entry.
UTF8String At(const SDMEvent::DataMap& data, const char* key) {
  const auto found = data.find(key);
  return found == data.end() ? "(absent)"_u8 : found->second;
}

// Only the format error counts as raised. Any other exception passes through, so an unrelated
// failure is not mistaken for a rejected name.
bool Raises(const auto& body) {
  try {
    body();
  } catch (const sdm_incorrect_format_error&) {
    return true;
  }
  return false;
}

UTEST("zorvappsupport.analytics.SDMEvent", HoldsItsNamesValueAndTimes) {
  SDMEvent event("TEST_WORKFLOW", "TEST Subcategory", "testtype", "test-sub-type");
  EXPECT_EQ(At(event.GetData(), "event.workflow"), "TEST_WORKFLOW"_u8);
  EXPECT_EQ(At(event.GetData(), "event.subcategory"), "TEST Subcategory"_u8);
  EXPECT_EQ(At(event.GetData(), "event.type"), "testtype"_u8);
  EXPECT_EQ(At(event.GetData(), "event.subtype"), "test-sub-type"_u8);
  // The start time and the guid differ from run to run, so only their presence is checked. Both
  // are there from construction, whereas the end time appears only after AddEndTimestamp.
  EXPECT_TRUE(event.GetData().contains("event.dts_start"));
  EXPECT_TRUE(event.GetData().contains("event.guid"));
  event.AddValue("test value"_u8);
  event.AddEndTimestamp();
  EXPECT_EQ(At(event.GetData(), "event.value"), "test value"_u8);
  EXPECT_TRUE(event.GetData().contains("event.dts_end"));
}

// Capitals are allowed in the workflow and the subcategory but not in the type or the subtype. A
// null name and a name of one letter are rejected, while the three letters of "APP" are enough.
UTEST("zorvappsupport.analytics.SDMEvent", RejectsMissingShortOrUpperCaseNames) {
  EXPECT_FALSE(Raises([] { SDMEvent("WORKFLOW", "Subcategory", "eventtype", "eventsubtype"); }));
  EXPECT_FALSE(Raises([] { SDMEvent("APP", "Lifecycle", "launch", "start"); }));
  EXPECT_TRUE(Raises([] { SDMEvent(nullptr, "Lifecycle", "launch", "start"); }));
  EXPECT_TRUE(Raises([] { SDMEvent("APP", "L", "launch", "start"); }));
  EXPECT_TRUE(Raises([] { SDMEvent("APP", "Lifecycle", "CLICK", "start"); }));
  EXPECT_TRUE(Raises([] { SDMEvent("APP", "Lifecycle", "click", "SubType---"); }));
}

UTEST("zorvappsupport.analytics.SDMEvent", EnforcesSnakeCaseKeys) {
  SDMEvent event("TEST", "Sdm", "selftest", "keys");
  // A leading digit is accepted in the category as well as in the key, and the key may contain
  // periods.
  const std::pair<const char*, const char*> accepted[] = {
      {"zorv", "foo"}, {"zorv", "00foo_bar"}, {"zorv", "foo.i.have.periods"}, {"00zorv_leadingdigit", "foo.bar"}};
  for (const auto& keys : accepted) EXPECT_FALSE(Raises([&] { event.AddSDMData(keys.first, keys.second, "v"_u8); }));
  // Digits alone are not enough: "001" is refused although "00foo_bar" passes. A capital or a
  // space is refused wherever it stands.
  const std::pair<const char*, const char*> rejected[] = {
      {"Zorv", "foo"}, {"zorv spaces", "foo"}, {"zorv", "001"}, {"zorv", "Foo"}, {"zorv", "fooIAmCamelCase"}};
  for (const auto& keys : rejected) EXPECT_TRUE(Raises([&] { event.AddSDMData(keys.first, keys.second, "v"_u8); }));
  // Underscores and periods may lead, trail or repeat as long as a letter is present; on their own
  // they are refused.
  EXPECT_TRUE(SDMIsLowerSnakeCase("_a_"));
  EXPECT_FALSE(SDMIsLowerSnakeCase("_"));
  EXPECT_TRUE(SDMIsLowerSnakeCaseWithPeriod("a..b"));
  EXPECT_FALSE(SDMIsLowerSnakeCaseWithPeriod("."));
}

UTEST("zorvappsupport.analytics.SDMEvent", WritesTypedValuesAsText) {
  SDMEvent event("TEST", "Sdm", "selftest", "typed");
  event.AddSDMData("typed", "negative", -4321);
  event.AddSDMData("typed", "unsigned", 10u);
  event.AddSDMData("typed", "flag", true);
  event.AddSDMData("typed", "double", 22.0 / 7.0);
  event.AddSDMData("typed", "float", 22.0f / 7.0f);
  EXPECT_EQ(At(event.GetData(), "typed.negative"), "-4321"_u8);
  EXPECT_EQ(At(event.GetData(), "typed.unsigned"), "10"_u8);
  EXPECT_EQ(At(event.GetData(), "typed.flag"), "true"_u8);
  // 17 significant digits, enough to restore a double exactly.
  EXPECT_EQ(At(event.GetData(), "typed.double"), "3.1428571428571428"_u8);
  // 12 significant digits. The text shows the float's own rounding of 22/7, which departs from the
  // double at the eighth digit: 3.1428570 against 3.1428571.
  EXPECT_EQ(At(event.GetData(), "typed.float"), "3.14285707474"_u8);
}

UTEST("zorvappsupport.analytics.SDMEvent", KeepsFirstValuesAndPrivateDataApart) {
  SDMEvent event("TEST", "Sdm", "selftest", "duplicates");
  // Must exist before the repeated values are added, since it counts the assertions raised while
  // it is alive.
  zorvcore::debug::ScAssertCapture asserts;
  event.AddSDMData("zorv", "foo", "first"_u8);
  event.AddSDMData("zorv", "foo", "second"_u8);
  event.AddValue("kept"_u8, kUGCPIIObfuscated);
  event.AddValue("dropped"_u8, kUGCPIIObfuscated);
  // The two repeats, one of a key and one of the value, raise a single assertion between them. In
  // both cases the first value stays and no exception is thrown.
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(At(event.GetData(), "zorv.foo"), "first"_u8);
  // A value marked as private is stored only in the private map, under the same key that the
  // public map would use.
  EXPECT_FALSE(event.GetData().contains("event.value"));
  EXPECT_EQ(At(event.GetPrivacyData(), "event.value"), "kept"_u8);
  // An id without the part from the @ onwards is rejected with the format error, and the full form
  // is then stored as the user guid.
  EXPECT_TRUE(Raises([&] { event.AddMorvexID("Foo"); }));
  event.AddMorvexID("NOPERSONGUID@MorvexID");
  EXPECT_EQ(At(event.GetData(), "event.user_guid"), "NOPERSONGUID@MorvexID"_u8);
}

UTEST("zorvappsupport.analytics.SDMEvent", MagicValuesHelpersAndPriority) {
  EXPECT_EQ(SDMEvent::GetSDMDataMultipleMagicValue(), "multiple-values"_u8);
  EXPECT_EQ(SDMEvent::GetSDMDataNotApplicableMagicValue(), "not-applicable"_u8);
  SDMEvent event("TEST", "Sdm", "helper", "content-type");
  // Stores a fixed text in place of a value, so the key is present and can be told from one that
  // was never set.
  event.AddSDMDataNone("zorv", "foo");
  sdm::AddContentType(event, "mimetype:text/jpeg"_u8);
  sdm::AddUIPathToAccess(event, "path/to/access"_u8);
  EXPECT_EQ(At(event.GetData(), "zorv.foo"), "no-value"_u8);
  EXPECT_EQ(At(event.GetData(), "content.type"), "mimetype:text/jpeg"_u8);
  EXPECT_EQ(At(event.GetData(), "ui.path_to_access"), "path/to/access"_u8);
  EXPECT_EQ(event.GetEventPriority(), kNormal);
  event.SetEventPriority(kConcentrate);
  // The priority is part of what a copy carries over, along with the data.
  EXPECT_EQ(SDMEvent(event).GetEventPriority(), kConcentrate);
}

// Only the version and the build vary between cases. The remaining answers are constants, there
// because the interface asks for them.
struct SelfTestGlobals : mock::IZORVCoreGlobals {
  zorvcore::UTF16String version;
  zorvcore::UTF16String build;
  zorvcore::UTF16String GetVEKCodeMaybeBeta() const override { return u"ZST"; }
  zorvcore::UTF16String GetClientVersion() const override { return version; }
  zorvcore::UTF16String GetClientBuildNumber() const override { return build; }
  zorvcore::UTF16String GetClientPlatform() const override { return u"Macintosh"; }
  zorvcore::UTF16String GetApplicationLanguage() const override { return u"en_US"; }
  bool IsBetaPrime() const override { return false; }
  zorvcore::utility::EmulationStatus GetEmulationStatus() const override {
    return zorvcore::utility::EmulationStatus::kNative;
  }
  CPUArchitecture GetCPUArchitecture() const override { return kX86_64; }
};

UTEST("zorvappsupport.analytics.SDMEvent", NormalisesTheVersion) {
  // The result is three version numbers followed by the build. A missing third number becomes 0,
  // so 0.1 turns into 0.1.0, and a fourth part such as 245-increment is replaced by the build, not
  // kept beside it.
  const std::tuple<const char16_t*, const char16_t*, const char*> cases[] = {
      {u"0.1", u"243-increment", "0.1.0.243-increment"},
      {u"0.1.3", u"243.Local", "0.1.3.243.Local"},
      {u"0.1.3.245-increment", u"243-increment", "0.1.3.243-increment"},
  };
  zorvcore::debug::ScAssertCapture asserts;
  for (const auto& [version, build, expected] : cases) {
    SelfTestGlobals globals;
    globals.version = version;
    globals.build = build;
    EXPECT_EQ(GetVersionString(&globals), zorvcore::Std8ToUTF8String(expected));
  }
  // The three versions together raise exactly one assertion, and each still yields a usable
  // string.
  EXPECT_EQ(asserts.Count(), 1u);
  SelfTestGlobals noDot;
  // A version without a period cannot be normalised and raises the format error instead of being
  // padded.
  noDot.version = u"0";
  EXPECT_TRUE(Raises([&] { GetVersionString(&noDot); }));
}

}  // namespace
}  // namespace zorvappsupport::analytics
