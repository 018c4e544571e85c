// The analytics event record: its checks, keys, typed values, privacy routing and identity keys.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/TestClock.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "AnalyticsTestText.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::UTF8String;

// Returns a copy in an optional, so an absent key (nullopt) stays distinct from a key stored with
// empty text. The copy also lets the result outlive the map it came from, which matters where a
// temporary event is searched.
std::optional<UTF8String> Find(const SDMEvent::DataMap& data, const std::string& key) {
  const auto found = data.find(key);
  if (found == data.end()) return std::nullopt;
  return found->second;
}

using zorvtest::FailedCheck;
using zorvtest::Text;

// These four texts pass all the constructor's checks, so a later failure in a test comes from the
// call under test. The duplicate test relies on the type being "unittest"; changing it here breaks
// the "constructor key" row there.
SDMEvent MakeEvent() { return SDMEvent("TEST", "Sdm", "unittest", "event-record"); }

// One set of constructor arguments with the check text that should be raised. The table of
// accepted names leaves message null and does not read it.
struct ConstructorCase {
  const char* workflow;
  const char* subcategory;
  const char* type;
  const char* subtype;
  const char* message;
};

// The tests compare the raised check by its source text, so this must match the constructor's
// expression character for character. Rewording or respacing the condition there means changing it
// here too.
const char* const kTypeLowerCaseCheck =
    "zorvcore::string::LowerCase(zorvcore::string::Std8ToUTF16String(inTypeP)) == "
    "zorvcore::string::Std8ToUTF16String(inTypeP)";
const char* const kSubtypeLowerCaseCheck =
    "zorvcore::string::LowerCase(zorvcore::string::Std8ToUTF16String(inSubtypeP)) == "
    "zorvcore::string::Std8ToUTF16String(inSubtypeP)";

// Most rows break several rules at once, and the expected text shows which one wins. The order is
// nulls for all four arguments, then lengths, then lower case. For example, type "CLICK" with
// subtype "b" breaks the case rule and the length rule, and the subtype's length is reported
// although the type comes first. Lengths are strlen counts of bytes and must exceed 1, so two
// bytes are the shortest legal name.
TEST(SDMEventConstructor, RaisesTheFirstFailedCheckInOrder) {
  const ConstructorCase cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "inWorkflowP != NULL"},
      {"APP", nullptr, nullptr, nullptr, "inSubcategoryP != NULL"},
      {"", nullptr, "click", "button", "inSubcategoryP != NULL"},  // null checks come before length checks
      {"APP", "Lifecycle", nullptr, "button", "inTypeP != NULL"},
      {"APP", "Lifecycle", "click", nullptr, "inSubtypeP != NULL"},
      {"", "", "", "", "strlen(inWorkflowP) > 1"},
      {"A", "Lifecycle", "click", "button", "strlen(inWorkflowP) > 1"},
      {"APP", "L", "click", "button", "strlen(inSubcategoryP) > 1"},
      {"APP", "Lifecycle", "c", "B", "strlen(inTypeP) > 1"},
      {"APP", "Lifecycle", "CLICK", "b", "strlen(inSubtypeP) > 1"},
      {"APP", "Lifecycle", "CLICK", "SubType---", kTypeLowerCaseCheck},
      {"APP", "Lifecycle", "cLick", "button", kTypeLowerCaseCheck},
      {"APP", "Lifecycle", "click", "SubType---", kSubtypeLowerCaseCheck},
      {"APP", "Lifecycle", "click", "\xc3\x89t\xc3\xa9", kSubtypeLowerCaseCheck},  // "Été"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailedCheck([&] { SDMEvent(c.workflow, c.subcategory, c.type, c.subtype); }), c.message)
        << (c.workflow ? c.workflow : "(null)") << " / " << (c.subcategory ? c.subcategory : "(null)") << " / "
        << (c.type ? c.type : "(null)") << " / " << (c.subtype ? c.subtype : "(null)");
  }
}

