// The event and JSON visitors of a distribution context: the fixed entries, the formats per kind, the key
// rule of the event and the typed members of the JSON object.
#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "zorvappsupport/analytics/DistributionContext.h"
#include "zorvappsupport/analytics/DistributionContextVisitors.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::utility::ImmutableString;
using testsupport::ValueOf;
namespace json = zorvcore::serialization;

// Fills distribution contexts, runs them through the event visitor and the JSON visitor, and
// checks the fields they write. ValueOf reads an event's entry as text, while Member reads a JSON
// member by its exact type. A context has to be hashed after its last Set before it goes to the
// event visitor, so those tests call Hash or GetHashAsString first; the JSON visitor writes no
// hash and is also called without that step.
ImmutableString Key(const char* text) { return ImmutableString(text); }

SDMEvent MakeEvent() { return SDMEvent("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test"); }

// Holds six entries of different kinds, the numbers at the edge of their range: the lowest signed
// and the highest unsigned 64-bit value and the smallest normal double. The context is returned
// unhashed, so a caller that needs the hash must ask for it.
DistributionContext ExtremeContext() {
  DistributionContext context(42);
  context.Set(Key("comment"), Key("StringValue"))
      .Set(Key("gpu_benchmark_result"), std::numeric_limits<std::int64_t>::min())
      .Set(Key("audio_bit_depth"), std::numeric_limits<std::uint64_t>::max())
      .Set(Key("content_duration_sec"), 2.2250738585072014e-308)
      .Set(Key("auto_tone_map_enabled"), true)
      .Set(Key("content_version"), kNoContextValue);
  return context;
}

// Gives nothing both for an absent member and for one of another type, since any_cast does not
// convert. An expected value therefore also proves the stored type; an any that holds no object
// throws bad_any_cast.
template <typename T>
std::optional<T> Member(const std::any& object, const char* name) {
  const auto& members = std::any_cast<const json::grammar::object&>(object);
  const auto found = members.find(zorvcore::Std8ToUTF8String(name));
  if (found == members.end()) return std::nullopt;
  if (const T* value = std::any_cast<T>(found->second.get())) return *value;
  return std::nullopt;
}

