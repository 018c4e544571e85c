#pragma once
// A word of bit flags: bit N (value 2 to the power N) stands for one numbered item, for example a region in
// which a feature is restricted. A value type; nothing here locks. A bit number at or beyond the width of
// the word is never set: Set ignores it and IsSet answers false.

#include <concepts>
#include <limits>

namespace zorvcore::utility {

template <std::unsigned_integral Word>
class Flags {
 public:
  constexpr Flags() = default;
  constexpr explicit Flags(Word word) : mWord(word) {}

  static constexpr unsigned kBitCount = std::numeric_limits<Word>::digits;

  constexpr bool IsSet(unsigned bit) const { return bit < kBitCount && (mWord & (Word{1} << bit)) != 0; }
  constexpr void Set(unsigned bit, bool value = true) {
    if (bit >= kBitCount) return;
    mWord = value ? (mWord | (Word{1} << bit)) : (mWord & ~(Word{1} << bit));
  }
  constexpr bool AllFalse() const { return mWord == 0; }
  constexpr Word GetWord() const { return mWord; }

  friend constexpr bool operator==(Flags, Flags) = default;

 private:
  Word mWord = 0;
};

}  // namespace zorvcore::utility