// The case rule covers only type and subtype. It compares a text with its lower-cased form, so
// texts without letters, such as "12", pass, as do spaces, digits, underscores and hyphens. "(no
// throw)" is what FailedCheck returns when nothing was raised.
TEST(SDMEventConstructor, AcceptsUpperCaseWorkflowAndSubcategoryAndLowerCaseNames) {
  const ConstructorCase accepted[] = {
      {"WORKFLOW", "Subcategory", "eventtype", "eventsubtype", nullptr},
      {"APP", "Lifecycle", "launch", "cold start_2-x", nullptr},
      {"DATA QUALITY", "TEST Subcategory", "\xc3\xa9t\xc3\xa9", "12", nullptr},
  };
  for (const auto& c : accepted) {
    EXPECT_EQ(FailedCheck([&] { SDMEvent(c.workflow, c.subcategory, c.type, c.subtype); }), "(no throw)")
        << c.type << " / " << c.subtype;
  }
}

TEST(SDMEventConstructor, WritesTheNameTimeAndIdKeys) {
  SDMEvent event("TEST_WORKFLOW", "TEST Subcategory", "testtype", "test-sub-type");
  const auto& data = event.GetData();
  // A new event holds four name keys, the start time and the guid. "event.value" and
  // "event.dts_end" appear only once their adders run, so a key added to the constructor has to
  // change this count.
  EXPECT_EQ(data.size(), 6u);
  EXPECT_EQ(Find(data, "event.workflow"), "TEST_WORKFLOW"_u8);
  EXPECT_EQ(Find(data, "event.subcategory"), "TEST Subcategory"_u8);
  EXPECT_EQ(Find(data, "event.type"), "testtype"_u8);
  EXPECT_EQ(Find(data, "event.subtype"), "test-sub-type"_u8);
  // ASSERT rather than EXPECT, because the optional is dereferenced below and reading an empty one
  // is undefined behaviour.
  ASSERT_TRUE(Find(data, "event.dts_start"));
  // Three digits of milliseconds are required, and the offset has a sign and four digits with no
  // colon, as in 2021-03-04T05:06:07.007+0000.
  const std::regex timestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{4})");
  EXPECT_TRUE(std::regex_match(Text(*Find(data, "event.dts_start")), timestamp));
  ASSERT_TRUE(Find(data, "event.guid"));
  // Two events built one after the other must get different ids. The temporary event lives until
  // the end of this full expression, so its map can still be searched here.
  EXPECT_NE(Find(data, "event.guid"), Find(SDMEvent("TEST", "Sdm", "other", "event").GetData(), "event.guid"));
  EXPECT_EQ(event.GetEventPriority(), kNormal);
  EXPECT_TRUE(event.GetPrivacyData().empty());

  event.AddValue("test value"_u8);
  EXPECT_EQ(Find(event.GetData(), "event.value"), "test value"_u8);
  event.AddEndTimestamp();
  ASSERT_TRUE(Find(event.GetData(), "event.dts_end"));
  EXPECT_TRUE(std::regex_match(Text(*Find(event.GetData(), "event.dts_end")), timestamp));
}

