// Scope sets, scope strings, the token-cache key's hash and the host of a URL.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zorvappsupport/cloudservice/Scopes.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"

namespace identitytest {
namespace {

using zorvcore::ImmutableString;
using zorvappsupport::cloudservice::Scopes;
using zorvappsupport::cloudservice::TokenMapKey;
namespace cloudservice = zorvappsupport::cloudservice;

ImmutableString I(const std::string& text) { return ImmutableString(text); }

// Builds the expected set through Insert, so repeated names collapse just as they do in the set
// under test.
Scopes Of(const std::vector<std::string>& names) {
  Scopes scopes;
  for (const auto& name : names) scopes.Insert(I(name));
  return scopes;
}

TEST(ScopesTest, SplitsAtTheWholeDelimiter) {
  struct Case {
    std::string source;
    std::string delimiter;
    std::vector<std::string> scopes;
  };
  // Empty pieces count as scopes: "a,b," gives "a", "b" and "", and an empty source gives one
  // empty name rather than an empty set. Blanks are kept. With "++" as delimiter, the single plus
  // in "a+b++c" does not split, which leaves "a+b" and "c".
  const std::vector<Case> cases = {
      {"scope1,scope2,scope3,scope4,scope5", ",", {"scope1", "scope2", "scope3", "scope4", "scope5"}},
      {"scope1++scope2++scope3++scope4++scope5", "++", {"scope1", "scope2", "scope3", "scope4", "scope5"}},
      {"a,b,a", ",", {"a", "b"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b,", ",", {"a", "b", ""}},
      {" a , b", ",", {" a ", " b"}},
      {"", ",", {""}},
      {"no delimiter here", ",", {"no delimiter here"}},
      {"a+b++c", "++", {"a+b", "c"}},
      // An empty delimiter takes the whole text as one scope.
      {"a,b", "", {"a,b"}},
      {"", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " / " + c.delimiter);
    const Scopes scopes = cloudservice::GetScopesFromString(c.source, c.delimiter);
    EXPECT_TRUE(scopes == Of(c.scopes));
    // Compares with the length of the written list, so each list must name a scope once. For
    // "a,b,a" the three pieces have to end up as two entries.
    EXPECT_EQ(scopes.mScopes.size(), c.scopes.size());
  }
}

TEST(ScopesTest, BraceInitializedSetEqualsTheSplitString) {
  // The split string lists the same names in reverse, so equality must not depend on insertion
  // order.
  const Scopes listed{{I("scope1"), I("scope2"), I("scope3"), I("scope4"), I("scope5")}};
  EXPECT_TRUE(listed == cloudservice::GetScopesFromString("scope5,scope4,scope3,scope2,scope1", ","));
  EXPECT_FALSE(listed == Of({"scope1", "scope2"}));
}

TEST(ScopesTest, TextJoinsTheNamesWithCommas) {
  EXPECT_TRUE(Scopes().IsEmpty());
  EXPECT_TRUE(Scopes().AsUTF8String().empty());
  // A set holding one empty name is not empty, yet it joins to the same text as a set without
  // names. The joined text therefore cannot tell the two apart.
  const Scopes onlyEmpty = Of({""});
  EXPECT_FALSE(onlyEmpty.IsEmpty());
  EXPECT_TRUE(onlyEmpty.AsUTF8String().empty());

  const std::string text = zorvcore::UTF8ToStd8String(Of({"scopea", "scope.b", "scopec"}).AsUTF8String());
  // The set promises no order, so all six permutations of the three names are accepted. The dot in
  // "scope.b" has to come through unchanged.
  const std::vector<std::string> orders = {
      "scopea,scope.b,scopec", "scopea,scopec,scope.b", "scope.b,scopea,scopec",
      "scope.b,scopec,scopea", "scopec,scopea,scope.b", "scopec,scope.b,scopea",
  };
  EXPECT_NE(std::find(orders.begin(), orders.end(), text), orders.end()) << text;
}

TEST(ScopesTest, KeyHashFollowsScopesAndClientButNotTheSecret) {
  // Equality and hash must agree: keys that compare equal need equal hashes for a hashed container
  // to find them. The first two keys differ in secret and in scope order, and neither may matter.
  const TokenMapKey key{Of({"a", "b"}), I("client"), I("secret1")};
  const TokenMapKey otherSecret{Of({"b", "a"}), I("client"), I("secret2")};
  const TokenMapKey otherClient{Of({"a", "b"}), I("client2"), I("secret1")};
  const TokenMapKey otherScopes{Of({"a"}), I("client"), I("secret1")};
  EXPECT_TRUE(key == otherSecret);
  EXPECT_EQ(cloudservice::DoBoostHashCombine(key), cloudservice::DoBoostHashCombine(otherSecret));
  EXPECT_FALSE(key == otherClient);
  EXPECT_NE(cloudservice::DoBoostHashCombine(key), cloudservice::DoBoostHashCombine(otherClient));
  EXPECT_FALSE(key == otherScopes);
  EXPECT_NE(cloudservice::DoBoostHashCombine(key), cloudservice::DoBoostHashCombine(otherScopes));
}

TEST(ScopesTest, KeyHashIsBoostsCombineOfTheTextIdentities) {
  const ImmutableString client = I("hash-client");
  const TokenMapKey key{Scopes(), client, I("")};
  constexpr std::uint64_t kM = 0xc6a4a7935bd1e995ULL;
  // The hash works on the address of the characters, not on the characters. The expected value
  // therefore holds only while the key's copy of the client shares its buffer with this local
  // string.
  const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(client.c_str()));
  // One combine step written out for a seed of 0, where the exclusive-or with the seed drops out:
  // mix the address, multiply once more, add the constant. Unsigned arithmetic wraps modulo 2^64,
  // as the hash needs.
  std::uint64_t first = (((a * kM) ^ ((a * kM) >> 47)) * kM * kM) + 0xe6546b64;
  // Combining b = 0 (no scopes) into that only multiplies and adds.
  first *= kM;
  first += 0xe6546b64;
  EXPECT_EQ(cloudservice::DoBoostHashCombine(key), first);
}

TEST(ScopesTest, HostNameOfAURL) {
  EXPECT_EQ(cloudservice::GetHostNameFromURL(
                I("https://transcribe.example.com/api/v1/transcriptions/1b4e28ba-2fa1-11d2-883f-0016d3cca427/scripts/SRT")),
            I("transcribe.example.com"));
  // The port is dropped along with scheme and path, so two ports on one host give the same name.
  // Text that is not a URL gives an empty string instead of a failure.
  EXPECT_EQ(cloudservice::GetHostNameFromURL(I("http://127.0.0.1:8080/x")), I("127.0.0.1"));
  EXPECT_EQ(cloudservice::GetHostNameFromURL(I("not a url")), I(""));
}

}  // namespace
}  // namespace identitytest
