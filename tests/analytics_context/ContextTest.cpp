// Distribution contexts: the kind rules of the setters, the reserved keys, the cached hash against an
// independent computation of its byte sequence, copies, and the event and JSON visitors.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/Sha256.h>

#include <any>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "zorvappsupport/analytics/DistributionContext.h"
#include "zorvappsupport/analytics/DistributionContextVisitors.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::Guid;
using zorvcore::utility::ImmutableString;
using testsupport::ValueOf;

ImmutableString Key(const char* text) { return ImmutableString(text); }

// Records what a walk hands over, as "key=kind:value".
class RecordingVisitor : public DistributionContextVisitor {
 public:
  // The default limit is never reached, so such a visitor sees the whole walk.
  explicit RecordingVisitor(std::size_t stopAfter = SIZE_MAX) : mStopAfter(stopAfter) {}
  bool Visit(const ImmutableString& key, bool value) const override {
    return Record(key, std::string("bool:") + (value ? "1" : "0"));
  }
  bool Visit(const ImmutableString& key, double value) const override {
    // std::to_string writes six decimals, so 2.5 is recorded as "double:2.500000", the form the
    // expected strings below use.
    return Record(key, "double:" + std::to_string(value));
  }
  bool Visit(const ImmutableString& key, std::uint64_t value) const override {
    return Record(key, "uint64:" + std::to_string(value));
  }
  bool Visit(const ImmutableString& key, std::int64_t value) const override {
    return Record(key, "int64:" + std::to_string(value));
  }
  bool Visit(const ImmutableString& key, const ImmutableString& value) const override {
    return Record(key, "string:" + value.ToStdString());
  }
  // Mutable because the Visit overrides are const and still have to record.
  mutable std::vector<std::string> mSeen;

 private:
  bool Record(const ImmutableString& key, std::string text) const {
    mSeen.push_back(key.ToStdString() + "=" + text);
    // The entry that reaches the limit is recorded before the walk is told to stop: with a limit
    // of 2 the first entry returns true (1 < 2), the second false (2 < 2), and both are kept.
    return mSeen.size() < mStopAfter;
  }
  std::size_t mStopAfter;
};

std::vector<std::string> Walk(const DistributionContext& context) {
  RecordingVisitor visitor;
  context.Visit(visitor);
  return visitor.mSeen;
}

// The documented hash input, built byte by byte, through the mixer's definition (first 16 bytes of SHA-256).
class ExpectedHash {
 public:
  // The version leads the sequence as four bytes, so 42 gives 2A 00 00 00 and even an empty
  // context has input to hash.
  explicit ExpectedHash(std::uint32_t version) { AppendLittleEndian(version, 4); }
  // Key and text follow each other with no separator, length or kind mark. Callers wrap the text
  // in std::string, because a bare literal is a pointer and would pick the bool overload.
  ExpectedHash& Entry(const std::string& key, const std::string& text) {
    mBytes += key + text;
    return *this;
  }
  // Integers take eight bytes whatever their original width. Callers spell out std::uint64_t,
  // since a plain int would be ambiguous between this overload, double and bool.
  ExpectedHash& Entry(const std::string& key, std::uint64_t bits) {
    mBytes += key;
    AppendLittleEndian(bits, 8);
    return *this;
  }
  ExpectedHash& Entry(const std::string& key, double value) {
    std::uint64_t bits;
    // Copies the bit pattern rather than converting the number, so 3.1415 enters as its eight raw
    // bytes and not as 3.
    std::memcpy(&bits, &value, 8);
    return Entry(key, bits);
  }
  ExpectedHash& Entry(const std::string& key, bool value) {
    mBytes += key;
    // A bool takes a single byte, unlike the eight of a number.
    mBytes.push_back(value ? '\1' : '\0');
    return *this;
  }
  Guid Result() const {
    // The view carries its length, so the zero bytes inside the sequence are hashed too and do not
    // end it.
    const auto digest = zorvcore::utility::ComputeSha256(std::string_view(mBytes));
    Guid::Bytes bytes{};
    std::memcpy(bytes.data(), digest.data(), bytes.size());
    return Guid(bytes);
  }

