// The engine's string form: extended UTF-8 in, well-formed UTF-16 out.
#include <gtest/gtest.h>
#include <zorvscripting/ScriptText.h>

namespace zorvscripting::text {
namespace {

TEST(ScriptText, DecodesEngineBytesToWellFormedUTF16) {
  struct Case {
    const char* what;
    // Held with its length, so the embedded NUL case keeps all three of its bytes; a plain literal
    // would end at the NUL.
    std::string bytes;
    std::u16string expected;
  };
  // How many U+FFFD come out depends on the lead byte. "\xe0\x80\xaf" has a three-byte lead and
  // its full length, so it gives one, while "\xc0", which can never lead, and the "\xaf" after it
  // give one each.
  const Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two and three bytes", "\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
      {"four-byte sequence", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"surrogate pair, each unit on its own", "\xed\xa0\xbd\xed\xb8\x80", u"\U0001F600"},
      {"lone high surrogate", "a\xed\xa0\xbd" "b", u"a\ufffdb"},
      {"lone high surrogate at the end", "a\xed\xa0\xbd", u"a\ufffd"},
      {"lone low surrogate", "\xed\xb8\x80", u"\ufffd"},
      {"low before high", "\xed\xb8\x80\xed\xa0\xbd", u"\ufffd\ufffd"},
      {"high then four-byte", "\xed\xa0\xbd\xf0\x9f\x98\x80", u"\ufffd\U0001F600"},
      {"truncated sequence", "a\xe2\x82", u"a\ufffd"},
      {"stray continuation", "\x80x", u"\ufffdx"},
      {"overlong slash", "\xc0\xaf", u"\ufffd\ufffd"},
      {"overlong three bytes", "\xe0\x80\xaf", u"\ufffd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd"},
      {"invalid lead", "\xff\xfe", u"\ufffd\ufffd"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"empty", "", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeEngineString(c.bytes), c.expected) << c.what;
}

TEST(ScriptText, EncodesEachCodeUnitOnItsOwnAndDecodesBack) {
  // U+1F600 is the pair D83D DE00 in UTF-16. Each unit takes three bytes, ed a0 bd and ed b8 80,
  // so six in all where standard UTF-8 has four.
  EXPECT_EQ(EncodeEngineString(u"\U0001F600"), "\xed\xa0\xbd\xed\xb8\x80");
  EXPECT_EQ(EncodeEngineString(u"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
  // None of these holds a lone surrogate, which decoding would turn into U+FFFD.
  const std::u16string texts[] = {u"", u"plain", u"\u00e9\u20ac\U0001F600\U0010FFFF", std::u16string(u"\0x", 2)};
  for (const auto& text : texts) EXPECT_EQ(DecodeEngineString(EncodeEngineString(text)), text);
}

TEST(ScriptText, ValidatesStrictUTF8) {
  EXPECT_TRUE(IsValidUTF8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_TRUE(IsValidUTF8(""));
  // "\xed\xa0\x80" is a surrogate in three bytes, a form DecodeEngineString accepts within a pair
  // but strict UTF-8 forbids.
  for (const std::string bad : {"\xe9", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(IsValidUTF8(bad)) << bad;
  }
}

}  // namespace
}  // namespace zorvscripting::text
