// Parsing JSON text into std::any trees: kinds of values, numbers at the 64-bit boundaries, failure forms
// and hostile input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <zorvcore/Json.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::serialization;

TEST(JsonParse, ReadsEveryKindOfValue) {
  const auto root = JSONParse(R"({"a":[1,-2,2.5,"x",true,false,null],"b":{}})");
  ASSERT_TRUE(root);
  const auto& object = std::any_cast<const grammar::object&>(*root);
  ASSERT_EQ(object.size(), 2u);
  const auto& array = std::any_cast<const grammar::array&>(*object.at("a"_u8));
  ASSERT_EQ(array.size(), 7u);
  // any_cast needs the exact type. Integers without a minus sign are stored unsigned, so asking
  // for int64 here would throw even though 1 fits.
  EXPECT_EQ(std::any_cast<std::uint64_t>(*array[0]), 1u);
  EXPECT_EQ(std::any_cast<std::int64_t>(*array[1]), -2);
  EXPECT_EQ(std::any_cast<double>(*array[2]), 2.5);
  EXPECT_EQ(std::any_cast<UTF8String>(*array[3]), "x"_u8);
  EXPECT_TRUE(std::any_cast<bool>(*array[4]));
  EXPECT_FALSE(std::any_cast<bool>(*array[5]));
  EXPECT_TRUE(IsJSONNull(*array[6]));
  EXPECT_TRUE(IsJSONObject(*object.at("b"_u8)));
}

// Only the member matching the expected type is compared; the other is left at 0 and means
// nothing.
struct NumberCase {
  const char* text;
  const std::type_info& type;
  std::int64_t asSigned;
  std::uint64_t asUnsigned;
};

