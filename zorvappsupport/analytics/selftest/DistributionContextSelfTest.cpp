// Self-test cases of the distribution context, run by the host ("test.run=zorvappsupport.TestDistributionContext"):
// the hash through a walk of changes, and the context written into an event and into JSON.
#include <utest/utest.h>

#include <zorvcore/Json.h>

#include <any>
#include <cstdint>
#include <limits>
#include <string>

#include "zorvappsupport/analytics/DistributionContext.h"
#include "zorvappsupport/analytics/DistributionContextVisitors.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics::unittests {
namespace {

using zorvcore::Guid;
using zorvcore::utility::ImmutableString;

// The names are in lower snake case because they become event keys, and an event refuses a name of
// another form, as the last test shows.
const ImmutableString kComment("comment");
const ImmutableString kGPUBenchmark("gpu_benchmark_result");
const ImmutableString kAudioBitDepth("audio_bit_depth");
const ImmutableString kContentDuration("content_duration_sec");
const ImmutableString kAutoToneMap("auto_tone_map_enabled");
const ImmutableString kContentVersion("content_version");

// The integers are the ends of their ranges and the double is the smallest normal one, so a lossy
// conversion on the way to JSON or to text changes the result.
DistributionContext ExtremeContext() {
  DistributionContext context(42);
  context.Set(kComment, ImmutableString("StringValue"))
      .Set(kGPUBenchmark, std::numeric_limits<std::int64_t>::min())
      .Set(kAudioBitDepth, std::numeric_limits<std::uint64_t>::max())
      .Set(kContentDuration, 2.2250738585072014e-308)
      .Set(kAutoToneMap, true)
      .Set(kContentVersion, kNoContextValue);
  // The hash is taken once all values are set, before the context goes to code that reads it as
  // const; the result itself is not needed here.
  context.Hash();
  return context;
}

// A missing key yields "<absent>", which differs from every value the tests expect.
std::string Data(const SDMEvent& event, const char* key) {
  const auto found = event.GetData().find(key);
  return found == event.GetData().end() ? std::string("<absent>") : zorvcore::UTF8ToStd8String(found->second);
}

// The hash must follow from the present content alone, not from the path that led there. The
// context is changed in place throughout, so each step builds on the one before and the order of
// the lines matters.
UTEST("zorvappsupport.TestDistributionContext", TestHashing) {
  DistributionContext context;
  ASSERT_EQ(context.GetVersion(), 1u);
  ASSERT_FALSE(context.GetHashAsString().empty());
  const Guid h1 = context.Hash();
  // Both contexts are empty and differ only in version, 42 against 1, so the version is part of
  // the hash.
  ASSERT_NE(DistributionContext(42).Hash(), h1);
  const Guid h2 = context.Set(kGPUBenchmark, -1).Hash();
  const Guid h3 = context.Set(kGPUBenchmark, 1).Hash();
  // Going from -1 to 1 and back replaces the value under one key, so the second hash returns.
  const Guid h4 = context.Set(kGPUBenchmark, -1).Hash();
  ASSERT_EQ(h4, h2);
  ASSERT_NE(h2, h1);
  ASSERT_NE(h2, h3);
  const Guid h5 = context.Set(kAutoToneMap, false).Hash();
  const Guid h6 = context.Set(kAutoToneMap, true).Hash();
  ASSERT_EQ(context.Set(kAutoToneMap, false).Hash(), h5);
  ASSERT_NE(h5, h6);
  // Clearing gives the hash of the fresh context again, and setting the same two values afterwards
  // repeats h2 and h6 without the detours.
  ASSERT_EQ(context.Clear().Hash(), h1);
  ASSERT_EQ(context.Set(kGPUBenchmark, -1).Hash(), h2);
  ASSERT_EQ(context.Set(kAutoToneMap, true).Hash(), h6);
  const DistributionContext copy(context);
  ASSERT_EQ(copy.Hash(), h6);
  ASSERT_EQ(copy.GetHashAsString(), context.GetHashAsString());
}

UTEST("zorvappsupport.TestDistributionContext", TestToJSON) {
  // The output starts as a string to show that the conversion replaces whatever it held.
  std::any out = std::string("replaced");
  ConvertDistributionContextToJSON(ExtremeContext(), out);
  // This is a reference into the converted value, so "out" must stay unchanged while the members
  // are read.
  const auto& members = std::any_cast<const zorvcore::serialization::grammar::object&>(out);
  // Six properties plus "context_version" make seven.
  ASSERT_EQ(members.size(), 7u);
  // The return type is spelled out so that a reference comes back rather than a copy. A missing
  // name throws from at() instead of adding an empty member.
  auto member = [&](const char* name) -> const std::any& {
    return *members.at(zorvcore::Std8ToUTF8String(name));
  };
  // any_cast needs the exact stored type, so these lines check the type as well as the value: an
  // unsigned number stored as signed would throw.
  ASSERT_EQ(std::any_cast<std::uint64_t>(member("context_version")), 42u);
  ASSERT_EQ(std::any_cast<zorvcore::UTF8String>(member("comment")), zorvcore::Std8ToUTF8String("StringValue"));
  ASSERT_EQ(std::any_cast<std::int64_t>(member("gpu_benchmark_result")), std::numeric_limits<std::int64_t>::min());
  ASSERT_EQ(std::any_cast<std::uint64_t>(member("audio_bit_depth")), std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(std::any_cast<double>(member("content_duration_sec")), 2.2250738585072014e-308);
  ASSERT_EQ(std::any_cast<bool>(member("auto_tone_map_enabled")), true);
  ASSERT_EQ(std::any_cast<zorvcore::UTF8String>(member("content_version")), zorvcore::Std8ToUTF8String("no-value"));
}

UTEST("zorvappsupport.TestDistributionContext", TestAddToSDMEvent) {
  const DistributionContext context = ExtremeContext();
  SDMEvent event("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test");
  AddDistributionContextToSDMEvent(context, event);
  ASSERT_EQ(Data(event, "event.context_guid"), zorvcore::UTF8ToStd8String(context.GetHashAsString()));
  // The version goes under "event_version" here, while the JSON form calls it "context_version".
  ASSERT_EQ(Data(event, "zorv.event_version"), "42");
  ASSERT_EQ(Data(event, "zorv.comment"), "StringValue");
  ASSERT_EQ(Data(event, "zorv.gpu_benchmark_result"), "-9223372036854775808");
  ASSERT_EQ(Data(event, "zorv.audio_bit_depth"), "18446744073709551615");
  ASSERT_EQ(Data(event, "zorv.content_duration_sec"), "2.2250738585072014e-308");
  ASSERT_EQ(Data(event, "zorv.auto_tone_map_enabled"), "true");
  ASSERT_EQ(Data(event, "zorv.content_version"), "no-value");

  DistributionContext badKey;
  // "StringValue" has capitals, so it cannot become an event key, though the context itself
  // accepts and hashes it.
  badKey.Set(ImmutableString("StringValue"), 1u);
  badKey.Hash();
  SDMEvent other("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test");
  ASSERT_THROW(AddDistributionContextToSDMEvent(badKey, other), sdm_incorrect_format_error);
  // The version and the hash are in the event even though the call threw, so they are written
  // before the properties. A caller that catches the error is left with a partly filled event.
  ASSERT_EQ(Data(other, "zorv.event_version"), "1");
  ASSERT_EQ(Data(other, "event.context_guid"), zorvcore::UTF8ToStd8String(badKey.GetHashAsString()));
}

}  // namespace
}  // namespace zorvappsupport::analytics::unittests