TEST(SDMEventTimestamp, LocalTimeWithPaddedMillisecondsAndOffset) {
  struct Case {
    // POSIX zone texts count hours west of Greenwich as positive, the reverse of the printed
    // offset: "EST5" prints -0500 and "IST-5:30" prints +0530.
    const char* timeZone;
    zorvcore::utility::SystemTicks ticks;  // 100-ns ticks since 1970
    const char* expected;
  };
  // Seconds times 10,000,000 gives 100-ns ticks, so one millisecond is 10,000 ticks. Adding 70,000
  // ticks gives 7 ms, printed as .007. Adding 9,999,999 gives 999.9999 ms, which must be cut to
  // .999 and not rounded into the next second. One tick before kAt likewise prints second 06 with
  // .999.
  constexpr zorvcore::utility::SystemTicks kAt = 1'614'834'367LL * 10'000'000;  // 2021-03-04T05:06:07Z
  const Case cases[] = {
      {"UTC0", kAt + 70'000, "2021-03-04T05:06:07.007+0000"},
      {"EST5", kAt + 70'000, "2021-03-04T00:06:07.007-0500"},
      {"IST-5:30", kAt + 9'999'999, "2021-03-04T10:36:07.999+0530"},
      {"EST5", kAt - 1, "2021-03-04T00:06:06.999-0500"},
  };
  const char* formerZone = std::getenv("TZ");
  // The text is copied before the loop because setenv may invalidate the pointer that getenv
  // returned. After that, formerZone serves only to tell whether TZ was set at all.
  const std::string former = formerZone ? formerZone : "";
  zorvcore::utility::ScTestClock clock;
  // TZ belongs to the whole process, and tzset makes the C library read it again, so both calls
  // must come before the timestamp is made. The test clock fixes the instant, leaving the zone as
  // the other input to the text.
  for (const auto& c : cases) {
    ::setenv("TZ", c.timeZone, 1);
    ::tzset();
    clock->SetSystemTime(c.ticks);
    // EXPECT lets the loop run on after a mismatch. An ASSERT would return from the test before
    // the zone is restored and leave later tests in the wrong one.
    EXPECT_EQ(Text(GetSDMTimestamp()), c.expected) << c.timeZone;
  }
  // A variable that was unset is removed again instead of being set to empty text, since the two
  // are different states.
  formerZone ? ::setenv("TZ", former.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

TEST(SDMEventKeys, SnakeCaseChecks) {
  struct Case {
    const char* text;
    bool snake;
    bool snakeWithPeriod;
  };
  // Lower-case ASCII letters, digits and underscores are accepted in any position, but at least
  // one letter is needed: "1a" passes while "1", "_" and "__1_" fail. The second check also admits
  // periods anywhere, even leading, trailing or doubled, yet still wants a letter, so "1.2" and
  // "." fail. Null and empty text give false instead of raising.
  const Case cases[] = {
      {nullptr, false, false}, {"", false, false},        {"_", false, false},      {"1", false, false},
      {"a", true, true},       {"1a", true, true},        {"_a_", true, true},      {"a.b", false, true},
      {".a", false, true},     {"a..b", false, true},     {".", false, false},      {"a-b", false, false},
      {"A", false, false},     {"a b", false, false},     {"__1_", false, false},   {"\xc3\xa9", false, false},
      {"a.", false, true},     {"00foo_bar", true, true}, {"fooBar", false, false}, {"1.2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SDMIsLowerSnakeCase(c.text), c.snake) << (c.text ? c.text : "(null)");
    EXPECT_EQ(SDMIsLowerSnakeCaseWithPeriod(c.text), c.snakeWithPeriod) << (c.text ? c.text : "(null)");
  }
}

// The scope is checked first, so the row with both "Zorv" and "Foo" names the scope. A scope may
// not hold a period but a key may, so the first period in a joined name such as
// "zorv.foo.i.have.periods" ends the scope.
TEST(SDMEventKeys, AddSDMDataChecksScopeThenKey) {
  struct Case {
    const char* scope;
    const char* key;
    const char* message;
  };
  const Case cases[] = {
      {"zorv", "foo", "(no throw)"},
      {"zorv", "foo_bar", "(no throw)"},
      {"zorv", "00foo_bar", "(no throw)"},
      {"zorv", "foo.i.have.periods", "(no throw)"},
      {"00zorv_leadingdigit", "foo.i.have.periods", "(no throw)"},
      {"zorv_snake", "foo.i.have.periods", "(no throw)"},
      {"Zorv", "foo", "SDMIsLowerSnakeCase(scope)"},
      {"zorv spaces", "foo", "SDMIsLowerSnakeCase(scope)"},
      {"zorv.dotted", "foo", "SDMIsLowerSnakeCase(scope)"},
      {nullptr, "foo", "SDMIsLowerSnakeCase(scope)"},
      {"Zorv", "Foo", "SDMIsLowerSnakeCase(scope)"},
      {"zorv", "001", "SDMIsLowerSnakeCaseWithPeriod(key)"},
      {"zorv", "Foo", "SDMIsLowerSnakeCaseWithPeriod(key)"},
      {"zorv", "foo i have spaces", "SDMIsLowerSnakeCaseWithPeriod(key)"},
      {"zorv", "fooIAmCamelCase", "SDMIsLowerSnakeCaseWithPeriod(key)"},
      {"zorv", nullptr, "SDMIsLowerSnakeCaseWithPeriod(key)"},
  };
  for (const auto& c : cases) {
    SDMEvent event = MakeEvent();
    // Plain auto makes a copy, and it has to: a reference could end up comparing the map with
    // itself after the call.
    const auto before = event.GetData();
    const std::string result = FailedCheck([&] { event.AddSDMData(c.scope, c.key, "v"_u8); });
    EXPECT_EQ(result, c.message) << (c.scope ? c.scope : "(null)") << " / " << (c.key ? c.key : "(null)");
    // The joined name is built only when nothing was raised, because making a std::string from the
    // null scope or null key of a failing row is undefined behaviour.
    if (result == "(no throw)") {
      EXPECT_EQ(Find(event.GetData(), std::string(c.scope) + "." + c.key), "v"_u8);
    } else {
      EXPECT_EQ(event.GetData(), before);  // a raise leaves the event unchanged
    }
  }
  SDMEvent event = MakeEvent();
  event.AddSDMData("zorv", "test_sdm", "test sdm data Hello"_u8);
  EXPECT_EQ(Find(event.GetData(), "zorv.test_sdm"), "test sdm data Hello"_u8);
}

// All values are stored as text. Booleans become words, and a whole double drops its fraction, so
// 3.0 gives "3". The double ratio keeps 17 significant digits and the float ratio 12. The float's
// text leaves 22/7 at the seventh decimal because that is the float's own value, not a printing
// error.
TEST(SDMEventValues, TypedValuesBecomeText) {
  SDMEvent event = MakeEvent();
  event.AddSDMData("num", "int_neg", std::int32_t{-10});
  event.AddSDMData("num", "int_pos", 1234);
  event.AddSDMData("num", "int_neg2", -4321);
  event.AddSDMData("num", "unsigned", 10u);
  event.AddSDMData("num", "int64", std::int64_t{-9'000'000'000});
  // This is the largest 64-bit unsigned value. Passing through a signed type on the way would turn
  // it into -1.
  event.AddSDMDataUInt64("num", "uint64", 18'446'744'073'709'551'615ull);
  event.AddSDMData("num", "yes", true);
  event.AddSDMData("num", "no", false);
  event.AddSDMData("num", "double", 101.1234);
  event.AddSDMData("num", "double_ratio", 22.0 / 7.0);
  event.AddSDMData("num", "float_ratio", 22.0f / 7.0f);
  event.AddSDMData("num", "double_whole", 3.0);
  const std::pair<const char*, const char*> expected[] = {
      {"num.int_neg", "-10"},
      {"num.int_pos", "1234"},
      {"num.int_neg2", "-4321"},
      {"num.unsigned", "10"},
      {"num.int64", "-9000000000"},
      {"num.uint64", "18446744073709551615"},
      {"num.yes", "true"},
      {"num.no", "false"},
      {"num.double", "101.1234"},
      {"num.double_ratio", "3.1428571428571428"},
      {"num.float_ratio", "3.14285707474"},
      {"num.double_whole", "3"},
  };
  for (const auto& [key, text] : expected) {
    EXPECT_EQ(Find(event.GetData(), key), zorvcore::Std8ToUTF8String(text)) << key;
  }

  // Lambdas without captures convert to function pointers, so one table can drive different
  // AddValue overloads. The literal row guards overload choice: a const char* converts to bool
  // more readily than to a string class, so without a suitable text overload it would be stored as
  // "true".
  const std::pair<void (*)(SDMEvent&), const char*> values[] = {
      {[](SDMEvent& e) { e.AddValue("I love puppies"); }, "I love puppies"},
      {[](SDMEvent& e) { e.AddValue(-10); }, "-10"},
      {[](SDMEvent& e) { e.AddValue(22.0f / 7.0f); }, "3.14285707474"},
      {[](SDMEvent& e) { e.AddValue(22.0 / 7.0); }, "3.1428571428571428"},
      {[](SDMEvent& e) { e.AddValue(true); }, "true"},
      {[](SDMEvent& e) { e.AddValue(std::uint64_t{18'446'744'073'709'551'615ull}); }, "18446744073709551615"},
  };
  for (const auto& [add, text] : values) {
    // Each row needs its own event, because the first "event.value" stays and later ones would be
    // dropped.
    SDMEvent valued = MakeEvent();
    add(valued);
    EXPECT_EQ(Find(valued.GetData(), "event.value"), zorvcore::Std8ToUTF8String(text));
  }
}

// A host passes its own integer types; each must compile and print as the number it is.
TEST(SDMEventValues, EveryIntegerTypeAHostPassesBecomesText) {
  // long and long long are distinct types even where they have the same width, so overloads for
  // fixed-width types alone can leave one of them ambiguous. The two char types must print as
  // numbers, -128 and 255, not as characters. The size_t row is 2 to the power 40, too large for
  // 32 bits.
  const std::pair<void (*)(SDMEvent&), const char*> adds[] = {
      {[](SDMEvent& e) { e.AddSDMData("num", "v", static_cast<long long>(-9'000'000'000'000'000'000LL)); },
       "-9000000000000000000"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", 18'446'744'073'709'551'615ULL); }, "18446744073709551615"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", -2'000'000'000'000L); }, "-2000000000000"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", 4'000'000'000'000UL); }, "4000000000000"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", static_cast<short>(-32768)); }, "-32768"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", static_cast<unsigned short>(65535)); }, "65535"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", static_cast<signed char>(-128)); }, "-128"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", static_cast<unsigned char>(255)); }, "255"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", std::size_t{1} << 40); }, "1099511627776"},
      {[](SDMEvent& e) { e.AddSDMData("num", "v", 1.5L); }, "1.5"},
      {[](SDMEvent& e) { e.AddValue(-9'000'000'000'000'000'000LL); }, "-9000000000000000000"},
      {[](SDMEvent& e) { e.AddValue(18'446'744'073'709'551'615ULL); }, "18446744073709551615"},
      {[](SDMEvent& e) { e.AddValue(-7L); }, "-7"},
      {[](SDMEvent& e) { e.AddValue(static_cast<unsigned short>(7)); }, "7"},
  };
  for (const auto& [add, text] : adds) {
    SDMEvent event = MakeEvent();
    add(event);
    // Rows call either AddSDMData or AddValue, so the key is picked by what was stored. If neither
    // key is there, the lookup yields nullopt and the comparison fails.
    const auto key = event.GetData().contains("num.v") ? "num.v" : "event.value";
    EXPECT_EQ(Find(event.GetData(), key), zorvcore::Std8ToUTF8String(text)) << text;
  }
}