 private:
  void AppendLittleEndian(std::uint64_t value, int count) {
    // Lowest byte first: 200 with a count of 8 appends C8 and then seven zero bytes.
    for (int i = 0; i < count; ++i) mBytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  std::string mBytes;
};

// Each case fills a context and compares its hash with one built by hand from the same entries.
// The expected chains list the entries in key order, because that is the order in which they have
// to be hashed.
TEST(DistributionContext, HashMatchesTheDocumentedByteSequence) {
  struct Case {
    const char* name;
    std::function<void(DistributionContext&)> fill;
    Guid expected;
  };
  const Case cases[] = {
      {"empty v1", [](DistributionContext&) {}, ExpectedHash(1).Result()},
      {"empty v42", [](DistributionContext&) {}, ExpectedHash(42).Result()},
      {"one of each kind, set out of key order",
       [](DistributionContext& c) {
         // Set in the order comment, gpu, audio, content, auto, while the expected chain runs from
         // audio_bit_depth to gpu_benchmark_result. The -1 is expected as ~0, its two's complement
         // bits, and the int 24 as the same eight bytes as an unsigned 24.
         c.Set(Key("comment"), Key("StringValue"))
             .Set(Key("gpu_benchmark_result"), std::int64_t{-1})
             .Set(Key("audio_bit_depth"), 24)
             .Set(Key("content_duration_sec"), 3.1415)
             .Set(Key("auto_tone_map_enabled"), true);
       },
       ExpectedHash(1)
           .Entry("audio_bit_depth", std::uint64_t{24})
           .Entry("auto_tone_map_enabled", true)
           .Entry("comment", std::string("StringValue"))
           .Entry("content_duration_sec", 3.1415)
           .Entry("gpu_benchmark_result", ~std::uint64_t{0})
           .Result()},
      {"bool false and a narrow unsigned",
       [](DistributionContext& c) {
         // The char 200 is widened to eight bytes, and false still adds its key and a zero byte,
         // so it differs from a key that is not set.
         c.Set(Key("b"), false).Set(Key("a"), static_cast<unsigned char>(200));
       },
       ExpectedHash(1).Entry("a", std::uint64_t{200}).Entry("b", false).Result()},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The version is a constructor argument that fill cannot change, so the one case that needs 42
    // is picked by its name.
    DistributionContext context(std::strcmp(testCase.name, "empty v42") == 0 ? 42 : 1);
    testCase.fill(context);
    EXPECT_EQ(context.Hash(), testCase.expected);
    EXPECT_EQ(zorvcore::UTF8ToStd8String(context.GetHashAsString()),
              zorvcore::UTF8ToStd8String(testCase.expected.AsUTF8String()));
  }
}

// The stored kind follows the value as well as the C++ type: a negative integer is kept as int64,
// while zero and positive ones become uint64 even when passed as signed. Narrow types are widened
// first.
TEST(DistributionContext, SettersStoreTheKindOfTheirRule) {
  struct Case {
    const char* name;
    std::function<void(DistributionContext&)> set;
    std::string walked;
  };
  // The edges are 0, which counts as unsigned, and the smallest int64, which has no positive
  // counterpart. The last row sets 5.0 and then 5u on one key and expects a single uint64 entry,
  // so a new kind replaces the old value.
  const Case cases[] = {
      {"int64 -5", [](auto& c) { c.Set(Key("k"), std::int64_t{-5}); }, "k=int64:-5"},
      {"int64 5", [](auto& c) { c.Set(Key("k"), std::int64_t{5}); }, "k=uint64:5"},
      {"int64 0", [](auto& c) { c.Set(Key("k"), std::int64_t{0}); }, "k=uint64:0"},
      {"int64 min", [](auto& c) { c.Set(Key("k"), std::numeric_limits<std::int64_t>::min()); },
       "k=int64:-9223372036854775808"},
      {"signed char -3", [](auto& c) { c.Set(Key("k"), static_cast<signed char>(-3)); }, "k=int64:-3"},
      {"short 7", [](auto& c) { c.Set(Key("k"), static_cast<short>(7)); }, "k=uint64:7"},
      {"int -70000", [](auto& c) { c.Set(Key("k"), -70000); }, "k=int64:-70000"},
      {"unsigned char 255", [](auto& c) { c.Set(Key("k"), static_cast<unsigned char>(255)); }, "k=uint64:255"},
      {"unsigned short 65535", [](auto& c) { c.Set(Key("k"), static_cast<unsigned short>(65535)); },
       "k=uint64:65535"},
      {"unsigned int max", [](auto& c) { c.Set(Key("k"), 4294967295u); }, "k=uint64:4294967295"},
      {"uint64 max", [](auto& c) { c.Set(Key("k"), std::numeric_limits<std::uint64_t>::max()); },
       "k=uint64:18446744073709551615"},
      {"double", [](auto& c) { c.Set(Key("k"), 2.5); }, "k=double:2.500000"},
      {"bool", [](auto& c) { c.Set(Key("k"), true); }, "k=bool:1"},
      {"string", [](auto& c) { c.Set(Key("k"), Key("text")); }, "k=string:text"},
      {"another kind replaces", [](auto& c) { c.Set(Key("k"), 5.0).Set(Key("k"), 5u); }, "k=uint64:5"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh context per case holds only the key "k", so the whole walk is one string.
    DistributionContext context;
    testCase.set(context);
    EXPECT_EQ(Walk(context), std::vector<std::string>{testCase.walked});
  }
}

TEST(DistributionContext, VisitWalksInKeyOrderAndStopsWhenAsked) {
  DistributionContext context;
  // alpha is set twice, first and last: it keeps one entry with the later value 4, and the walk
  // goes alphabetically, not in the order of setting.
  context.Set(Key("zeta"), 1u).Set(Key("alpha"), 2u).Set(Key("mid"), 3u).Set(Key("alpha"), 4u);
  EXPECT_EQ(Walk(context), (std::vector<std::string>{"alpha=uint64:4", "mid=uint64:3", "zeta=uint64:1"}));
  // With a limit of 2 the visitor returns false on mid, so zeta must not be handed over.
  RecordingVisitor stopping(2);
  context.Visit(stopping);
  EXPECT_EQ(stopping.mSeen, (std::vector<std::string>{"alpha=uint64:4", "mid=uint64:3"}));
  DistributionContext empty;
  EXPECT_TRUE(Walk(empty).empty());
}

// Both contexts end with the same entries, so their hashes must agree although the setters ran in
// opposite order.
TEST(DistributionContext, SetOrderDoesNotChangeTheHash) {
  DistributionContext first, second;
  first.Set(Key("a"), 1u).Set(Key("b"), true);
  second.Set(Key("b"), true).Set(Key("a"), 1u);
  EXPECT_EQ(first.Hash(), second.Hash());
}

// Sets a value, changes it and sets it back, for each stored kind. The hash is read after every
// step, so a cached hash that survived a change would make first and second equal, and one that
// depended on history would make third differ from first.
TEST(DistributionContext, ABAOnEveryKindGivesBackTheFirstHash) {
  struct Case {
    const char* key;
    std::function<void(DistributionContext&, int)> set;  // step 0 is a, 1 is b
  };
  // The bool case runs the other way round from its step number: step 0 stores true and step 1
  // false.
  const Case cases[] = {
      {"gpu_benchmark_result", [](auto& c, int b) { c.Set(Key("gpu_benchmark_result"), std::int64_t{b ? -2 : -1}); }},
      {"audio_bit_depth", [](auto& c, int b) { c.Set(Key("audio_bit_depth"), std::uint64_t(b ? 2 : 1)); }},
      {"content_duration_sec", [](auto& c, int b) { c.Set(Key("content_duration_sec"), b ? 3.14 : 42.0); }},
      {"auto_tone_map_enabled", [](auto& c, int b) { c.Set(Key("auto_tone_map_enabled"), b == 0); }},
      {"comment", [](auto& c, int b) { c.Set(Key("comment"), Key(b ? "StringValue2" : "StringValue")); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.key);
    DistributionContext context;
    // Taken before any entry is set, so that either value can be told apart from the key being
    // absent.
    const Guid empty = context.Hash();
    testCase.set(context, 0);
    const Guid first = context.Hash();
    testCase.set(context, 1);
    const Guid second = context.Hash();
    testCase.set(context, 0);
    const Guid third = context.Hash();
    EXPECT_EQ(first, third);
    EXPECT_NE(first, second);
    EXPECT_NE(first, empty);
    EXPECT_NE(second, empty);
  }
}

TEST(DistributionContext, HashWalkH1ToH11) {
  DistributionContext context;
  std::vector<Guid> h;
  // Hashes after every change, including the empty first one, so the numbered hash Hn ends up at
  // h[n - 1].
  auto step = [&](auto&& change) {
    change();
    h.push_back(context.Hash());
  };
  const auto gpu = Key("gpu_benchmark_result");
  const auto tone = Key("auto_tone_map_enabled");
  step([] {});                                             // H1
  step([&] { context.Set(gpu, std::int64_t{-1}); });       // H2
  step([&] { context.Set(gpu, std::int64_t{1}); });        // H3
  step([&] { context.Set(gpu, std::int64_t{-1}); });       // H4
  step([&] { context.Set(tone, false); });                 // H5
  step([&] { context.Set(tone, true); });                  // H6
  step([&] { context.Set(tone, false); });                 // H7
  step([&] { context.Clear(); });                          // H8
  step([&] { context.Set(gpu, std::int64_t{-1}); });       // H9
  step([&] { context.Set(tone, true); });                  // H10
  step([&] { context.Set(tone, true); });                  // H11
  // H4 equals H2: gpu went from -1 to 1 and back.
  EXPECT_EQ(h[3], h[1]);
  EXPECT_NE(h[1], h[0]);
  EXPECT_NE(h[1], h[2]);
  // H7 equals H5: both hold gpu -1 with tone false.
  EXPECT_EQ(h[6], h[4]);
  // H5 must differ from the empty context, from gpu alone at -1 and at 1, and from tone true. The
  // comparison with H2 shows that a stored false is not the same as no entry.
  for (int i : {0, 1, 2, 5}) EXPECT_NE(h[4], h[i]) << i;
  // Clear leads back to the empty hash H1, and from there the same entries give the same hashes
  // again.
  EXPECT_EQ(h[7], h[0]);
  EXPECT_EQ(h[8], h[1]);
  // H10 reaches the content of H6 (gpu -1, tone true) without passing through tone false.
  EXPECT_EQ(h[9], h[5]);
  // Setting true over true leaves H11 equal to H10.
  EXPECT_EQ(h[10], h[5]);
}

TEST(DistributionContext, SeveralKeysComeBackToTheirHash) {
  DistributionContext context;
  context.Set(Key("gpu_benchmark_result"), -1)
      .Set(Key("audio_bit_depth"), 1)
      .Set(Key("content_duration_sec"), 3.1415)
      .Set(Key("auto_tone_map_enabled"), true)
      .Set(Key("comment"), Key("StringValue"));
  const Guid h = context.Hash();
  // Two of the five entries change together and are later restored together, while the other three
  // stay in place.
  context.Set(Key("auto_tone_map_enabled"), false).Set(Key("gpu_benchmark_result"), -2);
  EXPECT_NE(context.Hash(), h);
  context.Set(Key("auto_tone_map_enabled"), true).Set(Key("gpu_benchmark_result"), -1);
  EXPECT_EQ(context.Hash(), h);
}

// Hashes a context, sets the key again, then asks through a const view. The const accessor cannot
// compute a missing hash and reports an assertion instead, so one report means the second set
// dropped the cache and none means it was kept.
TEST(DistributionContext, UnchangedSetKeepsTheCacheAndAChangeDropsIt) {
  struct Case {
    const char* name;
    std::function<void(DistributionContext&)> first;
    std::function<void(DistributionContext&)> second;
    bool dropsHash;
    std::string walked;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A set counts as unchanged when kind and value compare equal. So -0.0 over 0.0 keeps the cache
  // and the old value, which still prints without a sign, while NaN never equals itself and always
  // drops it. A signed 5 is stored as uint64 and matches the unsigned 5, but 5u over 5.0 changes
  // the kind. The int64 -1 and the largest uint64 share their bits, yet differ in kind and drop
  // the cache.
  const Case cases[] = {
      {"same string", [](auto& c) { c.Set(Key("comment"), Key("StringValue")); },
       [](auto& c) { c.Set(Key("comment"), Key("StringValue")); }, false, "comment=string:StringValue"},
      {"-0.0 over 0.0", [](auto& c) { c.Set(Key("d"), 0.0); }, [](auto& c) { c.Set(Key("d"), -0.0); }, false,
       "d=double:0.000000"},
      {"NaN over NaN", [nan](auto& c) { c.Set(Key("d"), nan); }, [nan](auto& c) { c.Set(Key("d"), nan); }, true,
       "d=double:nan"},
      {"signed 5 over unsigned 5", [](auto& c) { c.Set(Key("n"), 5u); }, [](auto& c) { c.Set(Key("n"), 5); },
       false, "n=uint64:5"},
      {"unsigned 5 over double 5", [](auto& c) { c.Set(Key("n"), 5.0); }, [](auto& c) { c.Set(Key("n"), 5u); },
       true, "n=uint64:5"},
      {"-1 over uint64 max", [](auto& c) { c.Set(Key("n"), std::numeric_limits<std::uint64_t>::max()); },
       [](auto& c) { c.Set(Key("n"), -1); }, true, "n=int64:-1"},
      {"same bool", [](auto& c) { c.Set(Key("b"), true); }, [](auto& c) { c.Set(Key("b"), true); }, false,
       "b=bool:1"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    DistributionContext context;
    testCase.first(context);
    const Guid before = context.Hash();
    const auto beforeText = context.GetHashAsString();
    testCase.second(context);
    zorvcore::debug::ScAssertCapture capture;
    // The const reference is needed to reach the const overload; on the plain object the hash
    // would be computed anew and nothing reported.
    const DistributionContext& constView = context;
    constView.GetHashAsString();
    // The count has to be read before the next line, whose own call reports again when the cache
    // is gone.
    EXPECT_EQ(capture.Count() == 1, testCase.dropsHash);
    // Even after a drop the const accessor hands back the text of the last computed hash, not an
    // empty one.
    EXPECT_EQ(constView.GetHashAsString(), beforeText);
    EXPECT_EQ(Walk(context), std::vector<std::string>{testCase.walked});
    // The kind does not enter the hash, so the same bits give back the same hash.
    if (std::strcmp(testCase.name, "-1 over uint64 max") == 0) {
      EXPECT_EQ(context.Hash(), before);
    }
  }
}

// Tries both reserved keys with setters of different argument types. Each attempt must report
// exactly one assertion and leave the entries and the cached hash as they were.
TEST(DistributionContext, ReservedKeysChangeNothing) {
  for (const char* reserved : {"event_version", "context_version"}) {
    // Rebuilds the condition text the assertion is expected to carry; the first letter is enough
    // to tell the two keys apart.
    const std::string condition =
        std::string("inKey != ") + (reserved[0] == 'e' ? "kEventVersionString" : "kContextVersionString");
    const std::function<void(DistributionContext&)> setters[] = {
        [&](auto& c) { c.Set(Key(reserved), Key("x")); },      [&](auto& c) { c.Set(Key(reserved), 1.0); },
        [&](auto& c) { c.Set(Key(reserved), -1); },            [&](auto& c) { c.Set(Key(reserved), 1u); },
        [&](auto& c) { c.Set(Key(reserved), true); },          [&](auto& c) { c.Set(Key(reserved), std::int64_t{1}); },
        [&](auto& c) { c.Set(Key(reserved), std::uint64_t{1}); },
    };
    for (const auto& set : setters) {
      SCOPED_TRACE(reserved);
      DistributionContext context;
      context.Set(Key("kept"), 3u);
      // Fills the cache up front. Had the refused set dropped it, the const Hash call below would
      // add a second report.
      const Guid before = context.Hash();
      zorvcore::debug::ScAssertCapture capture;
      set(context);
      // Fatal on failure, because the next line dereferences the last report, which needs at least
      // one.
      ASSERT_EQ(capture.Count(), 1u);
      EXPECT_EQ(capture.Last()->condition, condition);
      EXPECT_EQ(Walk(context), std::vector<std::string>{"kept=uint64:3"});
      const DistributionContext& constView = context;
      EXPECT_EQ(constView.Hash(), before);
      EXPECT_EQ(capture.Count(), 1u);  // the hash stayed cached
    }
  }
}

TEST(DistributionContext, VersionsCopiesAndClear) {
  DistributionContext one, fortyTwo(42);
  EXPECT_EQ(one.GetVersion(), 1u);
  EXPECT_EQ(fortyTwo.GetVersion(), 42u);
  // Both are empty, so only the version bytes can make the hashes differ.
  EXPECT_NE(one.Hash(), fortyTwo.Hash());
  EXPECT_FALSE(one.GetHashAsString().empty());
  EXPECT_NE(one.GetHashAsString(), fortyTwo.GetHashAsString());

  fortyTwo.Set(Key("comment"), Key("StringValue"));
  // Hashed before copying, so there is a cached hash for the copy to take along.
  const Guid hashed = fortyTwo.Hash();
  const DistributionContext copy(fortyTwo);
  EXPECT_EQ(copy.GetVersion(), 42u);
  {
    zorvcore::debug::ScAssertCapture capture;
    // The copy is const and was never hashed itself; an answer without a report means the cache
    // was copied with the entries.
    EXPECT_EQ(copy.Hash(), hashed);
    EXPECT_EQ(copy.GetHashAsString(), fortyTwo.GetHashAsString());
    EXPECT_EQ(capture.Count(), 0u);
  }
  DistributionContext assigned;
  // Assignment replaces the version too: the target was built with the default 1 and must now say
  // 42.
  assigned = copy;
  EXPECT_EQ(assigned.GetVersion(), 42u);
  EXPECT_EQ(Walk(assigned), Walk(fortyTwo));
  assigned = assigned;  // self-assignment keeps everything
  EXPECT_EQ(Walk(assigned), Walk(fortyTwo));

  DistributionContext unhashed(7);
  unhashed.Set(Key("a"), 1u);
  // The source has entries but no cached hash, so the copy has none either: its const accessor
  // returns an empty text and reports the condition "mHash".
  DistributionContext fromUnhashed(unhashed);
  {
    zorvcore::debug::ScAssertCapture capture;
    const DistributionContext& constView = fromUnhashed;
    EXPECT_TRUE(constView.GetHashAsString().empty());
    EXPECT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Last()->condition, "mHash");
  }

  fortyTwo.Clear();
  EXPECT_EQ(fortyTwo.GetVersion(), 42u);
  EXPECT_TRUE(Walk(fortyTwo).empty());
  EXPECT_NE(fortyTwo.Hash(), hashed);
  // Clear drops the entries but not the version, so the hash must equal that of a new context with
  // version 42, not that of a default one.
  EXPECT_EQ(fortyTwo.Hash(), DistributionContext(42).Hash());
}

TEST(DistributionContext, ConstAccessorsWithoutHashReport) {
  DistributionContext context;
  const DistributionContext& constView = context;
  {
    zorvcore::debug::ScAssertCapture capture;
    // Nothing has been hashed yet, so there is no earlier text to return. This call and the const
    // Hash below each add a report, which makes two.
    EXPECT_TRUE(constView.GetHashAsString().empty());
    constView.Hash();
    EXPECT_EQ(capture.Count(), 2u);
  }
  // The non-const overload computes the hash and caches it.
  const auto text = context.GetHashAsString();
  // Drops the cache while the computed text stays behind, so the const accessor below returns the
  // old text along with one report.
  context.Set(Key("a"), true);
  zorvcore::debug::ScAssertCapture capture;
  EXPECT_EQ(constView.GetHashAsString(), text);
  EXPECT_EQ(capture.Count(), 1u);
}

// Pins the exact text, compared once as a std::string and once by ImmutableString equality.
TEST(DistributionContext, NoContextValueIsTheNoneText) {
  EXPECT_EQ(kNoContextValue.ToStdString(), "no-value");
  EXPECT_EQ(kNoContextValue, ImmutableString("no-value"));
}

}  // namespace
}  // namespace zorvappsupport::analytics
