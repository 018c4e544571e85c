// Typed reading and writing: JSONConvert rules, ExtractPropertyFromObject and its missing-key report,
// Serializer<T> with the wrapping convention and its not-well-formed failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/JsonSerializer.h>

namespace jsontest {

struct Quota {
  std::int32_t total = 0;
  std::int32_t available = 0;
  zorvcore::UTF8String note;
  // Compares all members, which lets the tests check whole records at once.
  friend bool operator==(const Quota&, const Quota&) = default;
};

enum class Level : std::uint32_t { kLow = 1, kHigh = 2 };

}  // namespace jsontest

// Must be declared before anything uses JSONConvert<Quota>, because a specialization may not
// follow an implicit instantiation of the same type.
template <>
struct zorvcore::serialization::JSONConvert<jsontest::Quota> {
  static std::any ToJSON(const jsontest::Quota& quota) {
    // Starts as an empty value, which the first AddToObject turns into an object.
    std::any object;
    AddToObject(object, "total", quota.total);
    AddToObject(object, "available", quota.available);
    AddToObject(object, "note", quota.note);
    return object;
  }
  static jsontest::Quota FromJSON(const std::any& json) {
    // A key that is missing or null leaves the member at its default from the struct, so a partial
    // object still gives a usable record.
    jsontest::Quota quota;
    ExtractPropertyFromObject(json, "total", quota.total);
    ExtractPropertyFromObject(json, "available", quota.available);
    ExtractPropertyFromObject(json, "note", quota.note);
    return quota;
  }
};