// The minus sign, not the size, picks the type. 9223372036854775807 would fit int64 but is read as
// unsigned, and "-0" is signed.
TEST(JsonParse, KeepsSignedAndUnsignedIntegersApartAtTheirBoundaries) {
  const NumberCase cases[] = {
      {"0", typeid(std::uint64_t), 0, 0},
      {"-0", typeid(std::int64_t), 0, 0},
      {"-1", typeid(std::int64_t), -1, 0},
      {"9223372036854775807", typeid(std::uint64_t), 0, 9223372036854775807ull},
      {"9223372036854775808", typeid(std::uint64_t), 0, 9223372036854775808ull},
      {"18446744073709551615", typeid(std::uint64_t), 0, 18446744073709551615ull},
      {"-9223372036854775808", typeid(std::int64_t), std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = JSONParse(std::string_view(c.text));
    ASSERT_TRUE(value);
    // Must be fatal, since the casts below would throw on another type.
    ASSERT_EQ(value->type(), c.type);
    if (c.type == typeid(std::int64_t)) {
      EXPECT_EQ(std::any_cast<std::int64_t>(*value), c.asSigned);
    } else {
      EXPECT_EQ(std::any_cast<std::uint64_t>(*value), c.asUnsigned);
    }
  }
}

// One past either end of the integer range switches to double instead of failing or wrapping
// round.
TEST(JsonParse, ReadsIntegersBeyondSixtyFourBitsAsDoubles) {
  const auto big = JSONParse(std::string_view("18446744073709551616"));
  ASSERT_TRUE(big);
  // The number is 2 to the power 64, which a double holds exactly, so comparing for equality
  // works.
  EXPECT_EQ(std::any_cast<double>(*big), 18446744073709551616.0);
  const auto small = JSONParse(std::string_view("-9223372036854775809"));
  ASSERT_TRUE(small);
  // Only the type is checked, because a double cannot hold this value exactly.
  EXPECT_EQ(small->type(), typeid(double));
}

// Parsing keeps the later of two equal names; reading a map from an array of pairs keeps the
// first.
TEST(JsonParse, DuplicateMemberKeepsTheLastValue) {
  const auto root = JSONParse(R"({"k":1,"k":2})");
  ASSERT_TRUE(root);
  EXPECT_EQ(std::any_cast<std::uint64_t>(*GetVariantInObject(root, "k")), 2u);
}

TEST(JsonParse, IgnoresTerminatingNULsCountedInTheLength) {
  const UTF8Char text[] = {'[', '1', ']', 0, 0};
  // The size is 5 with both zeros counted. They are dropped from the end only, so the zero between
  // characters below makes the text invalid.
  EXPECT_TRUE(JSONParse(text, sizeof text));
  const UTF8Char inner[] = {'[', '1', 0, ']'};
  EXPECT_FALSE(JSONParse(inner, sizeof inner));
}

TEST(JsonParse, DecodesEscapesIntoUTF8) {
  const auto value = JSONParse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value);
  // The pair d83d, de00 combines to U+1F600, written as the four bytes F0 9F 98 80, not as two
  // separate three-byte sequences.
  EXPECT_EQ(std::any_cast<UTF8String>(*value), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"_u8);
}

// Depth 2 gives "[[]]".
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Holds a std::string, so a text can contain a zero byte and still keep its full length.
struct HostileCase {
  const char* name;
  std::string text;
};

// Every case must give no value, without an exception. 1e400 is beyond the largest double and is
// refused rather than read as infinity, and the very deep texts must fail without exhausting the
// stack.
TEST(JsonParse, FailsCleanlyOnHostileInput) {
  const HostileCase cases[] = {
      {"empty", ""},
      {"white space only", " \n\t "},
      {"truncated object", R"({"a":)"},
      {"trailing garbage", "{} x"},
      {"two documents", "1 2"},
      {"single quotes", "{'a':1}"},
      {"trailing comma", "[1,]"},
      {"comment", "[1 /* c */]"},
      {"bare word", "nul"},
      {"leading zero", "01"},
      {"NaN", "NaN"},
      {"number overflow", "1e400"},
      {"negative overflow", "-1e400"},
      {"invalid UTF-8 in string", "\"\xC3\x28\""},
      {"overlong UTF-8", "\"\xC0\xAF\""},
      {"lone surrogate escape", R"("\ud800")"},
      {"control character in string", "\"a\x01\""},
      {"bad escape", R"("\x")"},
      {"unclosed string", "\"abc"},
      {"NUL inside", std::string("[1,\0 2]", 7)},
      {"too deep by one", Nested(kMaxJSONNestingDepth + 1)},
      {"100000 deep arrays", Nested(100000)},
      {"100000 deep objects", [] {
         // Builds 100000 nested objects with a 1 in the innermost and all braces closed, so depth
         // is the sole reason to refuse it.
         std::string text;
         for (int i = 0; i < 100000; ++i) text += "{\"a\":";
         return text + "1" + std::string(100000, '}');
       }()},
      {"100000 unclosed", std::string(100000, '[')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(JSONParse(std::string_view(c.text)));
  }
}

// Pairs with the case one level deeper above, which fixes the limit exactly. Writing the tree out
// again must also cope with that depth.
TEST(JsonParse, AcceptsNestingUpToTheCap) {
  const auto value = JSONParse(std::string_view(Nested(kMaxJSONNestingDepth)));
  ASSERT_TRUE(value);
  EXPECT_EQ(GetJSONUTF8String(value), AsUTF8View(Nested(kMaxJSONNestingDepth)));
}

TEST(JsonParse, ThrowingFormRaisesNotWellFormedWithTheOffset) {
  try {
    JSONParseOrThrow(std::string_view("[1,2,}"));
    FAIL() << "expected JSONParseError";
  } catch (const JSONParseError& error) {
    EXPECT_STREQ(error.what(), "JSON not well-formed");
    // The stray brace is at index 5, so the offset counts the bytes read up to and including it.
    EXPECT_EQ(error.ByteOffset(), 6u);
  }
  EXPECT_THROW(JSONParseOrThrow(std::string_view(Nested(100000))), JSONParseError);
}

// Empty or blank text is not an error in this form: it returns no value, while malformed text
// throws. JSONParse gives no value for both.
TEST(JsonParse, ThrowingFormGivesNoValueForTextWithoutADocument) {
  EXPECT_FALSE(JSONParseOrThrow(std::string_view("")));
  EXPECT_FALSE(JSONParseOrThrow(std::string_view(" \r\n\t")));
  // The trailing zero is dropped first, which leaves just white space.
  const UTF8Char terminator[] = {' ', 0};
  EXPECT_FALSE(JSONParseOrThrow(terminator, sizeof terminator));
  const auto value = JSONParseOrThrow(std::string_view(" {\"a\":1} "));
  ASSERT_TRUE(value);
  EXPECT_TRUE(IsJSONObject(*value));
}

}  // namespace
