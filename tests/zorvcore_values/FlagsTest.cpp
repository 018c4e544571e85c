/*
 * Checks flags packed into one unsigned word, first by reading given words bit by bit, then by
 * changing single bits and comparing the whole word.
 */
#include <gtest/gtest.h>

#include <zorvcore/Flags.h>

#include <algorithm>
#include <vector>

namespace zorvcore::utility {
namespace {

TEST(Flags, BitsOfTheWordReadBack) {
  struct Case {
    unsigned word;
    std::vector<unsigned> setBits;
  };
  for (const Case& c : {Case{0u, {}}, Case{1u, {0}}, Case{6u, {1, 2}}, Case{0x80000001u, {0, 31}}}) {
    SCOPED_TRACE(c.word);
    const Flags<unsigned int> flags(c.word);
    EXPECT_EQ(flags.AllFalse(), c.setBits.empty());
    // Running past bit 31 checks that positions outside the word read as unset.
    for (unsigned bit = 0; bit < 40; ++bit) {
      const bool expected = std::find(c.setBits.begin(), c.setBits.end(), bit) != c.setBits.end();
      EXPECT_EQ(flags.IsSet(bit), expected) << "bit " << bit;
    }
  }
}

TEST(Flags, SetAndClearChangeOneBit) {
  Flags<unsigned int> flags;
  EXPECT_TRUE(flags.AllFalse());
  flags.Set(2);
  EXPECT_EQ(flags.GetWord(), 4u);
  // Bit 31 adds 0x80000000 to the 4 from bit 2.
  flags.Set(31);
  EXPECT_EQ(flags.GetWord(), 0x80000004u);
  flags.Set(32);  // beyond the word: ignored
  EXPECT_EQ(flags.GetWord(), 0x80000004u);
  flags.Set(2, false);
  EXPECT_EQ(flags, Flags<unsigned int>(0x80000000u));
  flags.Set(31, false);
  EXPECT_TRUE(flags.AllFalse());
}

}  // namespace
}  // namespace zorvcore::utility
