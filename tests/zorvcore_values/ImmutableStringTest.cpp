// Interning, identity and the text views of ImmutableString.
#include <gtest/gtest.h>

#include <zorvcore/ImmutableString.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>

namespace {

using zorvcore::utility::ImmutableString;
using namespace zorvcore::literals;

TEST(ImmutableString, EqualTextsShareOneStorage) {
  // Built at run time, this text has its own buffer, apart from the literal below. Equal data()
  // pointers can therefore only come from interning.
  const std::string built = std::string("header-") + "name";
  const ImmutableString a = ImmutableString::Create("header-name");
  const ImmutableString b(built);
  const ImmutableString c = ImmutableString::Create("header-name"_u8);
  // The UTF-16 text is converted before the lookup, so it lands on the same storage as the byte
  // strings.
  const ImmutableString d = ImmutableString::Create(u"header-name");
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a.data(), c.data());
  EXPECT_EQ(a.data(), d.data());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, ImmutableString("header-Name"));
  EXPECT_EQ(std::hash<ImmutableString>()(a), std::hash<ImmutableString>()(b));
}

TEST(ImmutableString, EmptyTextIsOneValue) {
  // A default-constructed string must be the interned empty text itself, with a usable c_str(),
  // because equality goes by identity.
  const ImmutableString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(empty, ImmutableString::Create(""));
  EXPECT_EQ(empty, ImmutableString(std::string()));
}

TEST(ImmutableString, IsInternedLooksWithoutInterning) {
  // The address in the text keeps it from matching a literal that was interned earlier.
  const std::string text = "never-made-" + std::to_string(reinterpret_cast<std::uintptr_t>(&text));
  EXPECT_FALSE(ImmutableString::IsInterned(text));
  EXPECT_FALSE(ImmutableString::IsInterned(text));  // the look did not intern it
  const ImmutableString made(text);
  EXPECT_TRUE(ImmutableString::IsInterned(text));
  EXPECT_TRUE(ImmutableString::IsInterned(""));
}

TEST(ImmutableString, KeepsEveryByteAndTerminates) {
  // The explicit length matters: without it the view would end at the zero byte and hold only "a".
  const std::string_view withNul("a\0b", 3);
  const ImmutableString text(withNul);
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text.AsStringView(), withNul);
  // Index 1 holds the text's own zero byte, index 3 the terminator that follows the counted bytes.
  EXPECT_EQ(text.c_str()[3], '\0');
  EXPECT_NE(text, ImmutableString("a"));
  EXPECT_EQ(text.ToUTF8String(), zorvcore::UTF8String(reinterpret_cast<const unsigned char*>("a\0b"), 3));
  // Each U+00E9 takes two bytes in UTF-8, so three UTF-16 units become five bytes and must convert
  // back unchanged.
  const ImmutableString wide = ImmutableString::Create(u"\u00E9t\u00E9");
  EXPECT_EQ(wide.ToStdString(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(wide.ToUTF16String(), u"\u00E9t\u00E9");
}

TEST(ImmutableString, LongTextsInternToo) {
  const std::string longText(100000, 'x');
  const ImmutableString a(longText);
  EXPECT_EQ(a.size(), longText.size());
  EXPECT_EQ(a.data(), ImmutableString(longText).data());
  EXPECT_EQ(a.AsStringView(), longText);
}

TEST(ImmutableString, OrdersByIdentityAndComparesByText) {
  const ImmutableString apple("apple"), banana("banana"), cherry("cherry");
  // The ordering is the addresses', consistent with ==.
  EXPECT_EQ(apple < banana, reinterpret_cast<std::uintptr_t>(apple.data()) < reinterpret_cast<std::uintptr_t>(banana.data()));
  // The second "banana" has the same address and is dropped, leaving three. Iterating such a set
  // follows addresses, so its order is not alphabetical and may differ between runs.
  const std::set<ImmutableString> set{apple, banana, cherry, ImmutableString("banana")};
  EXPECT_EQ(set.size(), 3u);
  const std::unordered_set<ImmutableString> hashed{apple, ImmutableString("apple")};
  EXPECT_EQ(hashed.size(), 1u);
  // Compare is by text and answers 0 only for the same text.
  EXPECT_EQ(apple.Compare(ImmutableString("apple")), 0);
  EXPECT_LT(apple.Compare(banana), 0);
  EXPECT_GT(cherry.Compare(banana), 0);
  // The first byte C3 is 195, above 122 for "z"; as a signed char it would be -61 and sort first.
  EXPECT_GT(ImmutableString("\xC3\xA9").Compare(ImmutableString("z")), 0);  // bytes compare as unsigned
}

TEST(ImmutableString, StreamsItsText) {
  std::ostringstream stream;
  stream << ImmutableString("id-7");
  EXPECT_EQ(stream.str(), "id-7");
}

}  // namespace
