// Case mapping, trims, placeholders, number parsing and formatting, and the UTF conversions.
#include <gtest/gtest.h>

#include <zorvcore/Strings.h>

#include <cstdint>
#include <limits>

namespace {

using namespace zorvcore;
namespace str = zorvcore::string;

// Both expected forms are derived from the text itself, not from each other, because the mapping
// does not always round-trip.
struct CaseCase {
  std::u16string text;
  std::u16string lower;
  std::u16string upper;
};

TEST(Strings, MapsCaseOfLatinGreekAndCyrillic) {
  // Some rows pin special cases. The multiplication sign U+00D7 sits among the accented capitals
  // but has no case. Final sigma U+03C2 stays as it is in lower case and becomes U+03A3 in upper
  // case, while U+03A3 lowers to the ordinary U+03C3. U+00FF has its capital outside Latin-1, at
  // U+0178.
  const CaseCase cases[] = {
      {u"", u"", u""},
      {u"Hello, World 42_-", u"hello, world 42_-", u"HELLO, WORLD 42_-"},
      {u"\u00C4RGER \u00D7 \u00E9t\u00E9", u"\u00E4rger \u00D7 \u00E9t\u00E9", u"\u00C4RGER \u00D7 \u00C9T\u00C9"},
      {u"\u0141\u00F3d\u017A", u"\u0142\u00F3d\u017A", u"\u0141\u00D3D\u0179"},
      {u"\u03A3\u03BF\u03C6\u03AF\u03B1\u03C2", u"\u03C3\u03BF\u03C6\u03AF\u03B1\u03C2", u"\u03A3\u039F\u03A6\u03AF\u0391\u03A3"},
      {u"\u041C\u043E\u0441\u043A\u0432\u0430 \u0401", u"\u043C\u043E\u0441\u043A\u0432\u0430 \u0451", u"\u041C\u041E\u0421\u041A\u0412\u0410 \u0401"},
      {u"\u00FF\u0178", u"\u00FF\u00FF", u"\u0178\u0178"},
      // Characters outside the covered scripts and lone surrogates stay as they are.
      {u"\u4E2D\U0001F600\xD800", u"\u4E2D\U0001F600\xD800", u"\u4E2D\U0001F600\xD800"},
  };
  // In the UTF-8 checks the lone surrogate has already become U+FFFD on both sides, so only the
  // UTF-16 checks show that it is kept.
  for (const CaseCase& c : cases) {
    EXPECT_EQ(str::LowerCase(c.text), c.lower) << UTF16ToStd8String(c.text);
    EXPECT_EQ(str::UpperCase(c.text), c.upper) << UTF16ToStd8String(c.text);
    // The UTF-8 forms agree with the UTF-16 ones and keep the length.
    EXPECT_EQ(str::ToLowerCase(UTF16to8(c.text)), UTF16to8(c.lower));
    // The pair U+00FF and U+0178 shows the equal length: each takes two bytes in UTF-8, though
    // they lie in different Latin blocks.
    EXPECT_EQ(str::ToUpperCase(UTF16to8(c.text)), UTF16to8(c.upper));
  }
}

// A text counts as lower case when mapping it to lower case changes nothing. Digits, hyphens,
// underscores and spaces do not disturb that.
TEST(Strings, LowerCaseCheckRejectsAnyUpperCaseLetter) {
  for (const char* type : {"analytics", "my-type_2 x"}) {
    EXPECT_EQ(str::LowerCase(str::Std8ToUTF16String(type)), str::Std8ToUTF16String(type)) << type;
  }
  // The last text starts with a capital E-acute in UTF-8, so a check limited to ASCII letters
  // would miss it.
  for (const char* type : {"Analytics", "typE", "\xC3\x89t\xC3\xA9"}) {
    EXPECT_NE(str::LowerCase(str::Std8ToUTF16String(type)), str::Std8ToUTF16String(type)) << type;
  }
}

TEST(Strings, CaseMappingCopiesMalformedUTF8Unchanged) {
  // The literal is split because B, C and D are hex digits and would otherwise be read as part of
  // the escape before them. The bad parts are an invalid byte, a lead byte without its
  // continuation and an overlong form; the letters between them still have to be mapped.
  const UTF8String text = "A\xFF" "B\xC3" "C\xE0\x80\x80" "D"_u8;
  EXPECT_EQ(str::ToLowerCase(text), "a\xFF" "b\xC3" "c\xE0\x80\x80" "d"_u8);
  EXPECT_EQ(str::ToUpperCase(std::string_view("abc")), "ABC");
}

TEST(Strings, TrimsWhiteSpaceAtEitherEnd) {
  // Only the named end is trimmed: the inner space and the white space at the far end remain.
  EXPECT_EQ(str::LeftTrim(u" \t\r\n x y \r\n"), u"x y \r\n");
  EXPECT_EQ(str::RightTrim(u" \t x y \r\n\v\f"), u" \t x y");
  EXPECT_EQ(str::Trim(u"  x  "), u"x");
  EXPECT_EQ(str::RightTrim(u" \t\r\n"), u"");
  EXPECT_EQ(str::LeftTrim(u""), u"");
  EXPECT_EQ(str::RightTrim("line\r"), "line");
  // The no-break space U+00A0 does not count as white space here, so trimming stops in front of
  // it.
  EXPECT_EQ(str::LeftTrim("  \xC2\xA0x"_u8), "\xC2\xA0x"_u8);
}

TEST(Strings, ReplacesPlaceholdersInOnePass) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A placeholder is @ and a single digit, so "@10" is parameter 1 followed by a 0 and gives "30".
  // A digit without a parameter, or an @ without a digit, stays in the text.
  const Case cases[] = {
      {"@0 copy", "Preset copy"},
      {"@0: Complete (@1 of @2)", "Preset: Complete (3 of 10)"},
      {"@1@0@1", "3Preset3"},
      {"@3 and @9 stay", "@3 and @9 stay"},
      {"a@ b@x @", "a@ b@x @"},
      {"@10", "30"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str::ReplaceInString(Std8ToUTF8String(c.text), "Preset"_u8, "3"_u8, "10"_u8), Std8ToUTF8String(c.expected))
        << c.text;
  }
  // Inserted parameters are not searched again.
  EXPECT_EQ(str::ReplaceInString("@0 of @1"_u8, "@1"_u8, "x"_u8), "@1 of x"_u8);
  // The UTF-16 form accepts a string and a literal side by side as parameters.
  EXPECT_EQ(str::ReplaceInString(std::u16string_view(u"Downloaded @0 of @1"), std::u16string(u"5 KB"), u"7 KB"),
            u"Downloaded 5 KB of 7 KB");
}

