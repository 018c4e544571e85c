// Building and inspecting trees: AddToObject, AppendToArray, GetVariantInObject, ObjectHasProperty.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Json.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::serialization;

TEST(JsonBuild, NormalizesValuesToTheTreeTypes) {
  // The type is held by reference, which stays valid because type_info objects last until the
  // program ends.
  struct Case {
    const char* name;
    std::any value;
    const std::type_info& type;
  };
  const char* cText = "c";
  const Case cases[] = {
      {"int", 5, typeid(std::int64_t)},
      {"short", short{-3}, typeid(std::int64_t)},
      {"unsigned", 5u, typeid(std::uint64_t)},
      {"uint8", std::uint8_t{7}, typeid(std::uint64_t)},
      {"float", 1.5f, typeid(double)},
      {"C string", cText, typeid(UTF8String)},
      {"std::string", std::string("s"), typeid(UTF8String)},
      {"UTF-16", UTF16String(u"w"), typeid(UTF8String)},
      {"ImmutableString", ImmutableString::Create("i"), typeid(UTF8String)},
      {"nullptr", nullptr, typeid(grammar::null)},
      {"null C string", static_cast<const char*>(nullptr), typeid(grammar::null)},
      {"bool", true, typeid(bool)},
      {"UTF8String", "u"_u8, typeid(UTF8String)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the stored type only, so the sign decides between the two integer kinds, not the
    // width: short gives int64, uint8 gives uint64.
    EXPECT_EQ(NormalizeJSONValue(c.value).type(), c.type);
  }
  EXPECT_EQ(std::any_cast<std::int64_t>(NormalizeJSONValue(-7)), -7);
  // One UTF-16 unit, U+00E9, becomes the two bytes C3 A9, so texts are converted and not merely
  // rewrapped.
  EXPECT_EQ(std::any_cast<UTF8String>(NormalizeJSONValue(UTF16String(u"\u00e9"))), "\xC3\xA9"_u8);
}

// The last argument asks to keep an existing member, and the result tells whether the value was
// stored. Traced for "k": 1 is stored, 2 replaces it, 3 is refused and 2 stays.
TEST(JsonBuild, AddToObjectMakesAnObjectOfAnEmptyValueAndReplacesUnlessAskedToKeep) {
  std::any object;
  EXPECT_TRUE(AddToObject(object, "k", 1, false));
  EXPECT_TRUE(IsJSONObject(object));
  // Keys may be given as C strings, UTF-8, std::string or UTF-16; all forms name the same member.
  EXPECT_TRUE(AddToObject(object, "k"_u8, 2, false));
  EXPECT_EQ(std::any_cast<std::int64_t>(*GetVariantInObject(object, "k")), 2);
  EXPECT_FALSE(AddToObject(object, std::string("k"), 3, true));
  EXPECT_EQ(std::any_cast<std::int64_t>(*GetVariantInObject(object, "k")), 2);
  EXPECT_TRUE(AddToObject(object, u"other", 4, true));
  // Only "k" and "other" exist, as replacing a member adds none.
  EXPECT_EQ(std::any_cast<const grammar::object&>(object).size(), 2u);
}

// Only an empty value is turned into an object or array. One that already holds something else
// throws, so existing data is never silently replaced.
TEST(JsonBuild, BuildersRejectValuesOfAnotherKind) {
  std::any text = "x"_u8;
  EXPECT_THROW(AddToObject(text, "k", 1), std::bad_any_cast);
  EXPECT_THROW(AppendToArray(text, 1), std::bad_any_cast);
  std::any object = MakeJSONObject();
  EXPECT_THROW(AppendToArray(object, 1), std::bad_any_cast);
}

// A shared pointer becomes the tree's node itself, so a change made through one holder shows up in
// every tree that contains it. Here "late" is appended after the list was added, yet it is written
// out.
TEST(JsonBuild, SharedValuesAreSharedNotCopied) {
  auto shared = std::make_shared<std::any>(MakeJSONArray());
  std::any object;
  AddToObject(object, "list", shared);
  AppendToArray(*shared, "late");
  EXPECT_EQ(GetJSONUTF8String(object), R"({"list":["late"]})"_u8);
  // Compares pointers, not contents.
  EXPECT_EQ(GetVariantInObject(object, "list"), shared);
}

TEST(JsonBuild, AppendToArrayKeepsOrder) {
  std::any array;
  // Counts down so that insertion order differs from sorted order: 3, 2, 1.
  for (int i = 3; i > 0; --i) AppendToArray(array, i);
  AppendToArray(array, "end");
  EXPECT_EQ(GetJSONUTF8String(array), R"([3,2,1,"end"])"_u8);
}

TEST(JsonBuild, GetVariantInObjectFindsMembersAndRejectsNonObjects) {
  const auto root = JSONParse(R"({"clients":{"c":{"releases":[]}},"n":null})");
  ASSERT_TRUE(root);
  const auto clients = GetVariantInObject(root, "clients");
  ASSERT_TRUE(clients);
  // Lookups can be chained because each result is accepted as the next object.
  EXPECT_TRUE(IsJSONArray(*GetVariantInObject(GetVariantInObject(clients, "c"), "releases")));
  // A missing key gives a null pointer, while the null member below gives a pointer to a JSON
  // null. Callers must tell these two apart.
  EXPECT_FALSE(GetVariantInObject(root, "missing"));
  EXPECT_TRUE(IsJSONNull(*GetVariantInObject(root, "n")));
  // A null pointer passed on as the object throws, so a chain fails at the step after the missing
  // key.
  EXPECT_THROW(GetVariantInObject(GetVariantInObject(root, "missing"), "releases"), std::bad_any_cast);
  EXPECT_THROW(GetVariantInObject(std::any("x"_u8), "k"), std::bad_any_cast);
}

TEST(JsonBuild, ObjectHasPropertyCanIgnoreNullMembers) {
  const auto root = JSONParse(R"({"a":1,"n":null})");
  ASSERT_TRUE(root);
  EXPECT_TRUE(ObjectHasProperty(root, "a", false));
  EXPECT_TRUE(ObjectHasProperty(root, "n", false));
  // With the last argument true, a null member counts as absent.
  EXPECT_FALSE(ObjectHasProperty(root, "n", true));
  EXPECT_FALSE(ObjectHasProperty(root, "b", false));
  // Arrays and null pointers simply give false here, where GetVariantInObject throws.
  EXPECT_FALSE(ObjectHasProperty(std::any(MakeJSONArray()), "a", false));
  EXPECT_FALSE(ObjectHasProperty(std::shared_ptr<std::any>(), "a", false));
}

}  // namespace