TEST(SDMEventValues, NullTextValueRaisesLikeANullKeyAndChangesNothing) {
  SDMEvent event = MakeEvent();
  const auto before = event.GetData();
  // The null is held in a typed variable so that the call selects the text overload.
  const char* nothing = nullptr;
  EXPECT_EQ(FailedCheck([&] { event.AddValue(nothing); }), "value != NULL");
  EXPECT_EQ(FailedCheck([&] { event.AddValue(nothing, kUGCPIIObfuscated); }), "value != NULL");
  EXPECT_EQ(event.GetData(), before);
  EXPECT_TRUE(event.GetPrivacyData().empty());
  // The first value stays, so "after" can be stored only if the two refused calls left no entry
  // behind.
  event.AddValue("after");
  EXPECT_EQ(Find(event.GetData(), "event.value"), "after"_u8);
}

TEST(SDMEventValues, MagicValuesAndTheirAdders) {
  EXPECT_EQ(SDMEvent::GetSDMDataNoneMagicValue(), "no-value"_u8);
  EXPECT_EQ(SDMEvent::GetSDMDataCustomMagicValue(), "custom-value"_u8);
  EXPECT_EQ(SDMEvent::GetSDMDataMultipleMagicValue(), "multiple-values"_u8);
  EXPECT_EQ(SDMEvent::GetSDMDataNotApplicableMagicValue(), "not-applicable"_u8);
  EXPECT_EQ(SDMEvent::GetSDMDataUnknownMagicValue(), "unknown-value"_u8);
  // The None, Custom and Unknown adders store their fixed text under the joined scope and key,
  // while AddValueNone uses "event.value". A reader of the data sees them as ordinary text values.
  SDMEvent event = MakeEvent();
  event.AddSDMDataNone("zorv", "foo");
  event.AddSDMDataCustom("zorv", "bar");
  event.AddSDMDataUnknown("zorv", "baz");
  event.AddValueNone();
  EXPECT_EQ(Find(event.GetData(), "zorv.foo"), "no-value"_u8);
  EXPECT_EQ(Find(event.GetData(), "zorv.bar"), "custom-value"_u8);
  EXPECT_EQ(Find(event.GetData(), "zorv.baz"), "unknown-value"_u8);
  EXPECT_EQ(Find(event.GetData(), "event.value"), "no-value"_u8);
  // The magic adders apply the same scope check as AddSDMData, so a bad scope raises here too.
  EXPECT_EQ(FailedCheck([&] { event.AddSDMDataNone("Zorv", "foo"); }), "SDMIsLowerSnakeCase(scope)");
}