TEST(ContextVisitors, ExtremeContextGivesTheEventFields) {
  DistributionContext context = ExtremeContext();
  const std::string hash = zorvcore::UTF8ToStd8String(context.GetHashAsString());
  ASSERT_FALSE(hash.empty());
  SDMEvent event = MakeEvent();
  const auto before = event.GetData().size();
  AddDistributionContextToSDMEvent(context, event);
  const std::pair<const char*, std::string> expected[] = {
      {"event.context_guid", hash},
      {"zorv.event_version", "42"},
      {"zorv.comment", "StringValue"},
      {"zorv.gpu_benchmark_result", "-9223372036854775808"},
      {"zorv.audio_bit_depth", "18446744073709551615"},
      {"zorv.content_duration_sec", "2.2250738585072014e-308"},
      {"zorv.auto_tone_map_enabled", "true"},
      {"zorv.content_version", "no-value"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(ValueOf(event, key), value) << key;
  // Two fixed entries plus six context entries make eight, so the size check catches any extra
  // entry the visitor might write.
  EXPECT_EQ(event.GetData().size(), before + std::size(expected));
}

TEST(ContextVisitors, FormatsPerKind) {
  struct Case {
    const char* name;
    // A function per case, because the kind is chosen by the type of the argument given to Set.
    std::function<void(DistributionContext&)> set;
    std::string text;
  };
  // Doubles are written with up to 17 significant digits, so 3.1415 shows as 3.1415000000000002,
  // while 42.0 gets no decimal point and reads like an integer.
  const Case cases[] = {
      {"signed 5", [](auto& c) { c.Set(Key("n"), 5); }, "5"},
      {"signed -5", [](auto& c) { c.Set(Key("n"), -5); }, "-5"},
      {"double 42", [](auto& c) { c.Set(Key("n"), 42.0); }, "42"},
      {"double 3.1415", [](auto& c) { c.Set(Key("n"), 3.1415); }, "3.1415000000000002"},
      {"double 1e20", [](auto& c) { c.Set(Key("n"), 1e20); }, "1e+20"},
      {"bool false", [](auto& c) { c.Set(Key("n"), false); }, "false"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    DistributionContext context;
    testCase.set(context);
    context.Hash();
    SDMEvent event = MakeEvent();
    AddDistributionContextToSDMEvent(context, event);
    EXPECT_EQ(ValueOf(event, "zorv.n"), testCase.text);
    EXPECT_EQ(ValueOf(event, "zorv.event_version"), "1");
  }
}

TEST(ContextVisitors, EmptyContextWritesOnlyTheFixedEntries) {
  DistributionContext context;
  context.Hash();
  SDMEvent event = MakeEvent();
  const auto before = event.GetData().size();
  AddDistributionContextToSDMEvent(context, event);
  // The two are the hash text and the version.
  EXPECT_EQ(event.GetData().size(), before + 2);
  EXPECT_EQ(ValueOf(event, "event.context_guid"), zorvcore::UTF8ToStd8String(context.GetHashAsString()));

  // The old string must vanish: the visitor replaces whatever the any held by a new object.
  std::any out = std::string("old");
  ConvertDistributionContextToJSON(context, out);
  ASSERT_TRUE(json::IsJSONObject(out));
  EXPECT_EQ(std::any_cast<const json::grammar::object&>(out).size(), 1u);
  EXPECT_EQ(Member<std::uint64_t>(out, "context_version"), 1u);
}

TEST(ContextVisitors, KeyBreakingTheEventRuleThrowsAfterTheFixedEntries) {
  DistributionContext context;
  context.Set(Key("StringValue"), Key("x"));
  context.Hash();
  SDMEvent event = MakeEvent();
  // The hash and the version are written before the context's own keys, so they stay in the event
  // after the throw; nothing is rolled back.
  EXPECT_THROW(AddDistributionContextToSDMEvent(context, event), sdm_incorrect_format_error);
  EXPECT_EQ(ValueOf(event, "zorv.event_version"), "1");
  EXPECT_TRUE(ValueOf(event, "event.context_guid").has_value());
}

TEST(ContextVisitors, UnhashedContextReportsAndWritesTheLastText) {
  DistributionContext context;
  const std::string earlier = zorvcore::UTF8ToStd8String(context.GetHashAsString());
  // This Set makes the hash computed above stale, and the visitor then reports an assertion but
  // still writes the earlier text.
  context.Set(Key("a"), 1u);
  SDMEvent event = MakeEvent();
  zorvcore::debug::ScAssertCapture capture;
  AddDistributionContextToSDMEvent(context, event);
  EXPECT_TRUE(capture.Contains("mHash"));
  EXPECT_EQ(ValueOf(event, "event.context_guid"), earlier);
}

TEST(ContextVisitors, JSONMembersHoldTheirTypes) {
  std::any out;
  ConvertDistributionContextToJSON(ExtremeContext(), out);
  EXPECT_EQ(Member<std::uint64_t>(out, "context_version"), 42u);
  EXPECT_EQ(Member<zorvcore::UTF8String>(out, "comment"), zorvcore::Std8ToUTF8String("StringValue"));
  EXPECT_EQ(Member<std::int64_t>(out, "gpu_benchmark_result"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Member<std::uint64_t>(out, "audio_bit_depth"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Member<double>(out, "content_duration_sec"), 2.2250738585072014e-308);
  EXPECT_EQ(Member<bool>(out, "auto_tone_map_enabled"), true);
  EXPECT_EQ(Member<zorvcore::UTF8String>(out, "content_version"), zorvcore::Std8ToUTF8String("no-value"));
  EXPECT_EQ(std::any_cast<const json::grammar::object&>(out).size(), 7u);

  DistributionContext signs;
  signs.Set(Key("pos"), 5).Set(Key("neg"), -5);
  ConvertDistributionContextToJSON(signs, out);
  // A signed 5 is stored as unsigned and a negative value stays signed, so a reader must expect
  // either type for one key.
  EXPECT_EQ(Member<std::uint64_t>(out, "pos"), 5u);
  EXPECT_EQ(Member<std::int64_t>(out, "neg"), -5);
  EXPECT_FALSE(Member<std::uint64_t>(out, "audio_bit_depth").has_value());  // replaced, not merged
}

TEST(ContextVisitors, HashIgnoresKindButNotVersion) {
  DistributionContext a, b, c(2);
  // -1 widened to 64 bits has the same bit pattern as the largest unsigned value, 2^64 - 1, and
  // the hash does not tell the two kinds apart. Version 2 with the same entry does change it.
  a.Set(Key("k"), -1);
  b.Set(Key("k"), std::numeric_limits<std::uint64_t>::max());
  c.Set(Key("k"), -1);
  EXPECT_EQ(a.Hash(), b.Hash());
  EXPECT_NE(a.Hash(), c.Hash());
  // No boundaries between key and value: joined texts that coincide hash alike.
  DistributionContext d, e;
  d.Set(Key("ab"), Key("c"));
  e.Set(Key("a"), Key("bc"));
  EXPECT_EQ(d.Hash(), e.Hash());
}

}  // namespace
}  // namespace zorvappsupport::analytics
