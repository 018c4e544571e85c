// SHA-256 against the FIPS 180-4 vectors, incremental use, and the hash mixer built on it.
#include <gtest/gtest.h>

#include <zorvcore/HashMixer.h>
#include <zorvcore/Sha256.h>

#include <string>

namespace {

using namespace zorvcore;
using namespace zorvcore::utility;

TEST(Sha256, MatchesKnownVectors) {
  struct Vector {
    std::string input;
    const char* hex;
  };
  // The lengths exercise the padding. The 56-byte text leaves no room in its 64-byte block for the
  // marker and the 8-byte length, so a second block is needed. A million bytes fill exactly 15625
  // blocks, and the padding gets one of its own.
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    // A failure prints the input's length, since one of the inputs has a million characters.
    EXPECT_EQ(ComputeSha256Hex(v.input), Std8ToUTF8String(v.hex)) << v.input.size();
    EXPECT_EQ(ComputeSha256Hex(v.input, true), string::ToUpperCase(Std8ToUTF8String(v.hex)));
  }
}

TEST(Sha256, IncrementalDigestEqualsOneShotAndLeavesStateUsable) {
  Sha256 sha;
  sha.Update("ab"_u8);
  // Later updates to sha must not reach this copy, which is why its digest is checked only after
  // "c" was added.
  const Sha256 prefix = sha;  // copy of the state after "ab"
  sha.Update(std::string_view("c"));
  EXPECT_EQ(sha.Digest(), ComputeSha256("abc"_u8));
  EXPECT_EQ(sha.Digest(), ComputeSha256("abc"_u8));  // taking a digest does not end the state
  EXPECT_EQ(prefix.Digest(), ComputeSha256("ab"_u8));
  sha.Update("d"_u8);
  EXPECT_EQ(sha.Digest(), ComputeSha256("abcd"_u8));
}

// Hashes the pieces in order through one fresh state, passing pointer and size so that null bytes
// count too. The check on the result is not a fatal one because fatal assertions cannot be used in
// a function that returns a value.
Guid Mix(std::initializer_list<std::string_view> pieces) {
  HashValueMixerState state;
  for (std::string_view piece : pieces) UpdateHashState(state, piece.data(), piece.size());
  Guid result;
  EXPECT_TRUE(GetHashResult(state, result));
  return result;
}

TEST(HashMixer, DependsOnlyOnTheByteSequence) {
  // Both sides feed the bytes a, b, c. The cut between pieces and the empty piece leave no trace.
  EXPECT_EQ(Mix({"ab", "c"}), Mix({"a", "", "bc"}));
  EXPECT_EQ(Mix({"abc"}), Mix({"abc"}));
  EXPECT_NE(Mix({"abc"}), Mix({"acb"}));
  EXPECT_NE(Mix({"abc"}), Mix({"abc", std::string_view("\0", 1)}));
  // No input still has a digest, the one starting with e3b0c442 in the vectors above, so it
  // differs from a default Guid.
  EXPECT_NE(Mix({}), Guid());
  // The same in every process and build: the first 16 bytes of the stream's SHA-256.
  EXPECT_EQ(Mix({"abc"}).AsStdString(), "ba7816bf-8f01-cfea-4141-40de5dae2223");
}

TEST(HashMixer, ReadingTheResultDoesNotEndTheState) {
  HashValueMixerState state;
  UpdateHashState(state, "ab", 2);
  Guid first, second;
  GetHashResult(state, first);
  // The state goes on from "ab" although a result was already read, so the second result has to
  // equal that of "abc" in one go.
  UpdateHashState(state, "c", 1);
  GetHashResult(state, second);
  EXPECT_EQ(first, Mix({"ab"}));
  EXPECT_EQ(second, Mix({"abc"}));
}

}  // namespace