// Each helper supplies its own fixed key and the caller gives only the value. The slashes and
// colon in these values are accepted because the snake case rule applies to keys.
TEST(SDMEventValues, HelpersAddContentTypeAndUIPath) {
  SDMEvent path("TEST", "Sdm", "helper", "path-to-access");
  sdm::AddUIPathToAccess(path, "path/to/access"_u8);
  EXPECT_EQ(Find(path.GetData(), "ui.path_to_access"), "path/to/access"_u8);
  SDMEvent content("TEST", "Sdm", "helper", "content-type");
  sdm::AddContentType(content, "mimetype:text/jpeg"_u8);
  EXPECT_EQ(Find(content.GetData(), "content.type"), "mimetype:text/jpeg"_u8);
}

// In all rows the first value is kept; what differs is whether the second call is reported. A
// repeated AddValue is dropped silently, while AddValueNone after AddValue is reported, and the
// report names AddSDMData as its source. Keys written by the constructor are protected in the same
// way, so "event.type" stays "unittest".
TEST(SDMEventDuplicates, FirstValueStaysAndAddSDMDataReportsOnce) {
  struct Case {
    const char* name;
    void (*first)(SDMEvent&);
    void (*second)(SDMEvent&);
    const char* key;
    const char* kept;
    int assertions;
    const char* condition;
  };
  const Case cases[] = {
      {"same key twice", [](SDMEvent& e) { e.AddSDMData("zorv", "foo", "first"_u8); },
       [](SDMEvent& e) { e.AddSDMData("zorv", "foo", "second"_u8); }, "zorv.foo", "first", 1,
       "m_data.find(fullKeyName) == m_data.end()"},
      {"value twice", [](SDMEvent& e) { e.AddValue("first"_u8); }, [](SDMEvent& e) { e.AddValue("second"_u8); },
       "event.value", "first", 0, nullptr},
      {"value then none", [](SDMEvent& e) { e.AddValue("first"_u8); }, [](SDMEvent& e) { e.AddValueNone(); },
       "event.value", "first", 1, "m_data.find(fullKeyName) == m_data.end()"},
      {"constructor key", [](SDMEvent&) {}, [](SDMEvent& e) { e.AddSDMData("event", "type", "other"_u8); },
       "event.type", "unittest", 1, "m_data.find(fullKeyName) == m_data.end()"},
  };
  for (const auto& c : cases) {
    SDMEvent event = MakeEvent();
    c.first(event);
    // The capture starts after the first add, so the count covers the second call alone.
    zorvcore::debug::ScAssertCapture asserts;
    c.second(event);
    EXPECT_EQ(Find(event.GetData(), c.key), zorvcore::Std8ToUTF8String(c.kept)) << c.name;
    // ASSERT stops the test on a wrong count, so that Reports()[0] is not read from an empty list.
    ASSERT_EQ(asserts.Count(), static_cast<std::size_t>(c.assertions)) << c.name;
    if (c.assertions == 1) {
      EXPECT_EQ(asserts.Reports()[0].condition, c.condition) << c.name;
      EXPECT_EQ(Text(asserts.Reports()[0].message),
                std::string("Attempting to add data with already existing key: ") + c.key);
      EXPECT_EQ(asserts.Reports()[0].function, "zorvappsupport::analytics::SDMEvent::AddSDMData");
    }
  }
}