TEST(Strings, ParsesIntegers) {
  struct Case {
    const char* text;
    unsigned flags;
    bool ok;
    std::int32_t value;
  };
  // The limits are checked on both sides of zero: -2147483648 is valid though 2147483648 is not.
  // One sign is allowed, not two. Trailing text is ignored only with its flag, and even then at
  // least one digit has to come first. The value in a failing row is not used.
  const Case cases[] = {
      {"42", str::kNumberParseStrict, true, 42},
      {" 5 ", str::kNumberParseSkipWhiteSpace, true, 5},
      {" 5", str::kNumberParseStrict, false, 0},
      {"-2147483648", str::kNumberParseStrict, true, std::numeric_limits<std::int32_t>::min()},
      {"2147483647", str::kNumberParseStrict, true, std::numeric_limits<std::int32_t>::max()},
      {"2147483648", str::kNumberParseStrict, false, 0},
      {"+7", str::kNumberParseStrict, true, 7},
      {"+-7", str::kNumberParseStrict, false, 0},
      {"12abc", str::kNumberParseStrict, false, 0},
      {"12abc", str::kNumberParseAllowTrailingText, true, 12},
      {"abc", str::kNumberParseAllowTrailingText, false, 0},
      {"", str::kNumberParseSkipWhiteSpace, false, 0},
      {"-", str::kNumberParseStrict, false, 0},
      {"1.5", str::kNumberParseStrict, false, 0},
  };
  for (const Case& c : cases) {
    // No row parses to -99, so finding it afterwards proves that a failed parse left the output
    // alone.
    std::int32_t value = -99;
    EXPECT_EQ(str::StringToNumber(c.text, value, c.flags), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;
  }
  std::uint64_t big = 0;
  EXPECT_TRUE(str::StringToNumber("18446744073709551615"_u8, big));
  EXPECT_EQ(big, std::numeric_limits<std::uint64_t>::max());
  // A minus sign is refused for an unsigned type instead of wrapping to a large number.
  EXPECT_FALSE(str::StringToNumber("-1", big));
  std::uint32_t small = 0;
  // 4294967296 is 2 to the power 32, one more than the type can hold.
  EXPECT_FALSE(str::StringToNumber("4294967296", small));
  std::int64_t wide = 0;
  // The leading space passes without any flags given, so skipping white space is part of the
  // default.
  EXPECT_TRUE(str::StringToNumber(u" -9223372036854775808", wide));
  EXPECT_EQ(wide, std::numeric_limits<std::int64_t>::min());
}

TEST(Strings, ParsesDoublesButNotWords) {
  double value = 0;
  EXPECT_TRUE(str::StringToNumber("3.25", value));
  EXPECT_EQ(value, 3.25);
  // No digit is needed before the point: -.5e2 is -0.5 times 100, or -50.
  EXPECT_TRUE(str::StringToNumber("-.5e2", value));
  EXPECT_EQ(value, -50.0);
  EXPECT_FALSE(str::StringToNumber("inf", value));
  EXPECT_FALSE(str::StringToNumber("nan", value));
  // A number too large for a double is refused, not turned into infinity.
  EXPECT_FALSE(str::StringToNumber("1e999", value));
  // The value is still that of the last success, so none of the three failures wrote to it.
  EXPECT_EQ(value, -50.0);
}

TEST(Strings, FormatsByteCounts) {
  struct Case {
    std::uint64_t bytes;
    int decimals;
    bool binary;
    const char* expected;
  };
  // The unit is chosen after rounding: 999999 is 999.999 KB, which would round to 1000.00, so it
  // moves up to 1.00 MB. Counts below the first unit are printed whole, whatever the decimals. The
  // binary form divides by 1024, so 1536 gives 1.5 KiB.
  const Case cases[] = {
      {0, 2, false, "0 bytes"},
      {1, 2, false, "1 byte"},
      {999, 2, false, "999 bytes"},
      {1000, 2, false, "1.00 KB"},
      {1500000, 2, false, "1.50 MB"},
      {999999, 2, false, "1.00 MB"},
      {1536, 1, true, "1.5 KiB"},
      {1023, 2, true, "1023 bytes"},
      {3221225472ull, 0, true, "3 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), 2, false, "18.45 EB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str::NumberToMemoryUTF8String(c.bytes, c.decimals, c.binary), Std8ToUTF8String(c.expected)) << c.bytes;
  }
}

TEST(Strings, ConvertsBetweenEncodings) {
  // The characters take 1, 2, 3 and 4 bytes, which covers each length of UTF-8. In UTF-16 they
  // take five units, since the emoji needs a surrogate pair.
  const UTF8String text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"_u8;  // a, e-acute, CJK, emoji
  const UTF16String wide = u"a\u00E9\u4E2D\U0001F600";
  EXPECT_EQ(UTF8to16(text), wide);
  EXPECT_EQ(UTF16to8(wide), text);
  EXPECT_EQ(UTF16ToStd8String(Std8ToUTF16String("plain")), "plain");
}

TEST(Strings, ReplacesInvalidSequencesWithReplacementCharacter) {
  struct Case {
    const char* name;
    UTF8String bytes;
    UTF16String expected;
  };
  // The number of replacements depends on the fault. A sequence cut short gives one for each of
  // its bytes, so E4 B8 becomes two. A complete sequence for a forbidden value gives a single one,
  // as for the three bytes of the encoded surrogate.
  const Case cases[] = {
      {"stray continuation", "a\x80" "b"_u8, u"a\uFFFDb"},
      {"truncated", "a\xE4\xB8"_u8, u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF"_u8, u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80"_u8, u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"_u8, u"\uFFFD"},
      {"invalid lead", "\xFFx"_u8, u"\uFFFDx"},
  };
  for (const Case& c : cases) EXPECT_EQ(UTF8to16(c.bytes), c.expected) << c.name;
  // A lone surrogate in UTF-16 becomes U+FFFD in UTF-8.
  EXPECT_EQ(UTF16to8(std::u16string(u"x") + char16_t(0xDC00)), "x\xEF\xBF\xBD"_u8);
}

}  // namespace