namespace {

using namespace zorvcore;
using namespace zorvcore::serialization;
using jsontest::Quota;

std::any Parsed(const char* text) {
  const auto value = JSONParse(std::string_view(text));
  // Records a failure and goes on, because the fatal ASSERT macros need a function returning void.
  // The caller then receives an empty value.
  EXPECT_TRUE(value) << text;
  return value ? *value : std::any();
}

template <typename T>
T Read(const char* text) {
  return JSONConvert<T>::FromJSON(Parsed(text));
}

// Values out of range wrap instead of failing. 4294967301 is 2 to the power 32 plus 5 and gives 5;
// 258 is 256 plus 2 and gives 2 as uint8.
TEST(JsonConvert, IntegersKeepTheLowBitsOfEitherIntegerKind) {
  EXPECT_EQ(Read<std::int32_t>("4294967301"), 5);
  EXPECT_EQ(Read<std::uint8_t>("258"), 2);
  EXPECT_EQ(Read<std::int32_t>("-1"), -1);
  EXPECT_EQ(Read<std::uint32_t>("-1"), 0xFFFFFFFFu);
  // All 64 bits are set, which reads as -1 when signed.
  EXPECT_EQ(Read<std::int64_t>("18446744073709551615"), -1);
  EXPECT_EQ(Read<jsontest::Level>("2"), jsontest::Level::kHigh);
}

TEST(JsonConvert, WrongKindsThrowBadCastExceptForTexts) {
  EXPECT_THROW(Read<std::int32_t>("2.5"), std::bad_any_cast);
  EXPECT_THROW(Read<std::int32_t>("\"1\""), std::bad_any_cast);
  EXPECT_THROW(Read<float>("\"1\""), std::bad_any_cast);
  EXPECT_THROW(Read<bool>("1"), std::bad_any_cast);
  // The texts accepted for a bool are case-sensitive: "true" works, "True" throws.
  EXPECT_THROW(Read<bool>("\"True\""), std::bad_any_cast);
  EXPECT_THROW(Read<std::vector<int>>("{}"), std::bad_any_cast);
  // One element of the wrong kind fails the whole vector.
  EXPECT_THROW(Read<std::vector<int>>("[1,\"x\"]"), std::bad_any_cast);
  EXPECT_THROW(Read<Quota>("5"), std::bad_any_cast);
  // Text types give an empty text for any other kind, so a caller cannot tell a wrong kind from an
  // empty string.
  EXPECT_EQ(Read<UTF8String>("7"), UTF8String());
  EXPECT_EQ(Read<StdString>("[]"), StdString());
  EXPECT_EQ(Read<ImmutableString>("true"), ImmutableString());
}

TEST(JsonConvert, NumbersBoolsAndTextsReadFromTheirAcceptedForms) {
  // Both integer kinds convert to floating point: 3 is stored unsigned and -3 signed.
  EXPECT_EQ(Read<double>("3"), 3.0);
  EXPECT_EQ(Read<double>("-3"), -3.0);
  EXPECT_EQ(Read<float>("0.2"), 0.2f);
  EXPECT_TRUE(Read<bool>("true"));
  EXPECT_TRUE(Read<bool>("\"true\""));
  EXPECT_FALSE(Read<bool>("\"false\""));
  // The doubled backslash hands the escape to the JSON parser, so decoding and the conversion to
  // UTF-16 are both covered.
  EXPECT_EQ(Read<UTF16String>("\"\\u00e9\""), u"\u00e9");
  EXPECT_EQ(Read<ImmutableString>("\"id\""), ImmutableString::Create("id"));
  EXPECT_EQ((Read<std::vector<float>>("[0, 0.5, 1]")), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

TEST(JsonConvert, MapsReadFromObjectsOrArraysOfPairsAndKeepTheFirstKey) {
  using Map = std::map<UTF8String, std::int32_t>;
  const Map expected{{"a"_u8, 1}, {"b"_u8, 2}};
  EXPECT_EQ(Read<Map>(R"({"a":1,"b":2})"), expected);
  // Elements after the second are ignored, and the later pair for "a" with 9 does not replace the
  // 1 already read.
  EXPECT_EQ(Read<Map>(R"([["a",1],["b",2,"extra"],["a",9]])"), expected);
  // A pair with one element has no value to read, so it throws.
  EXPECT_THROW(Read<Map>(R"([["a"]])"), std::bad_any_cast);
  // Captures the assertion that an entry of the wrong kind raises before the exception. Its
  // condition is compared as text below, so rewording that condition breaks this test.
  debug::ScAssertCapture asserts;
  EXPECT_THROW(Read<Map>(R"([{"a":1}])"), std::bad_any_cast);
  EXPECT_TRUE(asserts.Contains("any.type() == typeid(grammar::array)"));
}

TEST(JsonConvert, WritesContainersAndRecords) {
  const std::map<StdString, std::vector<Quota>> value{{"q", {Quota{3, 2, "n"_u8}}}};
  // decay_t removes the const of the variable, because JSONConvert is chosen by the plain type.
  const UTF8String text = GetJSONUTF8String(JSONConvert<std::decay_t<decltype(value)>>::ToJSON(value));
  // Members come out sorted by name, not in the order ToJSON adds them.
  EXPECT_EQ(text, R"({"q":[{"available":2,"note":"n","total":3}]})"_u8);
  EXPECT_EQ(JSONConvert<std::decay_t<decltype(value)>>::FromJSON(*JSONParse(text)), value);
}

TEST(ExtractPropertyFromObject, ReportsMissingOrNullKeysAndKeepsTheDefault) {
  debug::ScAssertCapture asserts;
  const std::any object = Parsed(R"({"available":7,"note":null})");
  Quota quota{1, 1, "keep"_u8};
  // FromJSON starts from a new Quota and the assignment replaces all members, so neither the 1 nor
  // "keep" survives. The missing total becomes 0.
  quota = JSONConvert<Quota>::FromJSON(object);
  EXPECT_EQ(quota, (Quota{0, 7, {}}));
  // One report for the absent total and one for the null note; "available" is found and adds none.
  // They arrive in the order of the extraction calls.
  ASSERT_EQ(asserts.Count(), 2u);
  const auto reports = asserts.Reports();
  EXPECT_EQ(reports[0].message, "Unable to find key: total"_u8);
  EXPECT_EQ(reports[0].condition, "v.get()");
  EXPECT_EQ(reports[0].function, "zorvcore::serialization::ExtractPropertyFromObject");
  EXPECT_EQ(reports[1].message, "Unable to find key: note"_u8);

  std::int32_t untouched = 42;
  // For a missing key the result is false and the output keeps its value, so callers can preset a
  // default such as 42.
  EXPECT_FALSE(ExtractPropertyFromObject(object, "nothing", untouched));
  EXPECT_EQ(untouched, 42);
  EXPECT_TRUE(ExtractPropertyFromObject(object, "available", untouched));
  EXPECT_EQ(untouched, 7);
  // An input that is not an object is an error, unlike a missing key, and throws.
  EXPECT_THROW(ExtractPropertyFromObject(std::any(MakeJSONArray()), "a", untouched), std::bad_any_cast);
}

// If the root has a SerializerWrappedObject member, its value is read in place of the root. The
// value may be any kind the type accepts, as the array shows.
TEST(Serializer, ReadsTheWrappedObjectInPlaceOfTheRoot) {
  const Quota plain = Serializer<Quota>::FromUTF8String(R"({"total":3,"available":2,"note":"x"})"_u8);
  const Quota wrapped =
      Serializer<Quota>::FromUTF8String(R"({"SerializerWrappedObject":{"total":3,"available":2,"note":"x"}})"_u8);
  EXPECT_EQ(plain, (Quota{3, 2, "x"_u8}));
  EXPECT_EQ(wrapped, plain);
  EXPECT_EQ(Serializer<std::vector<int>>::FromUTF8String(R"({"SerializerWrappedObject":[1,2]})"_u8),
            (std::vector<int>{1, 2}));
}

// A null wrapper counts as absent, so the members beside it are read, and no missing-key report
// may arise from the check.
TEST(Serializer, IgnoresANullWrapper) {
  debug::ScAssertCapture asserts;
  const Quota quota = Serializer<Quota>::FromUTF8String(
      R"({"SerializerWrappedObject":null,"total":1,"available":1,"note":""})"_u8);
  EXPECT_EQ(quota, (Quota{1, 1, {}}));
  EXPECT_EQ(asserts.Count(), 0u);
}

// Empty text is an error here too, although JSONParseOrThrow accepts it as no value, because a
// Serializer has to return an object.
TEST(Serializer, TextThatIsNotJSONAssertsWithTheTypeNameAndThrows) {
  for (const char* text : {"", "{", "not json"}) {
    SCOPED_TRACE(text);
    // Made anew for each text, so the count of one below covers this text alone.
    debug::ScAssertCapture asserts;
    try {
      Serializer<Quota>::FromUTF8String(AsUTF8View(text));
      FAIL() << "expected JSONNotWellFormed";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "JSON not well-formed");
    }
    ASSERT_EQ(asserts.Count(), 1u);
    const auto report = *asserts.Last();
    EXPECT_EQ(report.condition, "v");
    // The message names the type being read, which identifies the failed call in a report.
    EXPECT_EQ(report.message, "jsontest::Quota"_u8);
    EXPECT_EQ(report.function, "zorvcore::serialization::Serializer<jsontest::Quota>::FromUTF8String");
  }
}

TEST(Serializer, RoundTripsThroughTextWithATerminatingNUL) {
  const Quota quota{-4, 9, "caf\xC3\xA9"_u8};
  UTF8String text = Serializer<Quota>::ToUTF8String(quota);
  EXPECT_EQ(text, "{\"available\":9,\"note\":\"caf\xC3\xA9\",\"total\":-4}"_u8);
  // Counts a terminating zero in the size, as callers passing a buffer with its terminator would;
  // parsing drops it.
  text.push_back(0);
  EXPECT_EQ(Serializer<Quota>::FromUTF8String(text.data(), text.size()), quota);
}

}  // namespace