// The privacy argument selects one of two maps, for text, for typed values such as the number 3,
// and for AddValue alike.
TEST(SDMEventPrivacy, PrivateValuesStayOutOfTheData) {
  SDMEvent event = MakeEvent();
  event.AddSDMData("user", "query", "secret"_u8, kUGCPIIObfuscated);
  event.AddValue("private value"_u8, kUGCPIIObfuscated);
  event.AddSDMData("user", "count", 3, kUGCPIIObfuscated);
  event.AddSDMData("user", "plain", "open"_u8, static_cast<SDMDataPrivacy>(7));  // anything but 1 is plain
  EXPECT_FALSE(Find(event.GetData(), "user.query"));
  EXPECT_FALSE(Find(event.GetData(), "event.value"));
  EXPECT_FALSE(Find(event.GetData(), "user.count"));
  EXPECT_EQ(Find(event.GetData(), "user.plain"), "open"_u8);
  // Comparing the whole map also shows that none of the constructor's keys were placed among the
  // privacy data.
  EXPECT_EQ(
      event.GetPrivacyData(),
      (SDMEvent::DataMap{{"event.value", "private value"_u8}, {"user.count", "3"_u8}, {"user.query", "secret"_u8}}));

  // A key standing in one map and added again with the other privacy value is reported and then in both.
  zorvcore::debug::ScAssertCapture asserts;
  event.AddSDMData("user", "query", "clear"_u8);
  event.AddSDMData("user", "plain", "hidden"_u8, kUGCPIIObfuscated);
  // Each report's condition names the map that already held the key: "user.query" stood in the
  // private map and "user.plain" in the plain one. Unlike a repeat within one map, the new value
  // is stored, so "user.query" reads "clear" in one map and "secret" in the other.
  ASSERT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(asserts.Reports()[0].condition, "m_privatedata.find(fullKeyName) == m_privatedata.end()");
  EXPECT_EQ(asserts.Reports()[1].condition, "m_data.find(fullKeyName) == m_data.end()");
  EXPECT_EQ(Find(event.GetData(), "user.query"), "clear"_u8);
  EXPECT_EQ(Find(event.GetPrivacyData(), "user.query"), "secret"_u8);
  EXPECT_EQ(Find(event.GetPrivacyData(), "user.plain"), "hidden"_u8);
}

