// Writing std::any trees as JSON text: compact and sorted, exact numbers, escaping, pretty form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::serialization;

// Checks the text that GetJSONUTF8String makes from std::any trees, mainly by comparing it with
// expected literals. Trees come from JSONParse or from AddToObject and AppendToArray, which turn
// an empty std::any into an object or array on first use. Write fixes the compact form, so a test
// that needs the indented form calls GetJSONUTF8String itself with true. Tests that provoke a
// report install a ScAssertCapture before writing, then check both the text and the number of
// reports.
UTF8String Write(const std::any& value) { return GetJSONUTF8String(value, false); }

TEST(JsonWrite, CanonicalTextRoundTripsUnchanged) {
  // The texts are already in the writer's own form, with sorted keys and no spaces, so parsing and
  // writing must give back the very same bytes. {"b":1,"a":2} would come back reordered.
  const char* texts[] = {
      R"({"":"","a":[1,-2,2.5,"x",true,false,null],"b":{"c":{}},"d":[]})",
      R"([18446744073709551615,-9223372036854775808,1.0,-0.0,1e+300,5e-324])",
      R"("\"\\\n\u0001é😀")",
      "null",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto value = JSONParse(std::string_view(text));
    ASSERT_TRUE(value);
    EXPECT_EQ(GetJSONUTF8String(value, false), AsUTF8View(text));
    // Goes through the pretty form and back, so the added white space must not change the value.
    EXPECT_EQ(GetJSONUTF8String(JSONParse(GetJSONUTF8String(value, true)), false), AsUTF8View(text));
  }
}

TEST(JsonWrite, WritesObjectMembersInKeyByteOrderWithoutWhiteSpace) {
  std::any object;
  // Added out of order on purpose. Bytes decide the order: Z is 0x5A and comes before a (0x61),
  // while é starts with 0xC3 and so follows the ASCII names.
  AddToObject(object, "total_samples", 10u);
  AddToObject(object, "average_value", 5.5);
  AddToObject(object, "Zeta", true);
  AddToObject(object, "\xC3\xA9", "accent");
  AddToObject(object, "b", MakeJSONArray());
  EXPECT_EQ(Write(object), R"({"Zeta":true,"average_value":5.5,"b":[],"total_samples":10,"é":"accent"})"_u8);
}

TEST(JsonWrite, WritesIntegersExactlyAndKeepsDoublesDoubles) {
  struct Case {
    std::any value;
    const char* text;
  };
  // 18446744073709551615 fits neither a signed 64-bit integer nor exactly a double, so a detour
  // through either would change digits. 42.0 keeps its ".0" so that it reads back as a double. NaN
  // and infinity have no JSON form and become null.
  const Case cases[] = {
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::int64_t{-5}, "-5"},
      {std::uint64_t{0}, "0"},
      {42.0, "42.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Write(c.value), AsUTF8View(c.text));
  }
}

TEST(JsonWrite, DoublesReadBackExactly) {
  // The list reaches from the smallest positive double to the most negative finite one.
  // 123456789012345680.0 is a whole number beyond 2^53; it must still parse as a double, since
  // any_cast<double> throws on an integer.
  const double values[] = {0.1, 1.0 / 3.0, 3.1415, 2.8, 6.02214076e23, -1.7976931348623157e308,
                           4.9406564584124654e-324, 123456789012345680.0};
  for (const double value : values) {
    const auto back = JSONParse(Write(value));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::any_cast<double>(*back), value);
  }
}

TEST(JsonWrite, EscapesStringsAndRepairsInvalidUTF8) {
  EXPECT_EQ(Write("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f"_u8), R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)" "\x7f\""_u8);
  EXPECT_EQ(Write("caf\xC3\xA9 \xF0\x9F\x98\x80"_u8), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""_u8);
  // The literal is split because \xFF would otherwise take in the b as another hex digit. The
  // stray 0xFF and the cut-off 0xC3 each become one U+FFFD, bytes EF BF BD.
  EXPECT_EQ(Write("a\xFF" "b\xC3"_u8), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""_u8);
  std::any object;
  AddToObject(object, "k\n\xFE", 1);
  EXPECT_EQ(Write(object), "{\"k\\n\xEF\xBF\xBD\":1}"_u8);
}

TEST(JsonWrite, PrettyFormIndentsByTwoSpaces) {
  std::any inner;
  AppendToArray(inner, 1);
  AppendToArray(inner, MakeJSONObject());
  std::any object;
  AddToObject(object, "b", inner);
  AddToObject(object, "a", "x");
  // The empty object stays {} on one line, while the array around it is spread over several.
  EXPECT_EQ(GetJSONUTF8String(object, true), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {}\n  ]\n}"_u8);
}

TEST(JsonWrite, WritesEmptyValuesAsNull) {
  EXPECT_EQ(Write(std::any()), "null"_u8);
  EXPECT_EQ(GetJSONUTF8String(std::shared_ptr<std::any>()), "null"_u8);
  grammar::object object;
  // A null member keeps its key.
  object["k"_u8] = nullptr;
  EXPECT_EQ(Write(object), R"({"k":null})"_u8);
}

TEST(JsonWrite, WritesHeldTypesOutsideTheTreeTypesWhenTheyNormalize) {
  grammar::array array;
  array.push_back(std::make_shared<std::any>(7));
  // 1.5 is exact in binary, so widening the float to double adds no digits.
  array.push_back(std::make_shared<std::any>(1.5f));
  array.push_back(std::make_shared<std::any>(std::string("s")));
  EXPECT_EQ(Write(array), R"([7,1.5,"s"])"_u8);
}

TEST(JsonWrite, ReportsUnsupportedTypesAndWritesNull) {
  debug::ScAssertCapture asserts;
  std::any array;
  AppendToArray(array, std::vector<int>{1});
  // The unsupported element turns into null in its place; the array around it is still written.
  EXPECT_EQ(Write(array), "[null]"_u8);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_TRUE(asserts.Contains("Unsupported JSON value type: std::vector<int"));
}

TEST(JsonWrite, CutsCyclesAtTheNestingCap) {
  debug::ScAssertCapture asserts;
  auto node = std::make_shared<std::any>(MakeJSONArray());
  AppendToArray(*node, node);  // the array holds itself
  const UTF8String text = Write(*node);
  EXPECT_EQ(text.size(), 2 * kMaxJSONNestingDepth + 4);  // 512 "[" and "]" around "null"
  // The cut is reported once for the whole write, not once per level.
  EXPECT_EQ(asserts.Count(), 1u);
  std::any_cast<grammar::array&>(*node).clear();  // break the cycle so the node is freed
}

TEST(JsonWrite, GetJSONStringGivesTheSameTextAsUTF16) {
  std::any object;
  AddToObject(object, u"\u00e9t\u00e9", u"caf\u00e9");
  AddToObject(object, "a", 1);
  EXPECT_EQ(GetJSONString(object, false), u"{\"a\":1,\"\u00e9t\u00e9\":\"caf\u00e9\"}");
}

}  // namespace