TEST(SDMEventIdentity, IdentityAddersKeepTheFirstValue) {
  SDMEvent event = MakeEvent();
  // A value without "@" raises and stores nothing. That leaves the key free, so the valid id added
  // below counts as the first value.
  EXPECT_EQ(FailedCheck([&] { event.AddMorvexID("Foo"); }),
            "inValue.find(zorvcore::StdString(\"@\")) != zorvcore::StdString::npos");
  EXPECT_FALSE(Find(event.GetData(), "event.user_guid"));
  zorvcore::debug::ScAssertCapture asserts;
  event.AddMorvexID("NOPERSONGUID@MorvexID");
  event.AddMorvexID("second@MorvexID");
  event.AddSessionID("session-1");
  event.AddSessionID("session-2");
  event.AddServiceLevel("premium");
  // Repeated ids are ignored without a report, unlike a repeated key in AddSDMData, so a host may
  // set them more than once.
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(Find(event.GetData(), "event.user_guid"), "NOPERSONGUID@MorvexID"_u8);
  EXPECT_EQ(Find(event.GetData(), "event.session_guid"), "session-1"_u8);
  EXPECT_EQ(Find(event.GetData(), "user.service_level"), "premium"_u8);
}

// These adders report the empty argument but carry on and store it, in contrast to the name
// checks, which raise and leave the event unchanged.
TEST(SDMEventIdentity, EmptySessionOrServiceLevelIsReportedAndStored) {
  struct Case {
    void (*add)(SDMEvent&);
    const char* key;
    const char* function;
    const char* condition;
  };
  const Case cases[] = {
      {[](SDMEvent& e) { e.AddSessionID(""); }, "event.session_guid",
       "zorvappsupport::analytics::SDMEvent::AddSessionID", "!inSessionID.empty()"},
      {[](SDMEvent& e) { e.AddServiceLevel(""); }, "user.service_level",
       "zorvappsupport::analytics::SDMEvent::AddServiceLevel", "!inServiceLevel.empty()"},
  };
  for (const auto& c : cases) {
    SDMEvent event = MakeEvent();
    zorvcore::debug::ScAssertCapture asserts;
    c.add(event);
    ASSERT_EQ(asserts.Count(), 1u) << c.key;
    EXPECT_EQ(asserts.Reports()[0].function, c.function);
    EXPECT_EQ(asserts.Reports()[0].condition, c.condition);
    EXPECT_EQ(Text(asserts.Reports()[0].message), "");
    // An absent key would give nullopt, which equals no UTF8String, so this comparison also proves
    // that the key was written.
    EXPECT_EQ(Find(event.GetData(), c.key), UTF8String());
  }
}

TEST(SDMEventRemoveData, RemovesPresentKeysAndReportsAbsentOnes) {
  SDMEvent event = MakeEvent();
  event.AddSDMData("zorv", "present", "x"_u8);
  event.AddSDMData("zorv", "other", "y"_u8);
  event.AddSDMData("zorv", "hidden", "z"_u8, kUGCPIIObfuscated);
  zorvcore::debug::ScAssertCapture asserts;
  // The absent key comes first to show that removal goes on after a report: "zorv.present" is
  // still erased. Only the plain map is searched, so the private entry survives and counts as
  // absent.
  event.RemoveData({"zorv.absent", "zorv.present", "zorv.hidden"});
  ASSERT_EQ(asserts.Count(), 2u);  // "zorv.absent", and "zorv.hidden", which is only privacy data
  EXPECT_EQ(asserts.Reports()[0].function, "zorvappsupport::analytics::SDMEvent::RemoveData");
  EXPECT_EQ(asserts.Reports()[0].condition, "numElementsErased > 0");
  EXPECT_FALSE(Find(event.GetData(), "zorv.present"));
  EXPECT_EQ(Find(event.GetData(), "zorv.other"), "y"_u8);
  EXPECT_EQ(Find(event.GetPrivacyData(), "zorv.hidden"), "z"_u8);
}

TEST(SDMEventPriority, PriorityIsStoredAndCopied) {
  SDMEvent event = MakeEvent();
  EXPECT_EQ(event.GetEventPriority(), kNormal);
  event.SetEventPriority(kConcentrate);
  EXPECT_EQ(event.GetEventPriority(), 2u);
  event.AddSDMData("zorv", "foo", "bar"_u8, kUGCPIIObfuscated);
  // The copy takes the priority and both maps as they stand, without making a new id or start
  // time.
  const SDMEvent copy = event;
  EXPECT_EQ(copy.GetEventPriority(), kConcentrate);
  EXPECT_EQ(copy.GetData(), event.GetData());  // same "event.guid" and "event.dts_start"
  EXPECT_EQ(copy.GetPrivacyData(), event.GetPrivacyData());
  // The setter keeps a number outside the named priorities as given, with no clamping. The copy
  // made earlier holds its own priority and must not follow this change.
  event.SetEventPriority(static_cast<SDMEventPriority>(77));
  EXPECT_EQ(event.GetEventPriority(), 77u);
  EXPECT_EQ(copy.GetEventPriority(), kConcentrate);
}

}  // namespace
}  // namespace zorvappsupport::analytics
